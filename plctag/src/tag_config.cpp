// Attribute strings: "protocol=ab-eip&gateway=127.0.0.10&path=1,0&plc=ControlLogix&name=Tag".
// Every value is checked before anything reaches the wire: the gateway must
// be a dotted IPv4 address, the path plain numbers, the name a Logix tag
// name, so that a value taken from a database cannot change the request.
#include "tag_config.h"

#include <string.h>
#include <strings.h>

#include "ciplogixtag.h"
#include "libplctag.h"

namespace {

const long kMaxElemCount = 2000;
const long kMaxElemSize = 4000;
/// The highest bit of the widest integer (LINT).
const long kMaxBit = 63;

/// A decimal number without sign or spaces, within [aMin, aMax].
bool parseNumber(const std::string& aText, long aMin, long aMax, long* aValue)
{
    // Nine digits reach at most 999,999,999, so the loop below cannot overflow even a 32-bit long.
    // An empty text has no digits and is refused, not taken as 0.
    if (aText.empty() || aText.size() > 9) {
        return false;
    }
    long value = 0;
    for (char c : aText) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    if (value < aMin || value > aMax) {
        return false;
    }
    *aValue = value;
    return true;
}

/// Splits aText at every aSeparator.
template <typename Fn>
bool forEachPart(const std::string& aText, char aSeparator, Fn aFn)
{
    // Calls aFn with the parts in turn and stops at the first one it refuses. An empty text still
    // gives one empty part, and a trailing separator gives an empty last one: "1,0," splits into
    // "1", "0" and "", which parseNumber then refuses.
    size_t start = 0;
    for (;;) {
        size_t end = aText.find(aSeparator, start);
        if (!aFn(aText.substr(start, end == std::string::npos ? std::string::npos : end - start))) {
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
        start = end + 1;
    }
}

/// "a.b.c.d" or "a.b.c.d:port", nothing else (no host names, no lookups).
bool parseGateway(const std::string& aText, TagConfig* aConfig)
{
    std::string address = aText;
    size_t colon = aText.find(':');
    if (colon != std::string::npos) {
        long port;
        // A colon with nothing after it fails here, because the empty port is no number. Without a
        // colon gateway_port keeps the value it had.
        if (!parseNumber(aText.substr(colon + 1), 1, 65535, &port)) {
            return false;
        }
        aConfig->gateway_port = uint16_t(port);
        address = aText.substr(0, colon);
    }
    uint32_t ip = 0;
    int octets = 0;
    bool ok = forEachPart(address, '.', [&](const std::string& aOctet) {
        long value;
        // The count is checked first, so that a fifth octet is refused before it can shift the
        // first one out of ip.
        if (octets == 4 || aOctet.size() > 3 || !parseNumber(aOctet, 0, 255, &value)) {
            return false;
        }
        ip = (ip << 8) | uint32_t(value);
        ++octets;
        return true;
    });
    if (!ok || octets != 4 || ip == 0 || ip == 0xFFFFFFFFu) {
        return false;
    }
    aConfig->gateway_ip = ip;
    return true;
}

/// "port,link[,port,link...]": one port segment per pair.
bool parseRoute(const std::string& aText, TagConfig* aConfig)
{
    aConfig->route_size = 0;
    if (aText.empty()) {
        return true;
    }
    long numbers[16];
    int count = 0;
    bool ok = forEachPart(aText, ',', [&](const std::string& aNumber) {
        // The bound is tested before count++ picks the slot, so a seventeenth number never touches
        // the array. Sixteen numbers make 16 route bytes, within the 32 of TagConfig.
        return count < 16 && parseNumber(aNumber, 0, 255, &numbers[count++]);
    });
    if (!ok || count % 2 != 0) {
        return false;
    }
    for (int i = 0; i < count; i += 2) {
        // A CIP port segment keeps the port in its low four bits, where 15 announces an extended
        // port number, so 14 is the largest that one byte can carry. "1,0" becomes the bytes 01 00
        // with route_size 2.
        if (numbers[i] < 1 || numbers[i] > 14) {
            return false;
        }
        aConfig->route[aConfig->route_size++] = uint8_t(numbers[i]);
        aConfig->route[aConfig->route_size++] = uint8_t(numbers[i + 1]);
    }
    return true;
}

bool isOneOf(const std::string& aValue, const char* const* aNames)
{
    for (; *aNames; ++aNames) {
        if (strcasecmp(aValue.c_str(), *aNames) == 0) {
            return true;
        }
    }
    return false;
}

const char* const kLogixNames[] = {"controllogix", "compactlogix", "logix", "lgx", "clgx",
                                   "contrologix", "compactlgx", nullptr};
const char* const kOtherPlcNames[] = {"plc", "plc5", "slc", "slc500", "micrologix", "mlgx",
                                      "micro800", "micro8xx", "omron-njnx", "omron-nx",
                                      "omron-nj", "lgxpccc", "logixpccc", nullptr};
const char* const kProtocolNames[] = {"ab-eip", "ab_eip", nullptr};

/// Keys libplctag knows and that change nothing here.
const char* const kIgnoredKeys[] = {"debug", "connection_group_id",
                                    "cpu_type", nullptr};

}  // namespace

// Collects the values as raw strings first and interprets them afterwards, so the order of the
// keys does not matter; the order of the checks decides which status a text with several faults
// gets. aConfig should come in default-constructed, since port, bit, use_connected and
// allow_packing are written only when given. After an error it can be partly filled.
int ParseTagAttributes(const char* aText, TagConfig* aConfig)
{
    if (!aText || !*aText) {
        return PLCTAG_ERR_BAD_PARAM;
    }
    std::string protocol, gateway, path, plc, name, elem_size, elem_count, connected, packing;
    bool has_path = false, has_gateway = false, has_plc = false;
    struct Slot {
        const char* key;
        std::string* value;
        bool* seen;
        bool seen_here;
    } slots[] = {
        {"protocol", &protocol, nullptr, false}, {"gateway", &gateway, &has_gateway, false},
        {"path", &path, &has_path, false},       {"plc", &plc, &has_plc, false},
        {"cpu", &plc, &has_plc, false},          {"name", &name, nullptr, false},
        {"elem_size", &elem_size, nullptr, false}, {"elem_count", &elem_count, nullptr, false},
        {"use_connected_msg", &connected, nullptr, false},
        {"allow_packing", &packing, nullptr, false},
    };

    bool ok = forEachPart(aText, '&', [&](const std::string& aPair) {
        size_t eq = aPair.find('=');
        // Only the first '=' separates, so a value may contain more of them. An empty pair, as
        // from "&&", has none and is refused.
        if (eq == std::string::npos || eq == 0) {
            return false;
        }
        std::string key = aPair.substr(0, eq);
        for (Slot& slot : slots) {
            if (key == slot.key) {
                // "plc" and "cpu" share one flag and one string, so giving both counts as giving a
                // value twice; seen_here covers the keys without a shared flag.
                if (slot.seen_here || (slot.seen && *slot.seen)) {
                    return false;  // a value given twice cannot be trusted
                }
                slot.seen_here = true;
                if (slot.seen) {
                    *slot.seen = true;
                }
                *slot.value = aPair.substr(eq + 1);
                return true;
            }
        }
        return isOneOf(key, kIgnoredKeys);
    });
    if (!ok) {
        return PLCTAG_ERR_BAD_PARAM;
    }

    if (!isOneOf(protocol, kProtocolNames)) {
        return PLCTAG_ERR_BAD_PARAM;
    }
    if (!has_gateway || !parseGateway(gateway, aConfig)) {
        return PLCTAG_ERR_BAD_GATEWAY;
    }
    if (!has_plc) {
        return PLCTAG_ERR_BAD_DEVICE;
    }
    if (!isOneOf(plc, kLogixNames)) {
        return isOneOf(plc, kOtherPlcNames) ? PLCTAG_ERR_UNSUPPORTED : PLCTAG_ERR_BAD_DEVICE;
    }
    if (!has_path || path.empty() || !parseRoute(path, aConfig)) {
        return PLCTAG_ERR_BAD_PARAM;
    }
    long number = 1;
    if (!elem_size.empty() && !parseNumber(elem_size, 1, kMaxElemSize, &number)) {
        return PLCTAG_ERR_BAD_PARAM;
    }
    aConfig->elem_size = int(number);
    // Back to the default, as number still holds elem_size and an absent or empty elem_count
    // leaves it untouched.
    number = 1;
    if (!elem_count.empty() && !parseNumber(elem_count, 1, kMaxElemCount, &number)) {
        return PLCTAG_ERR_BAD_PARAM;
    }
    aConfig->elem_count = int(number);
    if (!connected.empty()) {
        if (connected != "0" && connected != "1") {
            return PLCTAG_ERR_BAD_PARAM;
        }
        aConfig->use_connected = connected == "1";
    }
    if (!packing.empty()) {
        if (packing != "0" && packing != "1") {
            return PLCTAG_ERR_BAD_PARAM;
        }
        aConfig->allow_packing = packing == "1";
    }
    // "Tag.N" with a number N after the last dot is bit N of the integer
    // "Tag", one bit only.
    size_t dot = name.rfind('.');
    long bit;
    // "Flags.12" gives bit 12 and the name "Flags"; "A.B.3" gives bit 3 of "A.B". "Tag.64" is
    // above kMaxBit and "Tag.Len" ends in no number, so both keep their full name and bit stays as
    // it was.
    if (dot != std::string::npos && parseNumber(name.substr(dot + 1), 0, kMaxBit, &bit)) {
        if (aConfig->elem_count != 1) {
            return PLCTAG_ERR_BAD_PARAM;
        }
        aConfig->bit = int(bit);
        name.resize(dot);
    }
    if (!IsLogixTagName(name.c_str())) {
        return PLCTAG_ERR_BAD_PARAM;
    }
    aConfig->name = name;
    aConfig->tag_path_size =
        EncodeLogixTagPath(name.c_str(), BufWriter(aConfig->tag_path, sizeof aConfig->tag_path));
    // A path of zero or fewer bytes counts as a failed encoding, so tag_path_size is positive
    // whenever the status is OK.
    if (aConfig->tag_path_size <= 0) {
        return PLCTAG_ERR_BAD_PARAM;
    }
    return PLCTAG_STATUS_OK;
}
