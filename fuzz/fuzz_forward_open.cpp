// Forward Open, Large Forward Open and Forward Close request data, and the
// connection path inside them. The first input byte picks what the rest is:
//
//   bits 0-1 = 0  Forward Open data, 1  Large Forward Open data,
//              2  Forward Close data, 3  a connection path alone:
//              read, written as the originator writes it, read back; the
//              value read back must be the value read first and writing it
//              again must give the same bytes;
//   bit 2 set     the data goes to the Connection Manager as the service's
//              request data, the way a SendRRData of a registered session
//              brings it (bit 3 set: after a Forward Open of the input-only
//              connection point, so that a Forward Close or a second Forward
//              Open meets an open connection); the reply must fit the buffer
//              and echo the service.

#include <string.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cipconnectiondata.h"
#include "cipconnectionmanager.h"
#include "cipmessagerouter.h"
#include "cpf.h"
#include "encap.h"
#include "fuzz_stack.h"
#include "fuzz_values.h"
#include "strprint.h"
#include "tessel_api.h"

namespace {

const char* const kTarget = "fuzz_forward_open";
const size_t kBufferSize = TESSEL_ETHERNET_BUFFER_SIZE;

enum Kind { kOpen = 0, kLargeOpen = 1, kClose = 2, kPathOnly = 3 };

std::string written(const ConnectionPath& aPath)
{
    std::string v = fuzz::written(aPath.port_segs) + " |";
    for (const CipAppPath& p : aPath.app_path)
        v += " " + fuzz::written(p) + " |";
    if (aPath.data_seg.HasAny())
        v += " " + fuzz::written(aPath.data_seg);
    return v;
}

std::string written(const ConnectionData& aData, Kind aKind)
{
    std::string v = StrPrintf("tick:%02x timeout:%u serial:%04x vendor:%04x originator:%08x", aData.priority_timetick,
                              unsigned(aData.timeout_ticks), unsigned(aData.connection_serial_number),
                              unsigned(aData.originator_vendor_id), unsigned(aData.originator_serial_number));
    if (aKind != kClose) {
        StrPrintf(&v, " multiplier:%u o->t:%08x/%u/%s%08x t->o:%08x/%u/%s%08x trigger:%02x",
                  unsigned(aData.connection_timeout_multiplier_value), unsigned(aData.consuming_connection_id),
                  unsigned(aData.consuming_RPI_usecs), aData.consuming_ncp.IsLarge() ? "L" : "",
                  unsigned(aData.consuming_ncp.Bits()), unsigned(aData.producing_connection_id),
                  unsigned(aData.producing_RPI_usecs), aData.producing_ncp.IsLarge() ? "L" : "",
                  unsigned(aData.producing_ncp.Bits()), unsigned(aData.trigger.Bits()));
    }
    return v + " path: " + written(aData.ConnPath());
}

/// A writer may refuse a path whose written form (with a PIT in its long
/// form, classes written again) outgrows the 255 words of its size byte.
bool tooLong(const std::exception& aError)
{
    return strstr(aError.what(), "too long") != nullptr;
}

/// The target reads O->T as its consuming direction; the originator writes
/// it as its producing one.
ConnectionData asOriginator(const ConnectionData& aData)
{
    ConnectionData o = aData;
    std::swap(o.consuming_connection_id, o.producing_connection_id);
    std::swap(o.consuming_RPI_usecs, o.producing_RPI_usecs);
    std::swap(o.consuming_ncp, o.producing_ncp);
    return o;
}

/// Reads request data as the Connection Manager does: the fixed fields, the
/// path size (and for a Forward Close a reserved byte), the path. The bytes
/// taken, or -1 when the data is refused.
int readRequest(ConnectionData* aData, BufReader aIn, Kind aKind)
{
    try {
        int fixed = aKind == kClose ? aData->DeserializeForwardCloseRequest(aIn)
                                    : aData->DeserializeForwardOpenRequest(aIn, aKind == kLargeOpen);
        aIn += size_t(fixed);
        size_t words = aIn.get8();
        if (aKind == kClose)
            ++aIn;
        if (aIn.size() < ptrdiff_t(2 * words))
            return -1;
        int path = aData->DeserializeConnectionPath(BufReader(aIn.data(), 2 * words));
        if (size_t(path) != 2 * words)
            return -1;
        return fixed + (aKind == kClose ? 2 : 1) + path;
    }
    catch (const std::exception&) {
        return -1;
    }
}

void roundTripRequest(const uint8_t* aData, size_t aSize, Kind aKind)
{
    ConnectionData first;
    if (readRequest(&first, BufReader(aData, aSize), aKind) < 0)
        return;
    int ctl = aKind == kClose ? CTL_FORWARD_CLOSE : CTL_FORWARD_OPEN;

    uint8_t once[600];
    int n1;
    try {
        n1 = asOriginator(first).Serialize(BufWriter(once, sizeof once), ctl);
    }
    catch (const std::exception& e) {
        if (tooLong(e))
            return;
        fuzz::Fail(kTarget, std::string("request data read cannot be written: ") + e.what() + " (" +
                                written(first, aKind) + ")");
    }
    ConnectionData second;
    int taken = readRequest(&second, BufReader(once, size_t(n1)), aKind);
    if (taken != n1)
        fuzz::Fail(kTarget, StrPrintf("wrote %d bytes of request data, read back %d: [", n1, taken) +
                                fuzz::Hex(once, size_t(n1)) + "] from (" + written(first, aKind) + ")");
    if (written(first, aKind) != written(second, aKind))
        fuzz::Fail(kTarget, "request data read '" + written(first, aKind) + "', read back '" +
                                written(second, aKind) + "' from [" + fuzz::Hex(once, size_t(n1)) + "]");
    uint8_t twice[600];
    int n2 = asOriginator(second).Serialize(BufWriter(twice, sizeof twice), ctl);
    if (n2 != n1 || memcmp(once, twice, size_t(n1)) != 0)
        fuzz::Fail(kTarget, "request data read back is written differently: [" + fuzz::Hex(once, size_t(n1)) +
                                "] then [" + fuzz::Hex(twice, size_t(n2)) + "]");
}

void roundTripPath(const uint8_t* aData, size_t aSize)
{
    ConnectionPath first;
    try {
        if (first.Deserialize(BufReader(aData, aSize), 0) <= 0)
            return;
    }
    catch (const std::exception&) {
        return;
    }
    uint8_t once[600];
    int n1;
    try {
        n1 = first.Serialize(BufWriter(once, sizeof once), 0);
    }
    catch (const std::exception& e) {
        fuzz::Fail(kTarget, std::string("connection path read cannot be written: ") + e.what() + " (" +
                                written(first) + ")");
    }
    ConnectionPath second;
    int taken;
    try {
        taken = second.Deserialize(BufReader(once, size_t(n1)), 0);
    }
    catch (const std::exception& e) {
        fuzz::Fail(kTarget, std::string("connection path written does not read back: ") + e.what() + " [" +
                                fuzz::Hex(once, size_t(n1)) + "] from (" + written(first) + ")");
    }
    if (taken != n1 || written(first) != written(second))
        fuzz::Fail(kTarget, StrPrintf("connection path wrote %d bytes, read back %d: '", n1, taken) + written(first) +
                                "' then '" + written(second) + "' [" + fuzz::Hex(once, size_t(n1)) + "]");
    uint8_t twice[600];
    int n2 = second.Serialize(BufWriter(twice, sizeof twice), 0);
    if (n2 != n1 || memcmp(once, twice, size_t(n1)) != 0)
        fuzz::Fail(kTarget, "connection path read back is written differently: [" + fuzz::Hex(once, size_t(n1)) +
                                "] then [" + fuzz::Hex(twice, size_t(n2)) + "]");
    if (first.SerializedCount(0) != n1)
        fuzz::Fail(kTarget, "connection path SerializedCount differs from what Serialize writes");
}

//----- through the Connection Manager ------------------------------------------

/// One Connection Manager request: the reply's service byte, or -1 when the
/// request was answered without a reply packet.
int route(uint8_t aService, const uint8_t* aData, size_t aSize)
{
    std::vector<uint8_t> reply;
    if (!fuzz::ConnectionManagerRequest(aService, aData, aSize, &reply))
        return -1;
    if (reply.size() < 4)
        fuzz::Fail(kTarget, "a reply shorter than its header");
    return reply[0];
}

void throughConnectionManager(const uint8_t* aData, size_t aSize, Kind aKind, bool aAfterOpen)
{
    fuzz::Stack stack;
    if (aAfterOpen)
        route(kForwardOpen, fuzz::kInputOnlyOpen, sizeof fuzz::kInputOnlyOpen);
    static const uint8_t services[] = {kForwardOpen, kLargeForwardOpen, kForwardClose, kForwardClose};
    uint8_t service = services[aKind];
    int replied = route(service, aData, aSize);
    if (replied >= 0 && replied != (service | 0x80))
        fuzz::Fail(kTarget, StrPrintf("the reply to service %02x carries service %02x", service, replied));
    // Time passes: watchdogs and production run on what was opened.
    for (int i = 0; i < 3; ++i)
        ManageConnections();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 1)
        return 0;
    if (aSize > 1024)
        return -1;
    fuzz::Quiet();
    Kind kind = Kind(aData[0] & 3);
    if (aData[0] & 4) {
        throughConnectionManager(aData + 1, aSize - 1, kind, (aData[0] & 8) != 0);
        return 0;
    }
    if (kind == kPathOnly)
        roundTripPath(aData + 1, aSize - 1);
    else
        roundTripRequest(aData + 1, aSize - 1, kind);
    return 0;
}
