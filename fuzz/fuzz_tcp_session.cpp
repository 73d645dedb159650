// A scanner's TCP byte stream into one session: the input is what the peer
// writes on a connection the stack has accepted, then the peer closes its
// side. The framer cuts the stream as the network handler's receive does
// (the bytes of the current message, an over-long message read off and
// dropped, a length that cannot be a message's ends the connection), and
// each message goes to the encapsulation layer (RegisterSession, SendRRData
// with its message-router request, SendUnitData, discovery, unknown
// commands, ...), exactly as for a connection taken from the listener.
// Every verdict of the framer must fit what it was fed, and every reply must
// fit the receive buffer.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config.h"
#include "encap.h"
#include "encap_framer.h"
#include "encapheader.h"
#include "fuzz_stack.h"

namespace {

const char* const kTarget = "fuzz_tcp_session";
/// Larger streams add nothing a sequence of smaller ones does not reach.
const size_t kMaxStream = 16384;
/// The network handler's receive buffer.
const size_t kCapacity = TESSEL_ETHERNET_BUFFER_SIZE;

/// Fails unless aVerdict is one the framer may give for aReceived bytes.
void checkVerdict(const EncapFramer::Verdict& aVerdict, size_t aReceived)
{
    switch (aVerdict.kind) {
    case EncapFramer::kNeedMore:
        if (aVerdict.size == 0 || aReceived + aVerdict.size > kCapacity)
            fuzz::Fail(kTarget, "need-more of " + std::to_string(aVerdict.size) + " after " +
                                    std::to_string(aReceived) + " bytes");
        break;
    case EncapFramer::kFrame:
        if (aVerdict.size < size_t(ENCAPSULATION_HEADER_LENGTH) || aVerdict.size > aReceived ||
            aVerdict.size > kCapacity)
            fuzz::Fail(kTarget, "a frame of " + std::to_string(aVerdict.size) + " bytes");
        break;
    case EncapFramer::kDiscard:
        if (aVerdict.size <= kCapacity || aVerdict.size > kEncapMaxMessageLength)
            fuzz::Fail(kTarget, "a discard of " + std::to_string(aVerdict.size) + " bytes");
        break;
    case EncapFramer::kClose:
        if (aVerdict.size <= kEncapMaxMessageLength)
            fuzz::Fail(kTarget, "a close for a length of " + std::to_string(aVerdict.size));
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize > kMaxStream)
        return -1;
    fuzz::Stack stack;

    // The session table knows a connection by its socket: one end of a pair
    // stands for the accepted connection (nothing is read from it).
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        fuzz::Fail(kTarget, "socketpair");
    int ours = pair[0];
    int peer = pair[1];
    if (SessionMgr::RegisterTcpConnection(ours, nullptr) != kEncapErrorSuccess)
        fuzz::Fail(kTarget, "the first connection is refused");

    const EncapFramer framer(kCapacity);
    std::vector<uint8_t> message(kCapacity);
    std::vector<uint8_t> reply(kCapacity);
    size_t received = 0;  // bytes of the current message in message[]
    size_t at = 0;        // the next byte of the stream
    bool open = true;
    while (open) {
        EncapFramer::Verdict verdict = framer.Frame(BufReader(message.data(), received));
        checkVerdict(verdict, received);
        switch (verdict.kind) {
        case EncapFramer::kNeedMore: {
            size_t n = std::min(verdict.size, aSize - at);
            std::copy(aData + at, aData + at + n, message.begin() + long(received));
            received += n;
            at += n;
            open = n == verdict.size;  // else the stream ended inside a message
            break;
        }
        case EncapFramer::kFrame: {
            int replyz = EncapServer::HandleReceivedExplicitTcpData(
                ours, BufReader(message.data(), verdict.size), BufWriter(reply.data(), reply.size()));
            if (replyz > int(kCapacity))
                fuzz::Fail(kTarget, "a reply of " + std::to_string(replyz) + " bytes");
            open = replyz >= 0 && SessionMgr::BySocket(ours);
            received = 0;
            fuzz::AdvanceClock(1000);
            break;
        }
        case EncapFramer::kDiscard: {
            size_t rest = verdict.size - received;
            open = aSize - at >= rest;
            at += std::min(rest, aSize - at);
            received = 0;
            break;
        }
        case EncapFramer::kClose:
            open = false;
            break;
        }
    }
    // What the network handler does once the stream has ended or failed.
    SessionMgr::CloseBySocket(ours);
    if (SessionMgr::BySocket(ours))
        fuzz::Fail(kTarget, "the connection stays open after the peer closed its stream");
    close(peer);
    return 0;
}
