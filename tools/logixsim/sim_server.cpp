/*
 * Simulates a Logix controller on a TCP socket: it cuts the incoming stream into encapsulation
 * messages, answers the CIP requests inside them and sends each answer after a configurable delay.
 * Listen has to succeed before the first Serve, and the owner then calls Serve repeatedly, as one
 * call is a single poll round on the caller's thread. Session commands are settled in
 * handleMessage, while unconnected and connected requests arrive by different routes but meet in
 * serve, which enforces the reply size limit around tag access and object queries. Sessions, CIP
 * connections, unread bytes and queued replies belong to the TCP client they came from, so they
 * vanish with it. A dropped client merely gets the descriptor -1 and is erased at the end of the
 * round, because callers may still hold a pointer to it.
 */
#include "sim_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "cipconnmgrmsgs.h"
#include "ciptypes.h"
#include "ciplogixtag.h"
#include "cpf.h"
#include "encapheader.h"

namespace {

// These paths are compared byte for byte, so the same class and instance written with 16-bit
// segments does not match. Here 20 06 selects class 6 and 24 01 instance 1.
const uint8_t kConnectionManagerPath[] = {0x20, 0x06, 0x24, 0x01};
/// Route 1,0 (backplane, slot 0) to the message router.
const uint8_t kMessageRouterConnPath[] = {0x01, 0x00, 0x20, 0x02, 0x24, 0x01};
const uint8_t kRoute10[] = {0x01, 0x00};
const uint8_t kMessageRouterPath[] = {0x20, 0x02, 0x24, 0x01};
const uint8_t kReadTag = 0x4C;
const uint8_t kWriteTag = 0x4D;
const uint8_t kReadTagFragmented = 0x52;
const uint8_t kWriteTagFragmented = 0x53;
// General status 6 still carries data: the reply holds what fitted and the client asks for the
// rest.
const uint8_t kPartialTransfer = 0x06;
const size_t kMaxConnectionsPerClient = 32;
// Counts the encapsulation header too. A client announcing a longer message is dropped before the
// body is awaited, which bounds the receive buffer.
const size_t kMaxMessage = 8192;

const uint8_t kConnectionFailure = 0x01;
const uint8_t kPathDestinationUnknown = 0x05;
const uint8_t kServiceNotSupported = 0x08;
const uint8_t kNotEnoughData = 0x13;
const uint8_t kAttributeNotSupported = 0x14;
const uint8_t kTooMuchDataStatus = 0x15;
const uint8_t kReplyTooLarge = 0x11;
// This and the next constant are request service codes, unlike the values above them, which go
// into the general status byte of a reply.
const uint8_t kReadModifyWriteTag = 0x4E;
const uint8_t kGetInstanceAttributeList = 0x55;
/// Message-router bytes of an unconnected reply.
const int kUnconnectedReplyLimit = 504;

const int kIdentityClass = 0x01;
const int kProgramNameClass = 0x64;
const int kSymbolClass = 0x6B;

// The controller's identity, in ListIdentity and the Identity object.
const uint16_t kVendorId = 60000;
const uint8_t kDeviceType = 0x0E;  // programmable logic controller
const uint16_t kProductCode = 0x4C47;
const uint8_t kRevisionMajor = 32;
const uint8_t kRevisionMinor = 11;
const uint16_t kIdentityStatus = 0x0030;
const uint32_t kSerialNumber = 0x4C530001;
const char kProductName[] = "Logix Tag Simulator";
const char kProgramName[] = "LogixSim";

/// Writes a message-router reply.
void mrReply(std::vector<uint8_t>* aOut, uint8_t aService, uint8_t aGeneral, int aExtended = -1,
             const std::vector<uint8_t>* aData = nullptr)
{
    // Clearing first lets a caller replace a reply already built in the same vector, as serve
    // does. For the same reason aData must not be aOut.
    aOut->clear();
    // The top bit marks a reply: a request with service 0x4C is answered with 0xCC.
    aOut->push_back(uint8_t(aService | 0x80));
    aOut->push_back(0);
    aOut->push_back(aGeneral);
    // The extended status size counts 16-bit words, so the header is 4 bytes without one and 6
    // with one. An aExtended of 0 is still sent as a word; a negative value means none.
    aOut->push_back(aExtended >= 0 ? 1 : 0);
    if (aExtended >= 0) {
        aOut->push_back(uint8_t(aExtended));
        aOut->push_back(uint8_t(aExtended >> 8));
    }
    if (aData) {
        aOut->insert(aOut->end(), aData->begin(), aData->end());
    }
}

// aWords counts 16-bit words, as the path size byte of a request does. The sizes are compared
// first, so memcmp never reads past the shorter path.
bool samePath(const uint8_t* aPath, int aWords, const uint8_t* aExpected, size_t aSize)
{
    return size_t(aWords) * 2 == aSize && memcmp(aPath, aExpected, aSize) == 0;
}

/// Encapsulation frame with a CPF body around aData (SendRRData or SendUnitData).
std::vector<uint8_t> frame(EncapCmd aCommand, uint32_t aSession, const uint8_t* aContext, Cpf* aCpf)
{
    // The buffer must hold header and CPF together, since the one Serialize call below writes
    // both.
    Encapsulation header;
    header.SetCommand(aCommand);
    header.SetSessionHandle(aSession);
    header.SetSenderContext(aContext);
    header.SetPayload(aCpf);
    std::vector<uint8_t> out(size_t(header.SerializedCount(0) + aCpf->SerializedCount(0)));
    header.Serialize(BufWriter(out.data(), out.size()), 0);
    return out;
}

// Builds a frame whose body is raw bytes instead of a CPF, for session commands, identity and
// encapsulation errors. aBody may be null when aSize is 0.
std::vector<uint8_t> plainFrame(EncapCmd aCommand, uint32_t aSession, uint32_t aStatus, const uint8_t* aContext,
                                const uint8_t* aBody, size_t aSize)
{
    Encapsulation header;
    header.SetCommand(aCommand);
    header.SetSessionHandle(aSession);
    header.SetStatus(aStatus);
    header.SetSenderContext(aContext);
    // The body is not attached to the header as a payload, so its length has to be set by hand.
    header.SetPayloadLength(unsigned(aSize));
    std::vector<uint8_t> out(size_t(header.SerializedCount(0)) + aSize);
    BufWriter w(out.data(), out.size());
    // The returned count moves the writer past the header, so that the body lands behind it.
    w += size_t(header.Serialize(w, 0));
    w.append(aBody, aSize);
    return out;
}

/// The ListIdentity item of a controller.
std::vector<uint8_t> identityItem(uint32_t aAddress, int aPort)
{
    // Scratch space that is trimmed to the written size at the end. The present fields take 59
    // bytes; a longer product name must still fit.
    std::vector<uint8_t> item(128);
    BufWriter w(item.data(), item.size());
    w.put16(1);  // item count
    // Remembers where the item length goes, two bytes past the item type, because the length is
    // known only after the variable-length name is written.
    uint8_t* length_at = w.data() + 2;
    w.put16(kCpfIdListIdentityResponse).put16(0);
    const uint8_t* start = w.data();
    w.put16(kSupportedProtocolVersion);
    // The socket address is big-endian, unlike the little-endian fields around it. aAddress is
    // therefore expected in host order.
    w.put16BE(AF_INET).put16BE(uint16_t(aPort)).put32BE(aAddress).fill(8);
    w.put16(kVendorId).put16(kDeviceType).put16(kProductCode);
    w.put8(kRevisionMajor).put8(kRevisionMinor).put16(kIdentityStatus).put32(kSerialNumber);
    w.put_SHORT_STRING(kProductName, false);
    w.put8(3);  // state: operational
    // Counts from the protocol version onwards, leaving out the type and length fields: 2 + 16 for
    // the address + 14 for the ids + 20 for the name + 1 for the state = 53.
    unsigned length = unsigned(w.data() - start);
    length_at[0] = uint8_t(length);
    length_at[1] = uint8_t(length >> 8);
    item.resize(size_t(w.data() - item.data()));
    return item;
}

}  // namespace

