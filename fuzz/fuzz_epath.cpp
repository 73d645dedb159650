// EPATH segments and application paths: each codec reads the input, writes
// what it read, and must read that back to the same value, consuming exactly
// what it wrote; writing the second value must give the same bytes again.
// The first input byte picks the codec (bits 0-2) and the packed form (bit 3);
// the rest is the segment bytes as they stand in a request or connection
// path. What a writer leaves out by its rules (the attribute behind a
// connection point, the connection point behind an assembly instance, the
// electronic key of a request) is not part of the compared value.

#include <string.h>

#include <stdexcept>
#include <string>

#include "cipepath.h"
#include "cipmessage.h"
#include "fuzz_stack.h"
#include "fuzz_values.h"
#include "strprint.h"

namespace {

const char* const kTarget = "fuzz_epath";

using fuzz::written;

std::string written(const CipMessageRouterRequest& aRequest)
{
    return StrPrintf("service:%02x ", unsigned(aRequest.Service())) + written(aRequest.Path()) + " data:" +
           fuzz::Hex(aRequest.Data().data(), size_t(aRequest.Data().size()));
}

// One read of each codec: the bytes taken (negative: refused).
int read(CipAppPath& aValue, BufReader aIn, int aCtl) { return aValue.DeserializeAppPath(aIn, nullptr, aCtl); }
int read(CipPortSegmentGroup& aValue, BufReader aIn, int aCtl) { return aValue.DeserializePortSegmentGroup(aIn, aCtl); }
int read(CipSimpleDataSegment& aValue, BufReader aIn, int aCtl) { return aValue.DeserializeDataSegment(aIn, aCtl); }
int read(CipElectronicKeySegment& aValue, BufReader aIn, int aCtl) { return aValue.DeserializeElectronicKey(aIn, aCtl); }
int read(CipMessageRouterRequest& aValue, BufReader aIn, int aCtl)
{
    (void) aCtl;
    // The whole request is the value: its data runs to the end.
    return aValue.DeserializeMRReq(aIn) < 0 ? -1 : int(aIn.size());
}
int read(CipPortSegment& aValue, BufReader aIn, int aCtl)
{
    // The caller checks that a port segment starts here.
    if (!aIn.size() || (*aIn & 0xe0) != kSegmentPort)
        return -1;
    return aValue.DeserializePortSegment(aIn, aCtl);
}

template <typename T>
int write(const T& aValue, uint8_t* aOut, size_t aSize, int aCtl)
{
    return aValue.Serialize(BufWriter(aOut, aSize), aCtl);
}

template <typename T>
void roundTrip(const char* aCodec, const uint8_t* aData, size_t aSize, int aCtl)
{
    T first;
    int taken;
    try {
        taken = read(first, BufReader(aData, aSize), aCtl);
    }
    catch (const std::exception&) {
        return;  // refused
    }
    if (taken <= 0)
        return;
    if (size_t(taken) > aSize)
        fuzz::Fail(kTarget, std::string(aCodec) + ": took more bytes than it was given");

    static uint8_t once[4096];
    static uint8_t twice[4096];
    int n1;
    try {
        n1 = write(first, once, sizeof once, aCtl);
    }
    catch (const std::exception& e) {
        fuzz::Fail(kTarget, std::string(aCodec) + ": a value read cannot be written: " + e.what() + " (" +
                                written(first) + ")");
    }

    T second;
    int taken2;
    try {
        taken2 = read(second, BufReader(once, size_t(n1)), aCtl);
    }
    catch (const std::exception& e) {
        fuzz::Fail(kTarget, std::string(aCodec) + ": what it wrote does not read back: " + e.what() + " [" +
                                fuzz::Hex(once, size_t(n1)) + "]");
    }
    if (taken2 != n1)
        fuzz::Fail(kTarget, StrPrintf("%s: wrote %d bytes, read back %d of them [", aCodec, n1, taken2) +
                                fuzz::Hex(once, size_t(n1)) + "]");
    if (written(first) != written(second))
        fuzz::Fail(kTarget, std::string(aCodec) + ": read '" + written(first) + "', read back '" +
                                written(second) + "' from [" + fuzz::Hex(once, size_t(n1)) + "]");
    int n2 = write(second, twice, sizeof twice, aCtl);
    if (n2 != n1 || memcmp(once, twice, size_t(n1)) != 0)
        fuzz::Fail(kTarget, std::string(aCodec) + ": the value read back is written differently: [" +
                                fuzz::Hex(once, size_t(n1)) + "] then [" + fuzz::Hex(twice, size_t(n2)) + "]");
    int counted = first.SerializedCount(aCtl);
    if (counted != n1)
        fuzz::Fail(kTarget, StrPrintf("%s: SerializedCount %d, Serialize %d", aCodec, counted, n1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 1)
        return 0;
    if (aSize > 1024)
        return -1;
    fuzz::Quiet();
    int ctl = (aData[0] & 8) ? CTL_PACKED_EPATH : 0;
    const uint8_t* bytes = aData + 1;
    size_t count = aSize - 1;
    switch (aData[0] & 7) {
    case 0: roundTrip<CipAppPath>("application path", bytes, count, ctl); break;
    case 1: roundTrip<CipPortSegmentGroup>("port segment group", bytes, count, ctl); break;
    case 2: roundTrip<CipPortSegment>("port segment", bytes, count, ctl); break;
    case 3: roundTrip<CipSimpleDataSegment>("simple data segment", bytes, count, ctl); break;
    case 4: roundTrip<CipElectronicKeySegment>("electronic key", bytes, count, ctl); break;
    case 5: roundTrip<CipMessageRouterRequest>("message-router request", bytes, count, 0); break;
    default: break;
    }
    return 0;
}
