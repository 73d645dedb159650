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

#include <string.h>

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

const uint32_t kOtId = 0x11223344;  // the O->T id SetUpAnswer grants

inline bool IsConnected(const Bytes& aRequest)
{
    return Get16(aRequest, 0) == 0x70;
}

/// RegisterSession or a Forward Open.
inline bool IsSetup(const Bytes& aRequest)
{
    return Get16(aRequest, 0) == 0x65 || (Get16(aRequest, 0) == 0x6F && (aRequest[40] == 0x5B || aRequest[40] == 0x54));
}

/// The message-router request of a SendRRData or SendUnitData request; an
/// Unconnected Send is opened to the request it carries.
inline Bytes MrOf(const Bytes& aRequest)
{
    if (IsConnected(aRequest)) {
        return Bytes(aRequest.begin() + 46, aRequest.end());
    }
    if (aRequest[40] == 0x52) {
        return Bytes(aRequest.begin() + 50, aRequest.begin() + 50 + Get16(aRequest, 48));
    }
    return Bytes(aRequest.begin() + 40, aRequest.end());
}

/// Whether the request path of aMr names aName.
inline bool Names(const Bytes& aMr, const std::string& aName)
{
    return aMr.size() > 4 + aName.size() && aMr[2] == 0x91 && aMr[3] == aName.size() &&
           memcmp(aMr.data() + 4, aName.data(), aName.size()) == 0;
}

/// The reply aMr travels in, as the request came: connected with
/// address id aConnId, or unconnected.
inline Bytes Answer(const Bytes& aRequest, const Bytes& aMr, uint32_t aConnId)
{
    return IsConnected(aRequest) ? Connected(aRequest, aMr, aConnId) : Unconnected(aRequest, aMr);
}

/// A controller with one DINT (any name) that it reads and writes; the
/// replies pass through aShape (sender context, address item) first.
inline ScriptedPlc::Script DintServer(int32_t* aValue, std::function<void(Bytes*, bool aSetup)> aShape,
                               bool aToIdInReplies = true)
{
    return [=](const Bytes& r, int i, uint32_t to_id) {
        Bytes answer;
        if (IsSetup(r)) {
            answer = SetUpAnswer(r, i, to_id);
            aShape(&answer, true);
            return answer;
        }
        Bytes mr = MrOf(r);
        uint32_t id = aToIdInReplies ? to_id : kOtId;
        if (mr[0] == 0x4C) {
            Bytes reply = {0xCC, 0, 0, 0, 0xC4, 0};
            Put32(&reply, uint32_t(*aValue));
            answer = Answer(r, reply, id);
        }
        else if (mr[0] == 0x4E && mr[2] == 0x91) {
            // Read-Modify-Write: OR mask, then AND mask, of the given size.
            size_t at = 2 + 2 * mr[1];
            unsigned size = Get16(mr, at);
            uint64_t or_mask = 0, and_mask = 0;
            for (unsigned b = 0; b < size; ++b) {
                or_mask |= uint64_t(mr[at + 2 + b]) << (8 * b);
                and_mask |= uint64_t(mr[at + 2 + size + b]) << (8 * b);
            }
            *aValue = int32_t((uint32_t(*aValue) | uint32_t(or_mask)) & uint32_t(and_mask));
            answer = Answer(r, {0xCE, 0, 0, 0}, id);
        }
        else if (mr[0] == 0x4D) {
            size_t data = 2 + 2 * mr[1] + 4;
            *aValue = int32_t(Get32(mr, data));
            answer = Answer(r, {0xCD, 0, 0, 0}, id);
        }
        else {
            answer = Answer(r, {uint8_t(mr[0] | 0x80), 0, 0x08, 0}, id);
        }
        aShape(&answer, false);
        return answer;
    };
}

#endif  // TESTS_PLCTAG_SCRIPTED_PLC_H_