// Connection ids are handed out by incrementing first, so a last_connection_id of 5 makes 6 the
// first id. Zero selects a random start, with one bit forced on so that the start is never 0. The
// tag store is not owned and must outlive the server.
SimServer::SimServer(const SimOptions& aOptions, TagStore* aTags)
    : options_(aOptions),
      tags_(aTags),
      next_conn_id_(aOptions.last_connection_id ? aOptions.last_connection_id : std::random_device{}() | 0x10000000u)
{
}

SimServer::~SimServer()
{
    // Serve has already erased the dropped clients when it returns, so those left here still own
    // an open descriptor.
    for (auto& client : clients_) {
        close(client->fd);
    }
    if (listener_ >= 0) {
        close(listener_);
    }
}

// Returns false with a reason in aWhy. If bind or listen fails, listener_ keeps its descriptor and
// the destructor closes it.
bool SimServer::Listen(std::string* aWhy)
{
    in_addr address;
    if (inet_pton(AF_INET, options_.address.c_str(), &address) != 1) {
        *aWhy = "'" + options_.address + "' is not an IPv4 address";
        return false;
    }
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a restarted simulator bind again while connections of the previous run linger in
    // TIME_WAIT.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(options_.port));
    sa.sin_addr = address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(listener_, 16) != 0) {
        *aWhy = std::string("cannot listen: ") + strerror(errno);
        return false;
    }
    // Reads the bound port back, so that with option port 0 port_ holds the one the kernel picked.
    // ListIdentity reports it.
    socklen_t length = sizeof sa;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &length);
    port_ = ntohs(sa.sin_port);
    return true;
}

// Waits at most aMaxWaitMs, less when a delayed reply falls due sooner. With no reply queued, a
// negative value goes to poll unchanged and waits without limit.
void SimServer::Serve(int aMaxWaitMs)
{
    Clock::time_point now = Clock::now();
    int wait_ms = aMaxWaitMs;
    for (auto& client : clients_) {
        // The front reply is enough to look at, since replies all get the same delay and so queue
        // in due order.
        if (!client->replies.empty()) {
            // The cast rounds down, so 1 is added to avoid waking just before the reply is due:
            // 2.7 ms becomes 2, then 3. An overdue reply gives a negative number, which the clamp
            // turns into 0.
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(client->replies.front().due - now).count();
            wait_ms = std::max(0, std::min(wait_ms, int(ms) + 1));
        }
    }
    std::vector<pollfd> fds;
    // The listener holds slot 0, so client i sits in slot i + 1; the receive loop below depends on
    // this shift.
    fds.push_back(pollfd{listener_, POLLIN, 0});
    for (auto& client : clients_) {
        fds.push_back(pollfd{client->fd, POLLIN, 0});
    }
    int ready = poll(fds.data(), nfds_t(fds.size()), wait_ms);
    if (ready > 0) {
        std::vector<Client*> polled;
        for (auto& client : clients_) {
            polled.push_back(client.get());
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            // Reacts to errors and hang-ups as well as data, because recv reports those and
            // receive then drops the client.
            if (fds[i].revents) {
                // Flushing replies for one client can drop another that is later in this list. Its
                // descriptor is then -1, recv fails and the second drop does nothing.
                receive(polled[i - 1]);
            }
        }
        // Accepting comes after the loop, as a new client has no slot in fds for this round.
        if (fds[0].revents & POLLIN) {
            accept_();
        }
    }
    // The clock is read again because poll may have slept since the first reading, and replies may
    // have become due meanwhile.
    now = Clock::now();
    flushDue(now);
    expireConnections(now);
    // Runs last, since receiving and flushing can both drop clients. Erasing shifts the next
    // client into place i, so i advances only when nothing was erased.
    for (size_t i = 0; i < clients_.size();) {
        if (clients_[i]->fd < 0) {
            clients_.erase(clients_.begin() + long(i));
        }
        else {
            ++i;
        }
    }
}

