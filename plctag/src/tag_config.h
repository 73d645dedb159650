#ifndef PLCTAG_TAG_CONFIG_H_
#define PLCTAG_TAG_CONFIG_H_

#include <stdint.h>

#include <string>

/// What an attribute string asks for, checked and encoded.
struct TagConfig {
    uint32_t gateway_ip = 0;  ///< host order
    uint16_t gateway_port = 44818;
    uint8_t route[32] = {};   ///< port segments of "path"
    int route_size = 0;       ///< bytes, even
    std::string name;
    uint8_t tag_path[300] = {};  ///< request path of the name
    int tag_path_size = 0;
    int elem_size = 1;
    int elem_count = 1;
    bool use_connected = true;
    /// "name.N": bit N of the integer tag "name" (the request path is the
    /// integer's); -1 for a whole tag.
    int bit = -1;
    /// Whether the tag's requests may share a Multiple Service Packet with
    /// other tags' ("allow_packing", on by default).
    bool allow_packing = true;
};

/// Parses "key=value&key=value..."; PLCTAG_STATUS_OK or the status
/// libplctag gives for the first fault (bad parameter, bad gateway, bad
/// device, unsupported).
int ParseTagAttributes(const char* aText, TagConfig* aConfig);

#endif  // PLCTAG_TAG_CONFIG_H_
