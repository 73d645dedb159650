// The Logix tag simulator's request stream: a fresh simulator (tags of each
// kind, one refused, one clamped) listens on a loopback port of its own, the
// target connects and the input is what the client sends on the connection
// (RegisterSession, Forward Open, Large Forward Open, Forward Close, Read
// Tag, Write Tag, Read-Modify-Write, Multiple Service Packets, the Identity,
// program name and symbol objects, connected or unconnected, anything
// else), then the
// client closes its side. The simulator must serve or refuse whatever comes
// and let the connection go once the stream has ended.
//
// Input: byte 0 bit 0 set: Large Forward Open refused, bit 1 set: every
// Forward Open refused, bit 2 set: zero sender contexts, bit 3 set:
// connected replies with the O->T id (the simulator's fault options); the
// rest is the stream. Connection ids are 0x5100000 + 1, 2, ... so that a
// stream can send on the connections it opened.

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "fuzz_stack.h"
#include "sim_server.h"
#include "tag_store.h"

namespace {

const char* const kTarget = "fuzz_tag_simulator";
const size_t kMaxStream = 16384;
const int kMaxPasses = 8000;  // about 8 s of 1 ms waits

const char* const kTags[] = {"Level:DINT=7", "Speed:REAL=1.5", "Run:BOOL=1", "Table:DINT[10]=1",
                             "Locked:DINT", "Limited:REAL"};

/// Reads what the simulator sent; false once it has closed the connection.
bool drain(int aSocket)
{
    uint8_t sink[4096];
    for (;;) {
        ssize_t n = recv(aSocket, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0)
            continue;
        if (n == 0)
            return false;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
}

/// Connects, also when libFuzzer's timer signal interrupts the connect (the
/// connection is then completed in the background).
bool connectTo(int aSocket, const sockaddr_in& aAddress)
{
    if (connect(aSocket, reinterpret_cast<const sockaddr*>(&aAddress), sizeof aAddress) == 0)
        return true;
    if (errno != EINTR && errno != EINPROGRESS)
        return false;
    for (int i = 0; i < 1000; ++i) {
        pollfd p = {aSocket, POLLOUT, 0};
        if (poll(&p, 1, 10) == 1) {
            int error = 0;
            socklen_t len = sizeof error;
            getsockopt(aSocket, SOL_SOCKET, SO_ERROR, &error, &len);
            errno = error;
            return error == 0;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 1)
        return 0;
    if (aSize > kMaxStream)
        return -1;
    fuzz::Quiet();

    TagStore tags;
    std::string why;
    for (const char* tagText : kTags) {
        if (!tags.AddTag(tagText, &why))
            fuzz::Fail(kTarget, "tag " + std::string(tagText) + ": " + why);
    }
    tags.Find("Locked")->refused = true;
    SimTag* limited = tags.Find("Limited");
    limited->clamped = true;
    limited->low = -10;
    limited->high = 10;

    SimOptions options;
    options.address = "127.0.0.1";
    options.port = 0;
    options.large_forward_open = !(aData[0] & 1);
    options.connected = !(aData[0] & 2);
    options.zero_context = (aData[0] & 4) != 0;
    options.reply_with_ot_id = (aData[0] & 8) != 0;
    options.last_connection_id = 0x5100000;
    SimServer server(options, &tags);
    if (!server.Listen(&why))
        fuzz::Fail(kTarget, "the simulator cannot listen: " + why);

    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(server.Port()));
    if (client < 0 || !connectTo(client, a))
        fuzz::Fail(kTarget, std::string("cannot connect to the simulator: ") + strerror(errno));
    int sndbuf = int(2 * kMaxStream);
    setsockopt(client, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);

    size_t sent = 0;
    int passes = 0;
    while (sent < aSize - 1) {
        ssize_t n = send(client, aData + 1 + sent, aSize - 1 - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent += size_t(n);
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            break;  // the simulator closed the connection
        server.Serve(0);
        if (!drain(client) || ++passes > kMaxPasses)
            break;
    }
    shutdown(client, SHUT_WR);

    for (passes = 0;; ++passes) {
        if (passes > kMaxPasses)
            fuzz::Fail(kTarget, "the simulator keeps the connection after its client's stream ended");
        server.Serve(1);
        if (!drain(client))
            break;
    }
    close(client);
    if (fuzz::Tracing()) {
        const SimCounts& c = server.Counts();
        fprintf(stderr, "%s: sessions %d, forward opens %d, forward closes %d, requests %d; Level %s, Limited %s\n",
                kTarget, c.sessions, c.forward_opens, c.forward_closes, c.requests,
                tags.Find("Level")->ValueText(0).c_str(), limited->ValueText(0).c_str());
    }
    return 0;
}