void SimServer::accept_()
{
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept, for example when the peer has already gone, is ignored; a connection still
    // pending wakes the next poll.
    if (fd < 0) {
        return;
    }
    int one = 1;
    // Sends small replies at once instead of letting Nagle's algorithm hold them back, which would
    // blur the configured delay.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto client = std::make_unique<Client>();
    client->fd = fd;
    clients_.push_back(std::move(client));
    ++counts_.tcp_connections;
}

// May be called repeatedly for the same client. The object stays in clients_, so loops and
// references further up the call stack remain valid; queued replies and connections go when Serve
// erases it.
void SimServer::drop(Client* aClient)
{
    if (aClient->fd >= 0) {
        close(aClient->fd);
        aClient->fd = -1;
    }
}

// Reads once per call, up to 4096 bytes. Whatever remains in the socket makes the next poll return
// at once.
void SimServer::receive(Client* aClient)
{
    uint8_t buffer[4096];
    ssize_t got = recv(aClient->fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got <= 0) {
        // Zero bytes means the peer closed its side. EAGAIN and EINTR only mean there is nothing
        // to read yet, so the client is kept.
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            drop(aClient);
        }
        return;
    }
    aClient->rx.insert(aClient->rx.end(), buffer, buffer + got);
    size_t start = 0;
    // One read may bring several messages or part of one. The descriptor is tested each time
    // because handling a message can drop the client.
    while (aClient->fd >= 0 && aClient->rx.size() - start >= size_t(ENCAPSULATION_HEADER_LENGTH)) {
        // Bytes 2 and 3 hold the body length, low byte first. A RegisterSession with 04 00 there
        // is 24 + 4 = 28 bytes long.
        size_t length = ENCAPSULATION_HEADER_LENGTH + (aClient->rx[start + 2] | (aClient->rx[start + 3] << 8));
        if (length > kMaxMessage) {
            drop(aClient);
            return;
        }
        if (aClient->rx.size() - start < length) {
            break;
        }
        // Passes a pointer into rx, so nothing called from here may add to or erase from rx.
        // Consumed bytes are therefore removed once, after the loop.
        handleMessage(aClient, aClient->rx.data() + start, int(length));
        start += length;
    }
    if (aClient->fd >= 0) {
        aClient->rx.erase(aClient->rx.begin(), aClient->rx.begin() + long(start));
    }
}

// Queues the reply instead of sending it directly, so that order is kept. Without a delay the
// queue is flushed before returning.
void SimServer::reply(Client* aClient, std::vector<uint8_t> aBytes)
{
    Delayed d{Clock::now() + std::chrono::milliseconds(options_.delay_ms), std::move(aBytes)};
    aClient->replies.push_back(std::move(d));
    if (options_.delay_ms == 0) {
        flushDue(Clock::now());
    }
}

void SimServer::flushDue(Clock::time_point aNow)
{
    for (auto& client : clients_) {
        // Sending stops at the first reply not yet due, so a later one cannot overtake it.
        while (client->fd >= 0 && !client->replies.empty() && client->replies.front().due <= aNow) {
            const std::vector<uint8_t>& bytes = client->replies.front().bytes;
            size_t sent = 0;
            while (sent < bytes.size()) {
                // A peer that has closed its end makes send fail instead of raising SIGPIPE, which
                // would end the process. A short send is continued by the loop.
                ssize_t n = send(client->fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    drop(client.get());
                    break;
                }
                sent += size_t(n);
            }
            // Still valid after a drop, since drop leaves the queue alone. The outer condition
            // then ends on the closed descriptor.
            client->replies.pop_front();
        }
    }
}

// Removes connections idle for longer than their timeout without telling the client. Later
// messages on such a connection get no answer, and a Forward Close reports it as not found.
void SimServer::expireConnections(Clock::time_point aNow)
{
    for (auto& client : clients_) {
        auto& list = client->connections;
        for (size_t i = 0; i < list.size();) {
            auto idle = std::chrono::duration_cast<std::chrono::microseconds>(aNow - list[i].last_seen).count();
            if (uint64_t(idle) > list[i].timeout_usecs) {
                list.erase(list.begin() + long(i));
            }
            else {
                ++i;
            }
        }
    }
}

