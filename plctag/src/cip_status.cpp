#include "cip_status.h"

#include "libplctag.h"

namespace {

/// A row with match_extended false stands for every extended status of
/// its general status; the rows with a value come first.
struct CipStatusRow {
    uint8_t general;
    uint16_t extended;
    bool match_extended;
    int status;
};

// The statuses libplctag reports for the CIP answers a Logix controller
// or a gateway along the route gives.
const CipStatusRow kRows[] = {
    {0x00, 0, false, PLCTAG_STATUS_OK},
    // Connection manager: connection in use, out of connections, time-outs
    // along the route, a message too large to route.
    {0x01, 0x0100, true, PLCTAG_ERR_DUPLICATE},
    {0x01, 0x0103, true, PLCTAG_ERR_UNSUPPORTED},
    {0x01, 0x0106, true, PLCTAG_ERR_NOT_ALLOWED},
    {0x01, 0x0107, true, PLCTAG_ERR_NOT_FOUND},
    {0x01, 0x0108, true, PLCTAG_ERR_BAD_PARAM},
    {0x01, 0x0109, true, PLCTAG_ERR_BAD_PARAM},
    {0x01, 0x0111, true, PLCTAG_ERR_UNSUPPORTED},
    {0x01, 0x0113, true, PLCTAG_ERR_NO_RESOURCES},
    {0x01, 0x011A, true, PLCTAG_ERR_NO_RESOURCES},
    {0x01, 0x0203, true, PLCTAG_ERR_TIMEOUT},
    {0x01, 0x0204, true, PLCTAG_ERR_TIMEOUT},
    {0x01, 0x0205, true, PLCTAG_ERR_BAD_PARAM},
    {0x01, 0x0206, true, PLCTAG_ERR_TOO_LARGE},
    {0x01, 0x0311, true, PLCTAG_ERR_BAD_DEVICE},
    {0x01, 0x0312, true, PLCTAG_ERR_BAD_PARAM},
    {0x01, 0x0315, true, PLCTAG_ERR_BAD_PARAM},
    // Tag services: a tag the controller does not have is a path segment
    // or path destination error; beyond its last element or of another
    // type is a general error with an extended status.
    {0xFF, 0x2104, true, PLCTAG_ERR_OUT_OF_BOUNDS},
    {0xFF, 0x2105, true, PLCTAG_ERR_OUT_OF_BOUNDS},
    {0xFF, 0x2107, true, PLCTAG_ERR_BAD_PARAM},
    {0x02, 0, false, PLCTAG_ERR_NO_RESOURCES},
    {0x03, 0, false, PLCTAG_ERR_BAD_PARAM},
    {0x04, 0, false, PLCTAG_ERR_NOT_FOUND},
    {0x05, 0, false, PLCTAG_ERR_NOT_FOUND},
    {0x06, 0, false, PLCTAG_ERR_PARTIAL},
    {0x07, 0, false, PLCTAG_ERR_BAD_CONNECTION},
    {0x08, 0, false, PLCTAG_ERR_UNSUPPORTED},
    {0x09, 0, false, PLCTAG_ERR_BAD_DATA},
    {0x0A, 0, false, PLCTAG_ERR_BAD_DATA},
    {0x0B, 0, false, PLCTAG_ERR_DUPLICATE},
    {0x0C, 0, false, PLCTAG_ERR_BAD_STATUS},
    {0x0D, 0, false, PLCTAG_ERR_DUPLICATE},
    {0x0E, 0, false, PLCTAG_ERR_NOT_ALLOWED},
    {0x0F, 0, false, PLCTAG_ERR_NOT_ALLOWED},
    {0x10, 0, false, PLCTAG_ERR_BAD_STATUS},
    {0x11, 0, false, PLCTAG_ERR_TOO_LARGE},
    {0x12, 0, false, PLCTAG_ERR_BAD_PARAM},
    {0x13, 0, false, PLCTAG_ERR_TOO_SMALL},
    {0x14, 0, false, PLCTAG_ERR_UNSUPPORTED},
    {0x15, 0, false, PLCTAG_ERR_TOO_LARGE},
    {0x16, 0, false, PLCTAG_ERR_NOT_FOUND},
    {0x17, 0, false, PLCTAG_ERR_NOT_ALLOWED},
    {0x18, 0, false, PLCTAG_ERR_NO_DATA},
    {0x1A, 0, false, PLCTAG_ERR_TOO_LARGE},
    {0x1B, 0, false, PLCTAG_ERR_TOO_LARGE},
    {0x1C, 0, false, PLCTAG_ERR_NO_DATA},
    {0x1D, 0, false, PLCTAG_ERR_BAD_DATA},
    {0x20, 0, false, PLCTAG_ERR_BAD_PARAM},
    {0x25, 0, false, PLCTAG_ERR_BAD_PARAM},
    {0x26, 0, false, PLCTAG_ERR_BAD_PARAM},
    {0x28, 0, false, PLCTAG_ERR_NOT_FOUND},
    {0x29, 0, false, PLCTAG_ERR_NOT_ALLOWED},
};

}  // namespace

int StatusFromCip(uint8_t aGeneral, uint16_t aExtended)
{
    for (const CipStatusRow& row : kRows) {
        if (row.general == aGeneral && (!row.match_extended || row.extended == aExtended)) {
            return row.status;
        }
    }
    // Any other general status, and unknown extended statuses of 0x01 and
    // 0xFF.
    return PLCTAG_ERR_REMOTE_ERR;
}
