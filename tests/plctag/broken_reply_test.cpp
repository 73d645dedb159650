// Replies that are cut short, too long or malformed, from a scripted PLC of
// the test's own: the client reports a failure within the timeout and
// never crashes or hangs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "libplctag.h"
#include "raw_eip.h"
#include "subnet.h"

namespace {

/// An encapsulation message answering aRequest (same sender context) with aBody.
Bytes Encap(const Bytes& aRequest, unsigned aCommand, const Bytes& aBody, uint32_t aSession = 7)
{
    return EncapMessage(aCommand, aSession, aBody, aRequest.data() + 12);
}

/// SendRRData with a null address and an unconnected data item aMr.
Bytes Unconnected(const Bytes& aRequest, const Bytes& aMr)
{
    return Encap(aRequest, 0x6F, UnconnectedBody(aMr));
}

/// SendUnitData answering a connected request with aMr (same sequence).
Bytes Connected(const Bytes& aRequest, const Bytes& aMr, uint32_t aToId)
{
    Bytes body = {0, 0, 0, 0, 0, 0, 2, 0, 0xA1, 0, 4, 0};
    Put32(&body, aToId);
    Put16(&body, 0xB1);
    Put16(&body, unsigned(aMr.size() + 2));
    Put16(&body, Get16(aRequest, 44));  // the request's sequence count
    body.insert(body.end(), aMr.begin(), aMr.end());
    return Encap(aRequest, 0x70, body);
}

/// A controller that answers each request with what its script returns: no
/// bytes close the connection, fewer than a header are sent and then the
/// connection is closed.
class ScriptedPlc {
public:
    using Script = std::function<Bytes(const Bytes& aRequest, int aIndex, uint32_t aToId)>;

