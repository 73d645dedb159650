#ifndef TESTS_PLCTAG_SIM_CLIENT_H_
#define TESTS_PLCTAG_SIM_CLIENT_H_

// A client that speaks to the simulator byte by byte: it sends one
// encapsulation message at a time and waits for the whole reply.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "raw_eip.h"

class RawClient {
public:
    explicit RawClient(int aPort, const char* aAddress = "127.0.0.1")
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(uint16_t(aPort));
        inet_pton(AF_INET, aAddress, &sa.sin_addr);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    ~RawClient() { close(fd_); }
    bool connected() const { return connected_; }

    /// Sends aMessage and returns the reply (empty after 2 s of silence).
    Bytes Exchange(const Bytes& aMessage)
    {
        Send(aMessage);
        return Receive(2000);
    }

    void Send(const Bytes& aMessage) { send(fd_, aMessage.data(), aMessage.size(), MSG_NOSIGNAL); }

    /// The next whole encapsulation message (empty after aMSecs of silence).
    Bytes Receive(int aMSecs)
    {
        Bytes reply;
        while (reply.size() < 24 || reply.size() < 24 + Get16(reply, 2)) {
            pollfd p = {fd_, POLLIN, 0};
            uint8_t buffer[1024];
            ssize_t got;
            size_t want = reply.size() < 24 ? 24 - reply.size() : 24 + Get16(reply, 2) - reply.size();
            if (poll(&p, 1, aMSecs) != 1 || (got = recv(fd_, buffer, want < sizeof buffer ? want : sizeof buffer, 0)) <= 0) {
                return Bytes();
            }
            reply.insert(reply.end(), buffer, buffer + got);
        }
        return reply;
    }