// Takes one whole message, header included. Requests are counted before anything is checked, so
// no-operations and malformed requests count too.
void SimServer::handleMessage(Client* aClient, const uint8_t* aMsg, int aLength)
{
    ++aClient->requests;
    ++counts_.requests;
    // With close_after 3, three requests are handled and the fourth closes the socket. Zero closes
    // on the first; a negative value turns this off.
    if (options_.close_after >= 0 && aClient->requests > options_.close_after) {
        drop(aClient);
        return;
    }
    // A muted client keeps its socket open but its requests have no effect. They do not refresh
    // its connections either, so those time out.
    if (options_.mute_after >= 0 && aClient->requests > options_.mute_after) {
        return;
    }

    Encapsulation header;
    header.DeserializeEncap(BufReader(aMsg, size_t(aLength)));
    const uint8_t* context = header.SenderContext();
    // Some controllers answer session and unconnected requests with a zero
    // sender context, whatever the request carried.
    static const uint8_t kZeroContext[8] = {};
    const uint8_t* setup_context = options_.zero_context ? kZeroContext : context;
    const uint8_t* body = aMsg + ENCAPSULATION_HEADER_LENGTH;
    int body_size = aLength - ENCAPSULATION_HEADER_LENGTH;

    switch (header.Command()) {
    case kEncapCmdNoOperation:
        return;
    case kEncapCmdRegisterSession: {
        uint32_t status = 0;
        uint32_t handle = 0;
        // The body is a version and an options word, of which the version alone is checked. On
        // refusal the handle stays 0 and the body is echoed back.
        if (body_size != 4 || (body[0] | (body[1] << 8)) != int(kSupportedProtocolVersion)) {
            status = kEncapErrorUnsupportedProtocol;
        }
        else if (aClient->session != 0) {
            status = kEncapErrorInvalidOrUnsupportedCommand;
        }
        else {
            // A TCP connection holds one session, and 0 in aClient->session means none. A second
            // registration is refused above without disturbing the first.
            handle = aClient->session = ++next_session_;
            ++counts_.sessions;
        }
        reply(aClient, plainFrame(kEncapCmdRegisterSession, handle, status, setup_context, body, size_t(body_size)));
        return;
    }
    case kEncapCmdUnregisterSession:
        // This command has no reply; closing the socket is the answer, and the connections opened
        // through it end as well.
        drop(aClient);
        return;
    case kEncapCmdListIdentity: {
        // Needs no session. inet_addr yields network order, which is turned to host order here
        // because identityItem writes it big-endian itself.
        std::vector<uint8_t> item = identityItem(ntohl(inet_addr(options_.address.c_str())), port_);
        reply(aClient, plainFrame(kEncapCmdListIdentity, 0, 0, context, item.data(), item.size()));
        return;
    }
    case kEncapCmdSendRRData:
    case kEncapCmdSendUnitData:
        break;
    default:
        reply(aClient, plainFrame(header.Command(), header.SessionHandle(), kEncapErrorInvalidOrUnsupportedCommand,
                                  context, nullptr, 0));
        return;
    }

    if (header.Command() == kEncapCmdSendRRData) {
        context = setup_context;
    }
    // The handle must be the one given to this TCP client; another client's valid handle is
    // refused. The error echoes the handle that was received.
    if (aClient->session == 0 || header.SessionHandle() != aClient->session) {
        reply(aClient, plainFrame(header.Command(), header.SessionHandle(), kEncapErrorInvalidSessionHandle,
                                  context, nullptr, 0));
        return;
    }
    Cpf request(SockAddr(), 0);
    // The CPF starts after the interface handle and timeout that follow the encapsulation header,
    // so a message must reach that far before it is parsed.
    if (aLength < ENCAPSULATION_DATA_HEADER_LENGTH ||
        request.DeserializeCpf(BufReader(aMsg + ENCAPSULATION_DATA_HEADER_LENGTH,
                                         size_t(aLength - ENCAPSULATION_DATA_HEADER_LENGTH))) <= 0 ||
        !request.HasData()) {
        reply(aClient, plainFrame(header.Command(), aClient->session, kEncapErrorIncorrectData, context, nullptr, 0));
        return;
    }
    std::vector<uint8_t> answer;
    ByteBuf data = request.DataRange();

    if (header.Command() == kEncapCmdSendRRData) {
        if (request.DataType() != kCpfIdUnconnectedDataItem) {
            reply(aClient, plainFrame(header.Command(), aClient->session, kEncapErrorIncorrectData, context, nullptr, 0));
            return;
        }
        unconnected(aClient, data.data(), int(data.size()), &answer);
        // Built from the pointer and size of answer, so answer must be complete here and stay
        // unchanged until the frame is made.
        ByteSerializer payload(ByteBuf(answer.data(), answer.size()));
        Cpf out(kCpfIdNullAddress, kCpfIdUnconnectedDataItem, &payload);
        reply(aClient, frame(kEncapCmdSendRRData, aClient->session, context, &out));
        return;
    }

    // Connected: the connection is found by the id it was given.
    Connection* connection = nullptr;
    // Searches this client's connections alone, so an id opened over another TCP connection is not
    // found here.
    for (Connection& c : aClient->connections) {
        if (request.AddrType() == kCpfIdConnectedAddress && c.ot_id == request.AddrConnId()) {
            connection = &c;
        }
    }
    if (!connection || request.DataType() != kCpfIdConnectedDataItem || data.size() < 2) {
        return;  // a controller drops what belongs to no connection of it
    }
    // Connected traffic is what keeps a connection alive; unconnected requests do not touch this
    // time.
    connection->last_seen = Clock::now();
    // The first two data bytes are the sequence count. The reply echoes it so that the client can
    // pair it with its request, and serve gets what follows.
    uint16_t sequence = uint16_t(data.data()[0] | (data.data()[1] << 8));
    serve(data.data() + 2, int(data.size()) - 2, connection->reply_limit, &answer);
    ByteSerializer payload(ByteBuf(answer.data(), answer.size()));
    // A reply normally carries the id the client chose for its own direction. The option sends the
    // id this server assigned instead.
    uint32_t reply_id = options_.reply_with_ot_id ? connection->ot_id : connection->to_id;
    Cpf out(AddressItem(kCpfIdConnectedAddress, reply_id, sequence), kCpfIdConnectedDataItem);
    out.SetPayload(&payload);
    reply(aClient, frame(kEncapCmdSendUnitData, aClient->session, context, &out));
}

