#include "cip_status.h"

#include "libplctag.h"

namespace {

/// Rows with extended 0 match any extended status; rows with a value only
/// that value.
struct CipStatusRow {
    uint8_t general;
    uint16_t extended;
    bool match_extended;
    int status;
};

const CipStatusRow kRows[] = {
    {0x00, 0, false, PLCTAG_STATUS_OK},
    {0x01, 0x0100, true, PLCTAG_ERR_DUPLICATE},      // connection in use
    {0x01, 0x0113, true, PLCTAG_ERR_NO_RESOURCES},   // out of connections
    {0x04, 0, false, PLCTAG_ERR_NOT_FOUND},          // path segment error
    {0x05, 0, false, PLCTAG_ERR_BAD_PARAM},          // path destination unknown
    {0x08, 0, false, PLCTAG_ERR_UNSUPPORTED},        // service not supported
    {0x0F, 0, false, PLCTAG_ERR_NOT_ALLOWED},        // privilege violation
    {0x13, 0, false, PLCTAG_ERR_TOO_SMALL},          // not enough data
    {0x15, 0, false, PLCTAG_ERR_TOO_LARGE},          // too much data
    {0xFF, 0x2105, true, PLCTAG_ERR_OUT_OF_BOUNDS},  // index outside the tag
    {0xFF, 0x2107, true, PLCTAG_ERR_BAD_PARAM},      // type does not match the tag
};

}  // namespace

int StatusFromCip(uint8_t aGeneral, uint16_t aExtended)
{
    for (const CipStatusRow& row : kRows) {
        if (row.general == aGeneral && (!row.match_extended || row.extended == aExtended)) {
            return row.status;
        }
    }
    return PLCTAG_ERR_REMOTE_ERR;
}
