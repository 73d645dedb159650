// The PLC tag client's reply stream: the target plays the PLC on a loopback
// listener of its own, and the input is what the PLC sends back on the
// client's TCP connection. The client reads a DINT tag when it is created
// (RegisterSession, a Large Forward Open or a Forward Open when connected,
// Read Tag) and then writes it (Write Tag).
//
// Input: byte 0 bit 0 set: connected messaging (use_connected_msg=1); bits
// 1-3: element count - 1; bit 4: a second tag, created and written with the
// first, so that their requests share Multiple Service Packets and the
// stream answers packets. The rest is the reply stream, cut into frames by
// the encapsulation header's length field (a frame whose length runs past
// the end is the rest of the stream). Each frame is sent once the client has
// sent its next request, or after a short quiet time; the write starts as
// soon as the read has finished; frames beyond the write's answer are sent
// as they come. Then the stream ends. Whatever it holds,
// every request must finish (with any status) once the stream has ended.

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "fuzz_stack.h"
#include "libplctag.h"

namespace {

const char* const kTarget = "fuzz_tag_client";
const size_t kMaxStream = 16384;
/// Far longer than any step takes; a request still pending after it has
/// outlived the end of its stream.
const int kPatienceMs = 8000;
/// How long the PLC waits for the client's next request before it sends its
/// next frame anyway.
const int kQuietMs = 2;

int s_listener = -1;
int s_port = 0;

void listen()
{
    s_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s_listener < 0 || bind(s_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(s_listener, 8) != 0)
        fuzz::Fail(kTarget, std::string("cannot listen on the loopback address: ") + strerror(errno));
    socklen_t len = sizeof a;
    getsockname(s_listener, reinterpret_cast<sockaddr*>(&a), &len);
    s_port = ntohs(a.sin_port);
}

/// The client's connection, once it has made one.
int acceptClient(int aWaitMs)
{
    // libFuzzer's timer signals interrupt waits: they go on for the time left.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aWaitMs);
    for (;;) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now()).count());
        pollfd p = {s_listener, POLLIN, 0};
        int ready = poll(&p, 1, left > 0 ? left : 0);
        if (ready == 1)
            return accept4(s_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (ready == 0 || errno != EINTR || left <= 0)
            return -1;
    }
}

void drain(int aSocket)
{
    uint8_t sink[4096];
    while (recv(aSocket, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
}

/// The client's side of the connection: the bytes of its requests.
struct Peer {
    int fd = -1;
    std::vector<uint8_t> rx;

    void Close()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
        rx.clear();
    }

    /// Waits at most aWaitMs for the client's next whole request; false
    /// when none came (quiet, or the client closed: fd is then -1).
    bool NextRequest(int aWaitMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aWaitMs);
        for (;;) {
            if (rx.size() >= 24) {
                size_t length = 24 + (rx[2] | (rx[3] << 8));
                if (rx.size() >= length) {
                    if (fuzz::Tracing())
                        fprintf(stderr, "%s: request %s\n", kTarget, fuzz::Hex(rx.data(), length).c_str());
                    rx.erase(rx.begin(), rx.begin() + long(length));
                    return true;
                }
            }
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                               deadline - std::chrono::steady_clock::now()).count());
            if (fd < 0 || left <= 0)
                return false;
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                continue;
            uint8_t buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                rx.insert(rx.end(), buf, buf + n);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                Close();
        }
    }
};

/// The input's reply stream cut into frames.
std::vector<std::pair<const uint8_t*, size_t>> frames(const uint8_t* aData, size_t aSize)
{
    std::vector<std::pair<const uint8_t*, size_t>> out;
    size_t at = 0;
    while (at < aSize) {
        size_t length = aSize - at;
        if (length >= 24) {
            size_t declared = 24 + (aData[at + 2] | (aData[at + 3] << 8));
            if (declared < length)
                length = declared;
        }
        out.emplace_back(aData + at, length);
        at += length;
    }
    return out;
}

void sendAll(int aSocket, const uint8_t* aData, size_t aSize)
{
    size_t sent = 0;
    while (sent < aSize) {
        ssize_t n = send(aSocket, aData + sent, aSize - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            drain(aSocket);
            pollfd p = {aSocket, POLLOUT, 0};
            poll(&p, 1, 10);
            continue;
        }
        return;  // the client has closed: the rest is not wanted
    }
}