// Handles a message-router request: service, path size in words, path, then data. Connection
// Manager requests are dealt with here and the rest goes to serve.
void SimServer::unconnected(Client* aClient, const uint8_t* aMr, int aSize, std::vector<uint8_t>* aOut)
{
    // Checks the size in two steps, as aMr[1] may be read only when two bytes exist. A path of 2
    // words needs at least 2 + 4 = 6 bytes.
    if (aSize < 2 || aSize < 2 + aMr[1] * 2) {
        mrReply(aOut, aSize ? aMr[0] : 0, kNotEnoughData);
        return;
    }
    uint8_t service = aMr[0];
    int words = aMr[1];
    const uint8_t* data = aMr + 2 + words * 2;
    int data_size = aSize - 2 - words * 2;
    // The path decides before the service, because codes repeat between classes: 0x52 is
    // Unconnected Send on the Connection Manager but Read Tag Fragmented on a tag.
    if (!samePath(aMr + 2, words, kConnectionManagerPath, sizeof kConnectionManagerPath)) {
        serve(aMr, aSize, kUnconnectedReplyLimit, aOut);
        return;
    }
    switch (service) {
    case kForwardOpen:
    case kLargeForwardOpen:
        forwardOpen(aClient, service, data, data_size, aOut);
        return;
    case kForwardClose:
        forwardClose(aClient, data, data_size, aOut);
        return;
    case kUnconnectedSend: {
        UnconnectedSend envelope;
        if (DeserializeUnconnectedSend(BufReader(data, size_t(data_size)), &envelope) < 0) {
            mrReply(aOut, service, kNotEnoughData);
            return;
        }
        // Route 1,0 is the one accepted, so a client addressing another slot gets an error instead
        // of this controller's tags.
        if (!samePath(envelope.route, envelope.route_words, kRoute10, sizeof kRoute10)) {
            mrReply(aOut, service, kConnectionFailure, 0x0312);  // no such link address
            return;
        }
        // The controller answers the embedded request itself.
        serve(envelope.message.data(), int(envelope.message.size()), kUnconnectedReplyLimit, aOut);
        return;
    }
    default:
        mrReply(aOut, service, kServiceNotSupported);
        return;
    }
}

void SimServer::serve(const uint8_t* aMr, int aSize, int aLimit, std::vector<uint8_t>* aOut)
{
    tagService(aMr, aSize, aLimit, aOut);
    // tagService has left a reply of at least 4 bytes, so its first byte can be read. Masking it
    // recovers the request service, to which mrReply adds the reply bit again. The replacement is
    // a bare 4-byte header.
    if (int(aOut->size()) > aLimit) {
        // What does not fit the reply buffer is not sent at all.
        mrReply(aOut, (*aOut)[0] & 0x7F, kReplyTooLarge);
    }
}

void SimServer::tagService(const uint8_t* aMr, int aSize, int aLimit, std::vector<uint8_t>* aOut)
{
    // Repeats the size check because requests from connected messages, Unconnected Send and
    // multiple service packets come here unchecked.
    if (aSize < 2 || aSize < 2 + aMr[1] * 2) {
        mrReply(aOut, aSize ? aMr[0] : 0, kNotEnoughData);
        return;
    }
    uint8_t service = aMr[0];
    int words = aMr[1];
    const uint8_t* data = aMr + 2 + words * 2;
    int data_size = aSize - 2 - words * 2;
    if (service == kMultipleServicePacket && samePath(aMr + 2, words, kMessageRouterPath, sizeof kMessageRouterPath)) {
        multipleServices(data, data_size, aLimit, aOut);
        return;
    }
    LogixTagRef ref;
    // A path that does not decode as a tag is tried as a class and instance path instead of being
    // refused here.
    if (!DecodeLogixTagPath(BufReader(aMr + 2, size_t(words) * 2), &ref)) {
        objects(service, aMr + 2, words, data, data_size, aLimit, aOut);
        return;
    }
    CipOutcome outcome;
    std::vector<uint8_t> values;
    switch (service) {
    // With a limit of 504, the 4-byte header and 2-byte type code leave 504 - 6 = 498 bytes for
    // values.
    case kReadTag:
    case kReadTagFragmented:
        // The reply's header and the type code come before the values.
        outcome = tags_->Read(ref, data, data_size, service == kReadTagFragmented, aLimit - 6, &values);
        break;
    case kWriteTag:
    case kWriteTagFragmented:
        outcome = tags_->Write(ref, data, data_size, service == kWriteTagFragmented);
        break;
    case kReadModifyWriteTag:
        outcome = tags_->ReadModifyWrite(ref, data, data_size);
        break;
    default:
        mrReply(aOut, service, kServiceNotSupported);
        return;
    }
    // Values are dropped for any other status, so an error reply holds its status alone.
    bool has_data = outcome.general == 0 || outcome.general == kPartialTransfer;
    mrReply(aOut, service, outcome.general, outcome.has_extended ? outcome.extended : -1,
            has_data ? &values : nullptr);
}

