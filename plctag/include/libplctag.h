/*
 * libplctag.h: the C interface of the gateway's PLC tag client.
 *
 * The function names, prototypes and status values are those of libplctag
 * 2.x, so that a program written against this header links unchanged with
 * either this library or the real libplctag.  Only the subset the gateway
 * needs is provided, plus a few convenience accessors.
 */
#ifndef KESTREL_LIBPLCTAG_H
#define KESTREL_LIBPLCTAG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef LIB_EXPORT
#define LIB_EXPORT __attribute__((visibility("default")))
#endif

/* Library version. */
#define PLCTAG_LIB_VERSION_MAJOR 2
#define PLCTAG_LIB_VERSION_MINOR 1
#define PLCTAG_LIB_VERSION_PATCH 0

/* Status values, in libplctag's order. What a connection's end reports:
 * PLCTAG_ERR_BAD_GATEWAY  the gateway attribute is missing or not an IPv4
 *                         address (at create, nothing is sent);
 * PLCTAG_ERR_OPEN         the PLC cannot be reached: the connection was
 *                         refused, or there is no route to it;
 * PLCTAG_ERR_TIMEOUT      no answer within the call's timeout (also a PLC
 *                         that never answers the connection request);
 * PLCTAG_ERR_BAD_CONNECTION  the PLC closed or lost an open connection.
 * A CIP error status in a reply becomes the status libplctag gives it
 * (a tag the PLC does not have PLCTAG_ERR_NOT_FOUND, elements beyond the
 * tag PLCTAG_ERR_OUT_OF_BOUNDS, ...) and ends only that operation. */
#define PLCTAG_STATUS_PENDING      (1)
#define PLCTAG_STATUS_OK           (0)

#define PLCTAG_ERR_ABORT           (-1)
#define PLCTAG_ERR_BAD_CONFIG      (-2)
#define PLCTAG_ERR_BAD_CONNECTION  (-3)
#define PLCTAG_ERR_BAD_DATA        (-4)
#define PLCTAG_ERR_BAD_DEVICE      (-5)
#define PLCTAG_ERR_BAD_GATEWAY     (-6)
#define PLCTAG_ERR_BAD_PARAM       (-7)
#define PLCTAG_ERR_BAD_REPLY       (-8)
#define PLCTAG_ERR_BAD_STATUS      (-9)
#define PLCTAG_ERR_CLOSE           (-10)
#define PLCTAG_ERR_CREATE          (-11)
#define PLCTAG_ERR_DUPLICATE       (-12)
#define PLCTAG_ERR_ENCODE          (-13)
#define PLCTAG_ERR_MUTEX_DESTROY   (-14)
#define PLCTAG_ERR_MUTEX_INIT      (-15)
#define PLCTAG_ERR_MUTEX_LOCK      (-16)
#define PLCTAG_ERR_MUTEX_UNLOCK    (-17)
#define PLCTAG_ERR_NOT_ALLOWED     (-18)
#define PLCTAG_ERR_NOT_FOUND       (-19)
#define PLCTAG_ERR_NOT_IMPLEMENTED (-20)
#define PLCTAG_ERR_NO_DATA         (-21)
#define PLCTAG_ERR_NO_MATCH        (-22)
#define PLCTAG_ERR_NO_MEM          (-23)
#define PLCTAG_ERR_NO_RESOURCES    (-24)
#define PLCTAG_ERR_NULL_PTR        (-25)
#define PLCTAG_ERR_OPEN            (-26)
#define PLCTAG_ERR_OUT_OF_BOUNDS   (-27)
#define PLCTAG_ERR_READ            (-28)
#define PLCTAG_ERR_REMOTE_ERR      (-29)
#define PLCTAG_ERR_THREAD_CREATE   (-30)
#define PLCTAG_ERR_THREAD_JOIN     (-31)
#define PLCTAG_ERR_TIMEOUT         (-32)
#define PLCTAG_ERR_TOO_LARGE       (-33)
#define PLCTAG_ERR_TOO_SMALL       (-34)
#define PLCTAG_ERR_UNSUPPORTED     (-35)
#define PLCTAG_ERR_WINSOCK         (-36)
#define PLCTAG_ERR_WRITE           (-37)
#define PLCTAG_ERR_PARTIAL         (-38)
#define PLCTAG_ERR_BUSY            (-39)

/* Debug levels for plc_tag_set_debug_level(). */
#define PLCTAG_DEBUG_NONE   (0)
#define PLCTAG_DEBUG_ERROR  (1)
#define PLCTAG_DEBUG_WARN   (2)
#define PLCTAG_DEBUG_INFO   (3)
#define PLCTAG_DEBUG_DETAIL (4)
#define PLCTAG_DEBUG_SPEW   (5)

/* Events of plc_tag_register_callback(). */
#define PLCTAG_EVENT_READ_STARTED    (1)
#define PLCTAG_EVENT_READ_COMPLETED  (2)
#define PLCTAG_EVENT_WRITE_STARTED   (3)
#define PLCTAG_EVENT_WRITE_COMPLETED (4)
#define PLCTAG_EVENT_ABORTED         (5)
#define PLCTAG_EVENT_DESTROYED       (6)
#define PLCTAG_EVENT_CREATED         (7)

