// A datagram on the encapsulation port: the first input byte says which
// listener received it (bit 0 set: the unicast listener, clear: a broadcast
// listener), the rest is the datagram as the listener reads it into the
// receive buffer (at most 1800 bytes, request and reply in the same buffer).
// Broadcast ListIdentity replies wait in their delay slots; the target lets
// the stack's ticks send them, so that every input starts with free slots.

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "discovery.h"
#include "encap.h"
#include "fuzz_stack.h"
#include "tessel_api.h"

namespace {

const char* const kTarget = "fuzz_udp_discovery";
const size_t kBufferSize = TESSEL_ETHERNET_BUFFER_SIZE;

bool slotsBusy()
{
    for (const DelayedMsg& m : DelayedMsg::messages) {
        if (m.socket != kSocketInvalid)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 1)
        return 0;
    bool unicast = aData[0] & 1;
    size_t count = aSize - 1;
    if (count > kBufferSize)
        count = kBufferSize;  // what recvfrom leaves of a longer datagram

    fuzz::Stack stack;
    // The listener: a datagram socket of this process, so that a reply sent
    // from it reaches no network.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        fuzz::Fail(kTarget, "socketpair");

    static uint8_t buffer[kBufferSize];
    memcpy(buffer, aData + 1, count);
    SockAddr from(2222, 0x7F000001);
    int reply = EncapServer::HandleReceivedExplicitUdpData(pair[0], from, BufReader(buffer, count),
                                                             BufWriter(buffer, kBufferSize), unicast);
    if (reply > int(kBufferSize))
        fuzz::Fail(kTarget, "a reply larger than the receive buffer");

    // A delayed reply goes out on the first tick after its delay: two ticks
    // for the countdown, then the rest of the delay skipped.
    ManageConnections();
    for (DelayedMsg& m : DelayedMsg::messages) {
        if (m.socket != kSocketInvalid) {
            if (m.message_size > sizeof m.message)
                fuzz::Fail(kTarget, "a delayed reply larger than its slot");
            m.time_out_usecs = 0;
        }
    }
    ManageConnections();
    if (slotsBusy())
        fuzz::Fail(kTarget, "a delayed reply is not sent when its delay has run out");

    close(pair[0]);
    close(pair[1]);
    return 0;
}