void SimServer::multipleServices(const uint8_t* aData, int aSize, int aLimit, std::vector<uint8_t>* aOut)
{
    // Count, then an offset per request from the start of the count.
    int count = aSize >= 2 ? aData[0] | (aData[1] << 8) : -1;
    if (count < 0 || aSize < 2 + 2 * count) {
        mrReply(aOut, kMultipleServicePacket, kNotEnoughData);
        return;
    }
    // Every reply needs its offset and at least a status; a packet whose
    // replies could not even say that is refused as a whole.
    const int kStatusOnly = 4;
    // With a limit of 504, 83 requests just pass, as 4 + 2 + 83 * 6 = 504, while 84 would need
    // 510. This check also keeps the room worked out for each reply from falling below a bare
    // status.
    if (4 + 2 + count * (2 + kStatusOnly) > aLimit) {
        mrReply(aOut, kMultipleServicePacket, kReplyTooLarge);
        return;
    }
    // Reserves the count and offset table up front, so that each reply can be appended and its
    // offset filled in afterwards.
    std::vector<uint8_t> body(size_t(2 + 2 * count));
    body[0] = uint8_t(count);
    body[1] = uint8_t(count >> 8);
    bool failed = false;
    for (int i = 0; i < count; ++i) {
        int from = aData[2 + 2 * i] | (aData[3 + 2 * i] << 8);
        // Requests carry no length: each ends where the next begins, and the last at the end of
        // the packet. Offsets 6 and 14 make the first request bytes 6 to 13.
        int to = i + 1 < count ? aData[4 + 2 * i] | (aData[5 + 2 * i] << 8) : aSize;
        // This reply may take what is left less a status for each later one:
        // a read is cut to the whole elements that fit (partial transfer),
        // anything else that does not fit answers "reply data too large".
        int room = aLimit - 4 - int(body.size()) - kStatusOnly * (count - i - 1);
        // For two requests under a limit of 504, the table takes 6 bytes, so the first may use 504
        // - 4 - 6 - 4 = 490. If it uses 20, the second may use 504 - 4 - 26 = 474.
        std::vector<uint8_t> answer;
        // Rejects an offset that points into the table, past the end or not before the next one.
        // The other requests are still served.
        if (from < 2 + 2 * count || to > aSize || from >= to) {
            mrReply(&answer, 0, kNotEnoughData);
        }
        else {
            // A packet nested in this one recurses through tagService with a smaller size, so the
            // recursion ends.
            serve(aData + from, to - from, room, &answer);
        }
        // Byte 2 is the general status. A partial transfer is non-zero too, so one cut read also
        // marks the packet as failed.
        failed = failed || answer[2] != 0;
        // Reply offsets count from the start of body, just as the request offsets count from the
        // request count.
        size_t at = body.size();
        body[size_t(2 + 2 * i)] = uint8_t(at);
        body[size_t(3 + 2 * i)] = uint8_t(at >> 8);
        body.insert(body.end(), answer.begin(), answer.end());
    }
    // A packet with a failed request answers "embedded service error".
    mrReply(aOut, kMultipleServicePacket, failed ? 0x1E : 0, -1, &body);
}

namespace {

/// A logical path: class, instance and attribute (-1 where absent), 8- or
/// 16-bit segments in that order.
struct LogicalPath {
    int class_id = -1;
    int instance = -1;
    int attribute = -1;
};

bool parseLogical(const uint8_t* aPath, int aWords, LogicalPath* aOut)
{
    int size = aWords * 2;
    int at = 0;
    int* fields[] = {&aOut->class_id, &aOut->instance, &aOut->attribute};
    const uint8_t kinds[] = {0x20, 0x24, 0x30};
    // Each kind of segment is tried once, in order, and a kind that is absent leaves at unchanged.
    // The bytes 20 6B 25 00 2C 01 give class 0x6B and instance 0x012C = 300, with the attribute
    // still -1.
    for (int f = 0; f < 3 && at < size; ++f) {
        if (aPath[at] == kinds[f] && at + 2 <= size) {
            *fields[f] = aPath[at + 1];
            at += 2;
        }
        else if (aPath[at] == (kinds[f] | 1) && at + 4 <= size && aPath[at + 1] == 0) {
            *fields[f] = aPath[at + 2] | (aPath[at + 3] << 8);
            at += 4;
        }
    }
    // Unknown, repeated or misordered segments leave bytes unread and fail here. Fields may be
    // partly filled in that case, so the caller must not use them.
    return at == size && aOut->class_id >= 0;
}

void putString(std::vector<uint8_t>* aOut, const std::string& aText)
{
    aOut->push_back(uint8_t(aText.size()));
    aOut->push_back(uint8_t(aText.size() >> 8));
    aOut->insert(aOut->end(), aText.begin(), aText.end());
}

void put32(std::vector<uint8_t>* aOut, uint32_t aValue)
{
    // Low byte first: the serial number 0x4C530001 becomes 01 00 53 4C.
    for (int i = 0; i < 4; ++i) {
        aOut->push_back(uint8_t(aValue >> (8 * i)));
    }
}

/// The Identity object's attributes 1 to 7 (Get_Attribute_All holds them
/// all, in order).
std::vector<uint8_t> identityAttribute(int aAttribute)
{
    switch (aAttribute) {
    case 1:
        return {uint8_t(kVendorId), uint8_t(kVendorId >> 8)};
    case 2:
        // The attribute is 16 bits wide though the constant has 8, hence the zero high byte.
        return {kDeviceType, 0};
    case 3:
        return {uint8_t(kProductCode), uint8_t(kProductCode >> 8)};
    case 4:
        return {kRevisionMajor, kRevisionMinor};
    case 5:
        return {uint8_t(kIdentityStatus), uint8_t(kIdentityStatus >> 8)};
    case 6: {
        std::vector<uint8_t> serial;
        put32(&serial, kSerialNumber);
        return serial;
    }
    case 7: {
        // This string has a one-byte length, unlike the two-byte length that putString writes.
        std::vector<uint8_t> name = {uint8_t(strlen(kProductName))};
        name.insert(name.end(), kProductName, kProductName + strlen(kProductName));
        return name;
    }
    default:
        return {};
    }
}

}  // namespace

