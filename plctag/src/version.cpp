// The library's version check, with libplctag's rule: the major version must
// be the same and the library must not be older than what is asked for.
#include "libplctag.h"

extern "C" int plc_tag_check_lib_version(int req_major, int req_minor, int req_patch)
{
    if (req_major != PLCTAG_LIB_VERSION_MAJOR) {
        return PLCTAG_ERR_UNSUPPORTED;
    }
    if (req_minor != PLCTAG_LIB_VERSION_MINOR) {
        return req_minor < PLCTAG_LIB_VERSION_MINOR ? PLCTAG_STATUS_OK : PLCTAG_ERR_UNSUPPORTED;
    }
    return req_patch <= PLCTAG_LIB_VERSION_PATCH ? PLCTAG_STATUS_OK : PLCTAG_ERR_UNSUPPORTED;
}
