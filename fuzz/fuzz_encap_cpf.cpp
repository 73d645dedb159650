// The encapsulation header and the Common Packet Format items: each is read,
// written and read again. The first input byte picks the codec (bit 0 clear:
// the header, set: a CPF packet); the rest is the bytes as received.
//
// The header is a fixed layout: writing what was read must give back the
// very bytes of the header. A CPF packet keeps one item of each kind (a later
// one replaces an earlier) and writes back the received socket-address
// items when the connection code sends them on; the second read must give
// the same items, and writing them again the same bytes.

#include <string.h>

#include <string>

#include "cpf.h"
#include "encapheader.h"
#include "fuzz_stack.h"
#include "strprint.h"

namespace {

const char* const kTarget = "fuzz_encap_cpf";

void headerRoundTrip(const uint8_t* aData, size_t aSize)
{
    Encapsulation first;
    int taken = first.DeserializeEncap(BufReader(aData, aSize));
    if (taken != first.HeaderLength())
        return;  // too short for its header: refused by both handlers
    uint8_t out[ENCAPSULATION_DATA_HEADER_LENGTH];
    int n = first.Serialize(BufWriter(out, sizeof out), 0);
    if (n != taken || memcmp(out, aData, size_t(n)) != 0)
        fuzz::Fail(kTarget, "header read [" + fuzz::Hex(aData, size_t(taken)) + "] written [" +
                                fuzz::Hex(out, size_t(n)) + "]");
    if (first.SerializedCount(0) != n)
        fuzz::Fail(kTarget, "header SerializedCount differs from what Serialize writes");
}

/// The items of a packet as a writer carries them over.
std::string items(const Cpf& aCpf)
{
    std::string v;
    switch (aCpf.AddrType()) {
    case kCpfIdNullAddress: v += "null-address "; break;
    case kCpfIdConnectedAddress: StrPrintf(&v, "connected-address:%08x ", unsigned(aCpf.AddrConnId())); break;
    case kCpfIdSequencedAddress:
        StrPrintf(&v, "sequenced-address:%08x/%08x ", unsigned(aCpf.AddrConnId()), unsigned(aCpf.AddrEncapSeqNum()));
        break;
    default: break;
    }
    if (aCpf.DataType() == kCpfIdConnectedDataItem || aCpf.DataType() == kCpfIdUnconnectedDataItem) {
        StrPrintf(&v, "data:%04x[", unsigned(aCpf.DataType()));
        ByteBuf d = aCpf.DataRange();
        v += fuzz::Hex(d.data(), size_t(d.size())) + "] ";
    }
    for (SockAddrId id : {kSockAddr_O_T, kSockAddr_T_O}) {
        if (const SockAddr* a = aCpf.SaiiRx(id))
            StrPrintf(&v, "sockaddr:%04x:%u/%u/%08x ", unsigned(id), a->Family(), a->Port(), unsigned(a->Addr()));
    }
    return v;
}

void cpfRoundTrip(const uint8_t* aData, size_t aSize)
{
    Cpf first(SockAddr(0, 0), 0);
    int taken = first.DeserializeCpf(BufReader(aData, aSize));
    if (taken <= 0)
        return;
    if (size_t(taken) > aSize)
        fuzz::Fail(kTarget, "CPF took more bytes than it was given");

    // Received socket addresses are written when sent on.
    for (SockAddrId id : {kSockAddr_O_T, kSockAddr_T_O}) {
        if (const SockAddr* a = first.SaiiRx(id))
            first.AddTx(id, *a);
    }
    static uint8_t once[65536 + 64];
    static uint8_t twice[65536 + 64];
    int n1 = first.Serialize(BufWriter(once, sizeof once), 0);
    if (first.SerializedCount(0) != n1)
        fuzz::Fail(kTarget, StrPrintf("CPF SerializedCount %d, Serialize %d", first.SerializedCount(0), n1));

    Cpf second(SockAddr(0, 0), 0);
    int taken2 = second.DeserializeCpf(BufReader(once, size_t(n1)));
    if (taken2 != n1)
        fuzz::Fail(kTarget, StrPrintf("CPF wrote %d bytes, read back %d [", n1, taken2) +
                                fuzz::Hex(once, size_t(n1)) + "]");
    if (items(first) != items(second))
        fuzz::Fail(kTarget, "CPF read '" + items(first) + "', read back '" + items(second) + "'");

    for (SockAddrId id : {kSockAddr_O_T, kSockAddr_T_O}) {
        if (const SockAddr* a = second.SaiiRx(id))
            second.AddTx(id, *a);
    }
    int n2 = second.Serialize(BufWriter(twice, sizeof twice), 0);
    if (n2 != n1 || memcmp(once, twice, size_t(n1)) != 0)
        fuzz::Fail(kTarget, "CPF read back is written differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 1)
        return 0;
    if (aSize > 4096)
        return -1;
    fuzz::Quiet();
    if (aData[0] & 1)
        cpfRoundTrip(aData + 1, aSize - 1);
    else
        headerRoundTrip(aData + 1, aSize - 1);
    return 0;
}