/// Waits until aTag's operation has finished, reading what the client sends.
int finish(int32_t aTag, int aSocket, const char* aWhat)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    for (;;) {
        int status = plc_tag_status(aTag);
        if (status != PLCTAG_STATUS_PENDING)
            return status;
        if (std::chrono::steady_clock::now() > deadline)
            fuzz::Fail(kTarget, std::string(aWhat) + " still pending after its reply stream ended");
        if (aSocket >= 0)
            drain(aSocket);
        // A connection the client makes after the stream ended is refused.
        int late = acceptClient(0);
        if (late >= 0)
            close(late);
        usleep(100);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 1)
        return 0;
    if (aSize > kMaxStream)
        return -1;
    fuzz::Quiet();
    if (s_listener < 0)
        listen();

    bool connected = aData[0] & 1;
    int count = ((aData[0] >> 1) & 7) + 1;
    std::string attributes = "protocol=ab-eip&gateway=127.0.0.1:" + std::to_string(s_port) +
                             "&path=1,0&plc=ControlLogix&elem_size=4&elem_count=" + std::to_string(count) +
                             "&name=Level&use_connected_msg=" + (connected ? "1" : "0");
    // Created without waiting: the read of its creation is on its way.
    int32_t tag = plc_tag_create(attributes.c_str(), 0);
    if (tag < 0)
        fuzz::Fail(kTarget, "the tag cannot be created: " + std::to_string(tag));
    int32_t other = -1;
    if (aData[0] & 0x10) {
        std::string other_attributes = attributes;
        other_attributes.replace(other_attributes.find("&name=Level"), 11, "&name=Other");
        other = plc_tag_create(other_attributes.c_str(), 0);
        if (other < 0)
            fuzz::Fail(kTarget, "the second tag cannot be created: " + std::to_string(other));
    }

    Peer peer;
    peer.fd = acceptClient(kPatienceMs);
    if (peer.fd < 0)
        fuzz::Fail(kTarget, "the client never connected");

    bool writing = false;
    int read_status = PLCTAG_STATUS_PENDING;
    int32_t value = 0;
    for (const auto& frame : frames(aData + 1, aSize - 1)) {
        bool asked = plc_tag_status(tag) == PLCTAG_STATUS_PENDING;
        if (asked || !writing)
            peer.NextRequest(kQuietMs);
        if (!writing && plc_tag_status(tag) != PLCTAG_STATUS_PENDING) {
            read_status = plc_tag_status(tag);
            value = plc_tag_get_int32(tag, 0);
            plc_tag_set_int32(tag, 0, 1234);
            plc_tag_write(tag, 0);
            if (other > 0 && plc_tag_status(other) != PLCTAG_STATUS_PENDING) {
                plc_tag_set_int32(other, 0, 5678);
                plc_tag_write(other, 0);
            }
            writing = true;
            peer.NextRequest(kQuietMs);
        }
        if (peer.fd < 0) {
            // The client gave the connection up; a pending request comes on a
            // new one, and without one nothing more is asked.
            if (plc_tag_status(tag) != PLCTAG_STATUS_PENDING)
                break;
            peer.fd = acceptClient(kQuietMs);
            if (peer.fd < 0)
                break;
            peer.NextRequest(kQuietMs);
        }
        sendAll(peer.fd, frame.first, frame.second);
    }
    if (peer.fd >= 0)
        shutdown(peer.fd, SHUT_WR);
    int status = finish(tag, peer.fd, writing ? "the write" : "the read");
    if (other > 0)
        finish(other, peer.fd, "the second tag's request");
    if (fuzz::Tracing())
        fprintf(stderr, "%s: read %d (value %d), write %d\n", kTarget, writing ? read_status : status, int(value),
                writing ? status : 1);

    auto t0 = std::chrono::steady_clock::now();
    plc_tag_destroy(tag);
    if (other > 0)
        plc_tag_destroy(other);
    plc_tag_shutdown();
    peer.Close();
    if (fuzz::Tracing())
        fprintf(stderr, "%s: shutdown took %d ms\n", kTarget,
                int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()));
    return 0;
}
