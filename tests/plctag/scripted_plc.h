#ifndef TESTS_PLCTAG_SCRIPTED_PLC_H_
#define TESTS_PLCTAG_SCRIPTED_PLC_H_

// A controller of the test's own on loopback that answers each request with
// what a script returns, for the server behaviour the simulator does not
// have: broken replies, other servers' habits, per-service statuses.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "raw_eip.h"

/// An encapsulation message answering aRequest (same sender context) with aBody.
inline Bytes Encap(const Bytes& aRequest, unsigned aCommand, const Bytes& aBody, uint32_t aSession = 7)
{
    return EncapMessage(aCommand, aSession, aBody, aRequest.data() + 12);
}

/// SendRRData with a null address and an unconnected data item aMr.
inline Bytes Unconnected(const Bytes& aRequest, const Bytes& aMr)
{
    return Encap(aRequest, 0x6F, UnconnectedBody(aMr));
}

/// SendUnitData answering a connected request with aMr (same sequence).
inline Bytes Connected(const Bytes& aRequest, const Bytes& aMr, uint32_t aToId)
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
    /// TCP connections accepted so far.
    int Connections() const { return connections_; }
    /// Every request received so far, in order.
    std::vector<Bytes> Requests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    /// The attribute string of aName on this controller.
    std::string Attributes(const std::string& aName, const std::string& aExtra = "") const
    {
        return "protocol=ab-eip&gateway=127.0.0.1:" + std::to_string(port_) +
               "&path=1,0&plc=ControlLogix&elem_size=1&name=" + aName + aExtra;
    }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p = {listener_, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) {
                continue;
            }
            int fd = accept(listener_, nullptr, nullptr);
            ++connections_;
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
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    requests_.push_back(request);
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
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<Bytes> requests_;
    std::thread thread_;
};

/// A well-behaved controller for the first two requests.
inline Bytes SetUpAnswer(const Bytes& aRequest, int aIndex, uint32_t aToId)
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

#endif  // TESTS_PLCTAG_SCRIPTED_PLC_H_
