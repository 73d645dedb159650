// I/O datagrams on port 2222 against an open connection: each input starts
// from a stack that has just accepted a scanner's Forward Open of the
// input-only connection point 150/100/151; the input is a sequence of
// datagrams from the scanner's address as the I/O socket hands them to the
// connection manager (sequenced address item, connected data item, sequence
// count, data). Between datagrams 10 ms pass, so the connection produces its
// image and its watchdog runs as in the program.
//
// Input: datagrams, each a 2-byte little-endian length and that many bytes
// (a length beyond the end: the rest). The first datagram's connection id
// should be the one the Forward Open reply gave: traced with FUZZ_TRACE=1.

#include <stdio.h>

#include <exception>
#include <vector>

#include "cipconnectionmanager.h"
#include "config.h"
#include "fuzz_stack.h"
#include "networkhandler.h"
#include "tessel_api.h"
#include "udp_socket_pool.h"

namespace {

const char* const kTarget = "fuzz_io_datagram";
const size_t kMaxDatagram = TESSEL_ETHERNET_BUFFER_SIZE;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize > 8192)
        return -1;
    fuzz::Stack stack;

    std::vector<uint8_t> reply;
    if (!fuzz::ConnectionManagerRequest(kForwardOpen, fuzz::kInputOnlyOpen, sizeof fuzz::kInputOnlyOpen, &reply))
        fuzz::Fail(kTarget, "the Forward Open got no reply");
    if (reply.size() < 8 || reply[2] != 0)
        return 0;  // not opened here (its socket could not be had): nothing to feed
    if (fuzz::Tracing())
        fprintf(stderr, "%s: opened, O->T connection id %02x%02x%02x%02x\n", kTarget, reply[7], reply[6], reply[5],
                reply[4]);

    UdpSocketMgr::sockets& sockets = UdpSocketMgr::GetAllSockets();
    if (sockets.empty())
        fuzz::Fail(kTarget, "an open I/O connection without a socket");
    UdpSocket* socket = sockets.front();
    SockAddr scanner(2222, fuzz::kPeerAddress);

    size_t at = 0;
    static uint8_t datagram[kMaxDatagram];
    while (at < aSize) {
        size_t length = aData[at];
        if (at + 1 < aSize)
            length |= size_t(aData[at + 1]) << 8;
        at += 2;
        if (at > aSize)
            break;
        if (length > aSize - at)
            length = aSize - at;
        size_t used = length < kMaxDatagram ? length : kMaxDatagram;  // what recvfrom leaves
        for (size_t i = 0; i < used; ++i)
            datagram[i] = aData[at + i];
        at += length;
        // What the service pass does with a datagram on an I/O socket.
        try {
            CipConnMgrClass::RecvConnectedData(socket, scanner, BufReader(datagram, used));
        }
        catch (const std::exception&) {
            // dropped, as the service pass drops it
        }
        fuzz::AdvanceClock(10000);
        NetworkHandlerProcessOnce();
    }
    return 0;
}