typedef void (*tag_callback_func)(int32_t tag_id, int event, int status);

/* The name of a status value ("PLCTAG_ERR_TIMEOUT"), or "Unknown error.". */
LIB_EXPORT const char *plc_tag_decode_error(int err);

/* PLCTAG_STATUS_OK when this library is compatible with the version asked
 * for (same major version, not older), PLCTAG_ERR_UNSUPPORTED otherwise. */
LIB_EXPORT int plc_tag_check_lib_version(int req_major, int req_minor, int req_patch);

LIB_EXPORT void plc_tag_set_debug_level(int debug_level);
/* Destroys every tag and closes every session (Forward Close,
 * UnregisterSession); the library can be used again afterwards. */
LIB_EXPORT void plc_tag_shutdown(void);

/* A new tag handle (> 0) or a negative status.  With timeout > 0 (ms) the
 * call returns when the tag is ready or has failed; with 0 it returns at
 * once and plc_tag_status() reports PLCTAG_STATUS_PENDING until then.
 *
 * Attributes: protocol=ab-eip, gateway=IPV4[:PORT], path=1,0,
 * plc=ControlLogix, name=TAG, elem_size, elem_count, use_connected_msg=0|1,
 * allow_packing=0|1 (1 by default: operations in flight on one session at
 * once share Multiple Service Packets).  A name "TAG.N" is bit N of the
 * integer TAG: the whole integer is read, the bit accessors use bit N
 * whatever offset they are given, and a write changes bit N alone with
 * Read-Modify-Write.
 *
 * Every call is thread-safe.  Operations started with timeout 0 on many
 * tags at once (then awaited with plc_tag_status()) travel together. */
LIB_EXPORT int32_t plc_tag_create(const char *attrib_str, int timeout);
LIB_EXPORT int plc_tag_destroy(int32_t tag);
LIB_EXPORT int plc_tag_abort(int32_t tag);
LIB_EXPORT int plc_tag_status(int32_t tag);

LIB_EXPORT int plc_tag_read(int32_t tag, int timeout);
LIB_EXPORT int plc_tag_write(int32_t tag, int timeout);

/* Calls callback_func with the tag's events (a read or write started or
 * completed, with its status; the create's own read completed as
 * PLCTAG_EVENT_CREATED; aborted; destroyed), in their order, from the
 * library's I/O thread and outside its lock: the callback may call the
 * library, but must not wait for an operation (timeout 0 only).
 * PLCTAG_ERR_DUPLICATE when the tag has a callback already. */
LIB_EXPORT int plc_tag_register_callback(int32_t tag_id, tag_callback_func callback_func);
LIB_EXPORT int plc_tag_unregister_callback(int32_t tag_id);

/* Tag attributes: "elem_size", "elem_count", "size"; for tag 0 the
 * library's "version_major", "version_minor", "version_patch", "debug" and
 * "idle_timeout_ms" (how long a session to a PLC stays open after its last
 * tag is destroyed, 5000 by default; this library only). */
LIB_EXPORT int plc_tag_get_int_attribute(int32_t tag, const char *attrib_name, int default_value);
LIB_EXPORT int plc_tag_set_int_attribute(int32_t tag, const char *attrib_name, int new_value);

/* Size of the tag's data buffer in bytes, or a negative status. */
LIB_EXPORT int plc_tag_get_size(int32_t tag);

/* Data accessors; offsets are byte offsets into the tag's little-endian
 * data, bit offsets count bits from the start of the data. */
LIB_EXPORT int plc_tag_get_bit(int32_t tag, int offset_bit);
LIB_EXPORT int plc_tag_set_bit(int32_t tag, int offset_bit, int val);

LIB_EXPORT uint32_t plc_tag_get_uint32(int32_t tag, int offset);
LIB_EXPORT int plc_tag_set_uint32(int32_t tag, int offset, uint32_t val);
LIB_EXPORT int32_t plc_tag_get_int32(int32_t tag, int offset);
LIB_EXPORT int plc_tag_set_int32(int32_t tag, int offset, int32_t val);

LIB_EXPORT uint16_t plc_tag_get_uint16(int32_t tag, int offset);
LIB_EXPORT int plc_tag_set_uint16(int32_t tag, int offset, uint16_t val);
LIB_EXPORT int16_t plc_tag_get_int16(int32_t tag, int offset);
LIB_EXPORT int plc_tag_set_int16(int32_t tag, int offset, int16_t val);

LIB_EXPORT uint8_t plc_tag_get_uint8(int32_t tag, int offset);
LIB_EXPORT int plc_tag_set_uint8(int32_t tag, int offset, uint8_t val);
LIB_EXPORT int8_t plc_tag_get_int8(int32_t tag, int offset);
LIB_EXPORT int plc_tag_set_int8(int32_t tag, int offset, int8_t val);

LIB_EXPORT float plc_tag_get_float32(int32_t tag, int offset);
LIB_EXPORT int plc_tag_set_float32(int32_t tag, int offset, float val);

#ifdef __cplusplus
}
#endif

#endif /* KESTREL_LIBPLCTAG_H */
