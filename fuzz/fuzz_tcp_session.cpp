// A scanner's TCP byte stream into one session: the input is what the peer
// writes on a connection the stack has accepted, then the peer closes its
// side. The network handler's service pass frames the stream and hands each
// message to the encapsulation layer (RegisterSession, SendRRData with its
// message-router request, SendUnitData, discovery, unknown commands, ...),
// exactly as for a connection taken from the listener. Every input must end
// with the connection closed, and every reply must fit the receive buffer.

#include <sys/socket.h>
#include <unistd.h>

#include "encap.h"
#include "fuzz_stack.h"
#include "networkhandler.h"

namespace {

const char* const kTarget = "fuzz_tcp_session";
/// Larger streams add nothing a sequence of smaller ones does not reach.
const size_t kMaxStream = 16384;

void drain(int aSocket)
{
    uint8_t sink[4096];
    while (recv(aSocket, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize > kMaxStream)
        return -1;
    fuzz::Stack stack;

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        fuzz::Fail(kTarget, "socketpair");
    int ours = pair[0];
    int peer = pair[1];
    int sndbuf = int(2 * kMaxStream);
    setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);

    // What the listener does with a new connection.
    if (SessionMgr::RegisterTcpConnection(ours, nullptr) != kEncapErrorSuccess)
        fuzz::Fail(kTarget, "the first connection is refused");
    master_set_add("TCP", ours);

    size_t written = 0;
    while (written < aSize) {
        ssize_t n = send(peer, aData + written, aSize - written, MSG_NOSIGNAL);
        if (n <= 0)
            fuzz::Fail(kTarget, "the stream does not fit the socket buffer");
        written += size_t(n);
    }
    shutdown(peer, SHUT_WR);

    // Each pass takes at least one 24-byte header or one 1800-byte chunk of
    // an over-long message off the stream; far more passes than that mean
    // the connection is never let go.
    const size_t max_passes = aSize / 24 + 16;
    size_t passes = 0;
    while (SessionMgr::BySocket(ours)) {
        if (++passes > max_passes)
            fuzz::Fail(kTarget, "the connection stays open after the peer closed its stream");
        NetworkHandlerProcessOnce();
        fuzz::AdvanceClock(1000);
        drain(peer);
    }
    close(peer);
    return 0;
}
