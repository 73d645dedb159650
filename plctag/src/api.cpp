// Tag operations: not connected to a PLC yet.
#include "libplctag.h"

#include <cfloat>
#include <climits>

extern "C" {

void plc_tag_set_debug_level(int) {}
void plc_tag_shutdown(void) {}
int32_t plc_tag_create(const char*, int) { return PLCTAG_ERR_NOT_IMPLEMENTED; }
int plc_tag_destroy(int32_t) { return PLCTAG_ERR_NOT_FOUND; }
int plc_tag_abort(int32_t) { return PLCTAG_ERR_NOT_FOUND; }
int plc_tag_status(int32_t) { return PLCTAG_ERR_NOT_FOUND; }
int plc_tag_read(int32_t, int) { return PLCTAG_ERR_NOT_FOUND; }
int plc_tag_write(int32_t, int) { return PLCTAG_ERR_NOT_FOUND; }
int plc_tag_get_int_attribute(int32_t, const char*, int default_value) { return default_value; }
int plc_tag_set_int_attribute(int32_t, const char*, int) { return PLCTAG_ERR_NOT_FOUND; }
int plc_tag_get_size(int32_t) { return PLCTAG_ERR_NOT_FOUND; }
int plc_tag_get_bit(int32_t, int) { return PLCTAG_ERR_NOT_FOUND; }
int plc_tag_set_bit(int32_t, int, int) { return PLCTAG_ERR_NOT_FOUND; }
uint32_t plc_tag_get_uint32(int32_t, int) { return UINT32_MAX; }
int plc_tag_set_uint32(int32_t, int, uint32_t) { return PLCTAG_ERR_NOT_FOUND; }
int32_t plc_tag_get_int32(int32_t, int) { return INT32_MIN; }
int plc_tag_set_int32(int32_t, int, int32_t) { return PLCTAG_ERR_NOT_FOUND; }
uint16_t plc_tag_get_uint16(int32_t, int) { return UINT16_MAX; }
int plc_tag_set_uint16(int32_t, int, uint16_t) { return PLCTAG_ERR_NOT_FOUND; }
int16_t plc_tag_get_int16(int32_t, int) { return INT16_MIN; }
int plc_tag_set_int16(int32_t, int, int16_t) { return PLCTAG_ERR_NOT_FOUND; }
uint8_t plc_tag_get_uint8(int32_t, int) { return UINT8_MAX; }
int plc_tag_set_uint8(int32_t, int, uint8_t) { return PLCTAG_ERR_NOT_FOUND; }
int8_t plc_tag_get_int8(int32_t, int) { return INT8_MIN; }
int plc_tag_set_int8(int32_t, int, int8_t) { return PLCTAG_ERR_NOT_FOUND; }
float plc_tag_get_float32(int32_t, int) { return FLT_MIN; }
int plc_tag_set_float32(int32_t, int, float) { return PLCTAG_ERR_NOT_FOUND; }

}