    uint32_t Register(const uint8_t* aContext = nullptr)
    {
        Bytes reply = Exchange(EncapMessage(0x65, 0, {1, 0, 0, 0}, aContext));
        return reply.size() >= 28 && Get32(reply, 8) == 0 ? Get32(reply, 4) : 0;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

/// A message-router request: service, path, data.
inline Bytes Mr(uint8_t aService, const Bytes& aPath, const Bytes& aData = {})
{
    Bytes mr = {aService, uint8_t(aPath.size() / 2)};
    mr.insert(mr.end(), aPath.begin(), aPath.end());
    mr.insert(mr.end(), aData.begin(), aData.end());
    return mr;
}

const Bytes kCounter = {0x91, 7, 'C', 'o', 'u', 'n', 't', 'e', 'r', 0};
const Bytes kCm = {0x20, 0x06, 0x24, 0x01};
const Bytes kArr = {0x91, 3, 'A', 'r', 'r', 0};
const Bytes kBig = {0x91, 3, 'B', 'i', 'g', 0};
const Bytes kB = {0x91, 1, 'B', 0};
/// Bits[1]
const Bytes kBits1 = {0x91, 4, 'B', 'i', 't', 's', 0x28, 1};

/// Multiple Service Packet data: count, offsets, requests.
inline Bytes Packet(const std::vector<Bytes>& aRequests)
{
    Bytes data;
    Put16(&data, unsigned(aRequests.size()));
    unsigned at = unsigned(2 + 2 * aRequests.size());
    for (const Bytes& r : aRequests) {
        Put16(&data, at);
        at += unsigned(r.size());
    }
    for (const Bytes& r : aRequests) {
        data.insert(data.end(), r.begin(), r.end());
    }
    return data;
}

/// Unconnected Send with route aRoute around aInner.
inline Bytes Routed(const Bytes& aInner, const Bytes& aRoute)
{
    Bytes data = {0x0A, 0x0E};
    Put16(&data, unsigned(aInner.size()));
    data.insert(data.end(), aInner.begin(), aInner.end());
    if (aInner.size() & 1) {
        data.push_back(0);
    }
    data.push_back(uint8_t(aRoute.size() / 2));
    data.push_back(0);
    data.insert(data.end(), aRoute.begin(), aRoute.end());
    return Mr(0x52, kCm, data);
}

/// A Forward Open's service data with the given transport, size and path;
/// with aLarge that of a Large Forward Open (32-bit connection parameters).
inline Bytes ForwardOpenData(uint8_t aTransport, unsigned aSize, const Bytes& aPath, uint16_t aSerial,
                             bool aLarge = false)
{
    Bytes d = {0x0A, 0x0E};
    Put32(&d, 0);
    Put32(&d, 0x1234);
    Put16(&d, aSerial);
    Put16(&d, 60000);
    Put32(&d, 77);
    d.insert(d.end(), {2, 0, 0, 0});
    for (int direction = 0; direction < 2; ++direction) {
        Put32(&d, 1000000);
        if (aLarge) {
            Put32(&d, 0x42000000u | aSize);
        }
        else {
            Put16(&d, 0x4200 | aSize);
        }
    }
    d.push_back(aTransport);
    d.push_back(uint8_t(aPath.size() / 2));
    d.insert(d.end(), aPath.begin(), aPath.end());
    return d;
}

/// The connection path of a class-3 connection to the message router.
const Bytes kMessageRouterConnection = {1, 0, 0x20, 2, 0x24, 1};

/// Opens a class-3 connection of aSize bytes (a Large Forward Open with
/// aLarge); its O->T id, or 0 when refused.
inline uint32_t OpenConnection(RawClient* aClient, uint32_t aSession, unsigned aSize, bool aLarge, uint16_t aSerial)
{
    Bytes open = Mr(aLarge ? 0x5B : 0x54, kCm, ForwardOpenData(0xA3, aSize, kMessageRouterConnection, aSerial, aLarge));
    Bytes reply = aClient->Exchange(EncapMessage(0x6F, aSession, UnconnectedBody(open)));
    if (reply.size() < 40 + 4 + 8 || reply[42] != 0) {
        return 0;
    }
    return Get32(reply, 44);
}

/// Offset of the message-router reply in a SendRRData reply.
const size_t kUnconnectedReplyAt = 40;

/// The body of SendUnitData: connected address item aConnId, connected data
/// item with the sequence count and aMr.
inline Bytes ConnectedBody(uint32_t aConnId, uint16_t aSequence, const Bytes& aMr)
{
    Bytes body = {0, 0, 0, 0, 0, 0, 2, 0, 0xA1, 0, 4, 0};
    Put32(&body, aConnId);
    Put16(&body, 0xB1);
    Put16(&body, unsigned(aMr.size() + 2));
    Put16(&body, aSequence);
    body.insert(body.end(), aMr.begin(), aMr.end());
    return body;
}

/// Offsets in a SendUnitData reply: the connection id of the address item,
/// the sequence count and the message-router reply.
const size_t kConnectedIdAt = 36;
const size_t kConnectedSequenceAt = 44;
const size_t kConnectedReplyAt = 46;

/// One way of sending message-router requests to the simulator:
/// unconnected, unconnected through route 1,0, or over a class-3
/// connection.
class MrChannel {
public:
    enum Kind { kUnconnected, kRouted, kConnected };

    /// Registers a session; for kConnected opens a connection of aSize bytes
    /// (Large Forward Open with aLarge). ok() tells whether it worked.
    MrChannel(int aPort, Kind aKind, unsigned aSize = 0, bool aLarge = false) : client_(aPort), kind_(aKind)
    {
        session_ = client_.Register();
        if (session_ && kind_ == kConnected) {
            ot_id_ = OpenConnection(&client_, session_, aSize, aLarge, 99);
        }
    }
    bool ok() const { return session_ != 0 && (kind_ != kConnected || ot_id_ != 0); }

    /// The message-router reply to aMr (empty on no answer).
    Bytes Request(const Bytes& aMr)
    {
        Bytes reply;
        size_t at = kUnconnectedReplyAt;
        if (kind_ == kConnected) {
            reply = client_.Exchange(EncapMessage(0x70, session_, ConnectedBody(ot_id_, ++sequence_, aMr)));
            at = kConnectedReplyAt;
        }
        else {
            reply = client_.Exchange(EncapMessage(0x6F, session_, UnconnectedBody(kind_ == kRouted ? Routed(aMr, {1, 0}) : aMr)));
        }
        return reply.size() >= at + 4 ? Bytes(reply.begin() + long(at), reply.end()) : Bytes();
    }

private:
    RawClient client_;
    Kind kind_;
    uint32_t session_ = 0;
    uint32_t ot_id_ = 0;
    uint16_t sequence_ = 0;
};

/// The data of a message-router reply (after its status words).
inline Bytes ReplyData(const Bytes& aMr)
{
    size_t at = 4 + 2 * size_t(aMr.size() >= 4 ? aMr[3] : 0);
    return aMr.size() >= at ? Bytes(aMr.begin() + long(at), aMr.end()) : Bytes();
}

/// A symbolic segment for aName.
inline Bytes Symbol(const std::string& aName)
{
    Bytes path = {0x91, uint8_t(aName.size())};
    path.insert(path.end(), aName.begin(), aName.end());
    if (aName.size() & 1) {
        path.push_back(0);
    }
    return path;
}

#endif  // TESTS_PLCTAG_SIM_CLIENT_H_