void SimServer::objects(uint8_t aService, const uint8_t* aPath, int aWords, const uint8_t* aData, int aSize,
                        int aLimit, std::vector<uint8_t>* aOut)
{
    LogicalPath path;
    // The 0 is an extended status that is really sent, so these refusals are 6 bytes long and not
    // 4.
    if (!parseLogical(aPath, aWords, &path)) {
        mrReply(aOut, aService, kPathDestinationUnknown, 0);
        return;
    }
    if (path.class_id == kIdentityClass && path.instance == 1) {
        // Get_Attribute_All and Get_Attribute_Single of attributes 1 to 7.
        std::vector<uint8_t> value;
        // Get_Attribute_All must not name an attribute. The replies for 1 to 7 are joined without
        // separators, so their order and widths are part of the format.
        if (aService == kGetAttributeAll && path.attribute < 0) {
            for (int a = 1; a <= 7; ++a) {
                std::vector<uint8_t> part = identityAttribute(a);
                value.insert(value.end(), part.begin(), part.end());
            }
        }
        else if (aService == kGetAttributeSingle && path.attribute >= 1 && path.attribute <= 7) {
            value = identityAttribute(path.attribute);
        }
        else if (aService == kGetAttributeAll || aService == kGetAttributeSingle) {
            // The service is known but the path does not suit it: an attribute given for the whole
            // object, or one missing or outside 1 to 7 for a single read.
            mrReply(aOut, aService, kPathDestinationUnknown, 0);
            return;
        }
        else {
            mrReply(aOut, aService, kServiceNotSupported);
            return;
        }
        mrReply(aOut, aService, 0, -1, &value);
        return;
    }
    if (path.class_id == kProgramNameClass && path.instance == 1 && path.attribute < 0) {
        // The controller's program name: a STRING of 16-bit length.
        if (aService != kGetAttributeAll) {
            mrReply(aOut, aService, kServiceNotSupported);
            return;
        }
        std::vector<uint8_t> value;
        putString(&value, kProgramName);
        mrReply(aOut, aService, 0, -1, &value);
        return;
    }
    // The instance is where listing starts and need not exist; 0 and 1 both begin with the first
    // tag.
    if (path.class_id == kSymbolClass && path.instance >= 0 && path.attribute < 0) {
        if (aService != kGetInstanceAttributeList) {
            mrReply(aOut, aService, kServiceNotSupported);
            return;
        }
        symbolList(uint32_t(path.instance), aData, aSize, aLimit, aOut);
        return;
    }
    mrReply(aOut, aService, kPathDestinationUnknown, 0);
}

// Lists tags from instance aFirst on, as many whole entries as fit in aLimit. The client repeats
// the request from the instance after the last one received until the status is no longer partial
// transfer.
void SimServer::symbolList(uint32_t aFirst, const uint8_t* aData, int aSize, int aLimit, std::vector<uint8_t>* aOut)
{
    // Attribute count, then the attribute ids; each listed symbol is its
    // instance id and those attributes in the order asked.
    int count = aSize >= 2 ? aData[0] | (aData[1] << 8) : -1;
    if (count < 1 || aSize < 2 + 2 * count) {
        mrReply(aOut, kGetInstanceAttributeList, kNotEnoughData);
        return;
    }
    if (aSize > 2 + 2 * count) {
        mrReply(aOut, kGetInstanceAttributeList, kTooMuchDataStatus);
        return;
    }
    std::vector<int> attributes;
    for (int i = 0; i < count; ++i) {
        int id = aData[2 + 2 * i] | (aData[3 + 2 * i] << 8);
        // One unsupported id refuses the whole request, since a skipped attribute would shift the
        // later fields of each entry. The switch below has to handle every id let through here.
        if (id < 1 || id > 10 || id == 4 || id == 9) {
            mrReply(aOut, kGetInstanceAttributeList, kAttributeNotSupported);
            return;
        }
        attributes.push_back(id);
    }
    std::vector<uint8_t> body;
    uint8_t status = 0;
    const std::vector<SimTag>& tags = tags_->Tags();
    for (size_t t = 0; t < tags.size(); ++t) {
        // Instance ids are positions in the store plus one, so a listing spread over several
        // requests relies on the tag order staying the same.
        uint32_t instance = uint32_t(t) + 1;
        if (instance < aFirst) {
            continue;
        }
        const SimTag& tag = tags[t];
        // A tag with one element is reported as a scalar, with no dimension bit and zero
        // dimensions.
        bool array = tag.count > 1;
        std::vector<uint8_t> entry;
        put32(&entry, instance);
        for (int id : attributes) {
            switch (id) {
            case 1:  // symbol name
                putString(&entry, tag.name);
                break;
            case 2: {  // symbol type: atomic type, array dimensions in bits 13-14
                // One dimension sets bit 13 alone: a DINT array of type 0xC4 becomes 0x20C4.
                unsigned type = tag.type | (array ? 1u << 13 : 0u);
                entry.push_back(uint8_t(type));
                entry.push_back(uint8_t(type >> 8));
                break;
            }
            case 3:  // symbol address
                // Addresses are made up from the instance id, which makes them distinct and
                // repeatable: instance 3 gives 0x00100300.
                put32(&entry, 0x00100000u + instance * 0x100u);
                break;
            case 5:  // symbol object address
                put32(&entry, 0x00200000u + instance * 0x100u);
                break;
            case 6:  // software control
                put32(&entry, 0);
                break;
            case 7:  // element size
                entry.push_back(uint8_t(tag.ElemSize()));
                entry.push_back(0);
                break;
            case 8:  // array dimensions
                // Three dimension sizes are always written, with the unused ones as 0, so that the
                // entry keeps its layout for scalars and arrays alike.
                put32(&entry, array ? uint32_t(tag.count) : 0);
                put32(&entry, 0);
                put32(&entry, 0);
                break;
            case 10:  // external access: read/write
                entry.push_back(0);
                break;
            }
        }
        // The 4 is the reply header. An entry is added whole or not at all, since the client could
        // not resume in the middle of one.
        if (4 + int(body.size() + entry.size()) > aLimit) {
            status = kPartialTransfer;  // the client asks on from the next instance
            break;
        }
        body.insert(body.end(), entry.begin(), entry.end());
    }
    // Not even the first entry fits. An empty partial reply would make the client ask for the same
    // instance forever, so the request fails instead.
    if (status == kPartialTransfer && body.empty()) {
        mrReply(aOut, kGetInstanceAttributeList, kReplyTooLarge);
        return;
    }
    // A start beyond the last tag comes here with an empty body and status 0, which ends the
    // client's listing.
    mrReply(aOut, kGetInstanceAttributeList, status, -1, &body);
}