    explicit ScriptedPlc(Script aScript) : script_(std::move(aScript))
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        listen(listener_, 4);
        socklen_t length = sizeof sa;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &length);
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedPlc()
    {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    int Port() const { return port_; }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p = {listener_, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) {
                continue;
            }
            int fd = accept(listener_, nullptr, nullptr);
            converse(fd);
            close(fd);
        }
    }
    void converse(int aFd)
    {
        Bytes pending;
        uint32_t to_id = 0;
        for (int index = 0; !stop_;) {
            pollfd p = {aFd, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) {
                continue;
            }
            uint8_t buffer[2048];
            ssize_t got = recv(aFd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return;
            }
            pending.insert(pending.end(), buffer, buffer + got);
            while (pending.size() >= 24 && pending.size() >= 24 + Get16(pending, 2)) {
                Bytes request(pending.begin(), pending.begin() + 24 + Get16(pending, 2));
                pending.erase(pending.begin(), pending.begin() + long(request.size()));
                if (Get16(request, 0) == 0x66) {
                    return;  // UnregisterSession
                }
                if (Get16(request, 0) == 0x6F && request.size() > 46 && (request[40] & 0x7F) == 0x5B) {
                    to_id = Get32(request, 40 + 6 + 6);  // T->O id of the Forward Open
                }
                Bytes answer = script_(request, index++, to_id);
                if (answer.empty()) {
                    return;
                }
                if (send(aFd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0 || answer.size() < 24) {
                    return;  // a cut message ends the conversation
                }
            }
        }
    }

    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

/// A well-behaved controller for the first two requests.
Bytes SetUpAnswer(const Bytes& aRequest, int aIndex, uint32_t aToId)
{
    if (aIndex == 0) {
        return Encap(aRequest, 0x65, {1, 0, 0, 0});
    }
    Bytes mr = {0x5B | 0x80, 0, 0, 0};
    Put32(&mr, 0x11223344);  // O->T id
    Put32(&mr, aToId);
    mr.insert(mr.end(), aRequest.begin() + 40 + 16, aRequest.begin() + 40 + 24);  // triad
    Put32(&mr, 1000000);
    Put32(&mr, 1000000);
    Put16(&mr, 0);
    return Unconnected(aRequest, mr);
}

TEST(BrokenReplies, AreFailuresWithinTheTimeout)
{
    struct Case {
        const char* what;
        ScriptedPlc::Script script;
    };
    auto atRead = [](std::function<Bytes(const Bytes&, uint32_t)> aRead) {
        return [aRead](const Bytes& aRequest, int aIndex, uint32_t aToId) {
            if (aIndex < 2) {
                return SetUpAnswer(aRequest, aIndex, aToId);
            }
            return Get16(aRequest, 0) == 0x70 ? aRead(aRequest, aToId) : Bytes();
        };
    };
    const Case cases[] = {
        {"register answered with another command",
         [](const Bytes& r, int, uint32_t) { return Encap(r, 0x6F, {1, 0, 0, 0}); }},
        {"register answered with a cut header",
         [](const Bytes& r, int, uint32_t) { return Bytes(r.begin(), r.begin() + 10); }},
        {"Forward Open answered with garbage",
         [](const Bytes& r, int i, uint32_t id) {
             return i == 0 ? SetUpAnswer(r, i, id) : Unconnected(r, {0xDB, 0, 0, 9, 1});
         }},
        {"length field beyond any buffer",
         atRead([](const Bytes& r, uint32_t) {
             Bytes b = Encap(r, 0x70, {});
             b[2] = 0xFF;
             b[3] = 0xFF;
             return b;
         })},
        {"item count without items", atRead([](const Bytes& r, uint32_t) {
             return Encap(r, 0x70, {0, 0, 0, 0, 0, 0, 2, 0});
         })},
        {"item longer than the message", atRead([](const Bytes& r, uint32_t id) {
             Bytes b = Connected(r, {0xCC, 0, 0, 0, 0xC4, 0, 1, 2, 3, 4}, id);
             b[24 + 6 + 2 + 8 + 2] = 0xF0;  // data item length
             return b;
         })},
        {"reply cut inside the status", atRead([](const Bytes& r, uint32_t id) { return Connected(r, {0xCC, 0}, id); })},
        {"DINT with two bytes", atRead([](const Bytes& r, uint32_t id) {
             return Connected(r, {0xCC, 0, 0, 0, 0xC4, 0, 1, 2}, id);
         })},
        {"type without data", atRead([](const Bytes& r, uint32_t id) { return Connected(r, {0xCC, 0, 0, 0, 0xC4, 0}, id); })},
        {"answer to another service", atRead([](const Bytes& r, uint32_t id) {
             return Connected(r, {0xCD, 0, 0, 0, 0xC4, 0, 1, 2, 3, 4}, id);
         })},
        {"additional status beyond the reply", atRead([](const Bytes& r, uint32_t id) {
             return Connected(r, {0xCC, 0, 0x01, 200, 1, 0}, id);
         })},
        {"connection closed instead of a reply", atRead([](const Bytes&, uint32_t) { return Bytes(); })},
    };
    for (const Case& c : cases) {
        ScriptedPlc plc(c.script);
        std::string attributes = "protocol=ab-eip&gateway=127.0.0.1:" + std::to_string(plc.Port()) +
                                 "&path=1,0&plc=ControlLogix&elem_size=1&name=Counter";
        long start = NowMSecs();
        int32_t tag = plc_tag_create(attributes.c_str(), 1500);
        long took = NowMSecs() - start;
        EXPECT_TRUE(tag == PLCTAG_ERR_BAD_REPLY || tag == PLCTAG_ERR_BAD_CONNECTION)
            << c.what << ": " << plc_tag_decode_error(tag);
        EXPECT_LT(took, 1400) << c.what << ": found out before the timeout";
        plc_tag_shutdown();
    }
}

TEST(BrokenReplies, ASoundReplyAfterTheScriptWorks)
{
    // The scripted controller itself is sound: a correct read reply is taken.
    ScriptedPlc plc([](const Bytes& r, int i, uint32_t id) {
        if (i < 2) {
            return SetUpAnswer(r, i, id);
        }
        return Get16(r, 0) == 0x70 ? Connected(r, {0xCC, 0, 0, 0, 0xC4, 0, 0x2A, 0, 0, 0}, id) : Bytes();
    });
    std::string attributes = "protocol=ab-eip&gateway=127.0.0.1:" + std::to_string(plc.Port()) +
                             "&path=1,0&plc=ControlLogix&elem_size=1&name=Counter";
    int32_t tag = plc_tag_create(attributes.c_str(), 1500);
    ASSERT_GT(tag, 0) << plc_tag_decode_error(tag);
    EXPECT_EQ(plc_tag_get_int32(tag, 0), 42);
    plc_tag_shutdown();
}

}  // namespace