// Nothing is stored until every check has passed, so a refused open leaves the client's
// connections as they were.
void SimServer::forwardOpen(Client* aClient, uint8_t aService, const uint8_t* aData, int aSize,
                            std::vector<uint8_t>* aOut)
{
    bool large = aService == kLargeForwardOpen;
    if (!options_.connected || (large && !options_.large_forward_open)) {
        mrReply(aOut, aService, kServiceNotSupported);
        return;
    }
    ForwardOpenRequest request;
    if (DeserializeForwardOpenRequest(BufReader(aData, size_t(aSize)), large, &request) < 0) {
        mrReply(aOut, aService, kNotEnoughData);
        return;
    }
    // The transport class is in the low four bits; the higher bits are ignored.
    if ((request.transport & 0x0F) != 3) {
        mrReply(aOut, aService, kConnectionFailure, 0x0103);  // transport class not supported
        return;
    }
    if (!samePath(request.path, request.path_words, kMessageRouterConnPath, sizeof kMessageRouterConnPath)) {
        mrReply(aOut, aService, kConnectionFailure, 0x0315);  // invalid segment in connection path
        return;
    }
    unsigned limit = large ? 4002 : 511;
    if (ConnectionSizeOf(request.ot_params, large) > limit || ConnectionSizeOf(request.to_params, large) > limit) {
        mrReply(aOut, aService, kConnectionFailure, 0x0109);  // invalid connection size
        return;
    }
    // Serial, vendor and originator serial together identify a connection, and forwardClose
    // searches by the same three. A duplicate would leave it unclear which to close.
    for (const Connection& c : aClient->connections) {
        if (c.serial == request.connection_serial && c.vendor == request.vendor_id &&
            c.originator_serial == request.originator_serial) {
            mrReply(aOut, aService, kConnectionFailure, 0x0100);  // connection in use
            return;
        }
    }
    if (aClient->connections.size() >= kMaxConnectionsPerClient) {
        mrReply(aOut, aService, kConnectionFailure, 0x0113);  // out of connections
        return;
    }
    Connection c;
    // The counter belongs to the server and not to the client, so connections of different TCP
    // clients get different ids as well.
    c.ot_id = ++next_conn_id_;
    c.to_id = request.to_connection_id;
    c.serial = request.connection_serial;
    c.vendor = request.vendor_id;
    c.originator_serial = request.originator_serial;
    // The multiplier code m stands for a factor of 4 shifted left by m, from 4 to 512. An interval
    // of 2,000,000 us with code 1 times out after 16 seconds. Widening to 64 bits first keeps
    // large intervals from overflowing.
    c.timeout_usecs = uint64_t(request.ot_rpi_usecs) * (4u << (request.timeout_multiplier & 7));
    // The T->O size counts the sequence count before the reply.
    c.reply_limit = int(ConnectionSizeOf(request.to_params, large)) - 2;
    // Starts the idle time at the open, giving the client a full timeout to send its first
    // message.
    c.last_seen = Clock::now();
    aClient->connections.push_back(c);
    ++counts_.forward_opens;

    ForwardOpenReply opened;
    opened.ot_connection_id = c.ot_id;
    opened.to_connection_id = c.to_id;
    opened.connection_serial = c.serial;
    opened.vendor_id = c.vendor;
    opened.originator_serial = c.originator_serial;
    // Both requested packet intervals are granted unchanged.
    opened.ot_api_usecs = request.ot_rpi_usecs;
    opened.to_api_usecs = request.to_rpi_usecs;
    // The reply has a fixed size of 26 bytes: two 4-byte ids, 8 bytes identifying the connection,
    // two 4-byte intervals and 2 closing bytes.
    std::vector<uint8_t> body(26);
    SerializeForwardOpenReply(opened, BufWriter(body.data(), body.size()));
    mrReply(aOut, aService, 0, -1, &body);
}

void SimServer::forwardClose(Client* aClient, const uint8_t* aData, int aSize, std::vector<uint8_t>* aOut)
{
    ForwardCloseRequest request;
    if (DeserializeForwardCloseRequest(BufReader(aData, size_t(aSize)), &request) < 0) {
        mrReply(aOut, kForwardClose, kNotEnoughData);
        return;
    }
    auto& list = aClient->connections;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].serial == request.connection_serial && list[i].vendor == request.vendor_id &&
            list[i].originator_serial == request.originator_serial) {
            // The index is stale after the erase, so the function answers and returns without
            // continuing the loop.
            list.erase(list.begin() + long(i));
            ++counts_.forward_closes;
            // Ten bytes: the 8 that identify the connection, taken from the request, and 2 closing
            // bytes.
            std::vector<uint8_t> body(10);
            SerializeForwardCloseReply(request, BufWriter(body.data(), body.size()));
            mrReply(aOut, kForwardClose, 0, -1, &body);
            return;
        }
    }
    // Also the answer when the connection has already timed out or was opened over another TCP
    // connection.
    mrReply(aOut, kForwardClose, kConnectionFailure, 0x0107);  // connection not found
}
