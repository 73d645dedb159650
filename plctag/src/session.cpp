/*
 * Carries tag reads and writes to a PLC over one EtherNet/IP TCP connection, as a state machine
 * that does not wait on the socket. Advance starts work and keeps the deadlines; OnEvents reacts
 * to the socket. Set-up runs through connect, RegisterSession and, if configured, Forward Open.
 * Tags then wait in a linked queue: sendNext moves one or several into slots_ and sends them as
 * one frame, and the reply either completes a tag or puts it back at the head for its next piece.
 * wire_busy_ marks the one outstanding request. fail closes the socket and completes what was
 * waiting with one status.
 */
#include "session.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <stdexcept>

#include "cipconnmgrmsgs.h"
#include "cipmessage.h"
#include "cip_status.h"
#include "cpf.h"
#include "encapheader.h"
#include "libplctag.h"
#include "library.h"

namespace {

const uint8_t kMessageRouterPath[] = {0x20, 0x02, 0x24, 0x01};
const uint8_t kConnectionManagerPath[] = {0x20, 0x06, 0x24, 0x01};
const uint8_t kReadTag = 0x4C;
const uint8_t kWriteTag = 0x4D;
// A reply carries the request's service code with this bit set, for example 0x4C comes back as
// 0xCC.
const uint8_t kReplyBit = 0x80;
const uint8_t kUnconnectedSendReply = 0x52 | 0x80;
const uint8_t kReadTagFragmented = 0x52;
const uint8_t kWriteTagFragmented = 0x53;
const uint8_t kPartialTransfer = 0x06;
const uint8_t kEmbeddedServiceError = 0x1E;
const uint8_t kMspService = 0x0A;  // Multiple Service Packet
const uint8_t kReadModifyWrite = 0x4E;
/// Message-router bytes of one unconnected request.
const int kUnconnectedLimit = 500;
// In tag data this type code is followed by a 16-bit structure handle, so type and handle take 4
// bytes where an atomic type takes 2.
const uint16_t kStructType = 0x02A0;

/// Originator vendor id of our connections.
const uint16_t kOriginatorVendorId = 60000;
/// Class-3 connection parameters: point-to-point, variable size, low
/// priority; the connection sizes of a Large and a plain Forward Open.
const uint32_t kLargeParams = 0x42000000;
// The connection size is ORed into the low bits: 0x4200 with 504 (0x1F8) gives 0x43F8, and the
// large form with 4002 (0xFA2) gives 0x42000FA2.
const uint32_t kPlainParams = 0x4200;
const unsigned kLargeConnectionSize = 4002;
const unsigned kPlainConnectionSize = 504;
/// Requested packet interval of the class-3 connection. The PLC closes
/// the connection when it has seen no request for RPI times the
/// multiplier; a quiet session sends a keep-alive request after half that.
const uint32_t kRpiUsecs = 500000;
const int kMinConnectionTimeoutMs = 2000;
/// The keep-alive: Get_Attribute_Single of the Identity's vendor id.
const uint8_t kKeepAlive[] = {0x0E, 0x03, 0x20, 0x01, 0x24, 0x01, 0x30, 0x01};
/// Transport: server, application trigger, class 3.
const uint8_t kTransportClass3 = 0xA3;
// How long a closing session waits for the Forward Close reply before it closes the socket anyway.
const int kCloseReplyMs = 500;

/// Writes one encapsulation message: the header and either the packet
/// aCpf or aBodySize bytes at aBody. Returns its length.
int writeMessage(uint8_t* aTx, size_t aTxSize, EncapCmd aCommand, uint32_t aSession, const uint8_t* aContext,
                 Cpf* aCpf, const uint8_t* aBody = nullptr, size_t aBodySize = 0)
{
    Encapsulation header;
    header.SetCommand(aCommand);
    header.SetSessionHandle(aSession);
    if (aContext) {
        header.SetSenderContext(aContext);
    }
    if (aCpf) {
        header.SetPayload(aCpf);
    }
    else {
        header.SetPayloadLength(unsigned(aBodySize));
    }
    BufWriter out(aTx, aTxSize);
    out += size_t(header.Serialize(out, 0));
    // With a packet, or a command without a body, aBodySize is 0 and nothing is added behind what
    // the header has written.
    out.append(aBody, aBodySize);
    return int(out.data() - aTx);
}

std::mt19937& randomSource()
{
    static std::mt19937 source{std::random_device{}()};
    return source;
}

uint32_t randomWord()
{
    return uint32_t(randomSource()());
}

// Lowest byte first, so 0x0102 is stored as 02 01 and six zeros. getContext must read the same
// order back, or no reply would match its request.
void putContext(uint8_t* aOut, uint64_t aContext)
{
    for (int i = 0; i < 8; ++i) {
        aOut[i] = uint8_t(aContext >> (8 * i));
    }
}

uint64_t getContext(const uint8_t* aIn)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | aIn[i];
    }
    return value;
}

/// Bytes per element of the Logix atomic types; 0 for others.
int typeSize(uint16_t aType)
{
    switch (aType) {
    case 0xC1: case 0xC2: case 0xC6: case 0xD1: return 1;
    case 0xC3: case 0xC7: case 0xD2: return 2;
    case 0xC4: case 0xC8: case 0xCA: case 0xD3: return 4;
    case 0xC5: case 0xC9: case 0xCB: case 0xD4: return 8;
    // Zero tells applyReadReply to work the element size out from the length of the reply.
    default: return 0;
    }
}

/// The type written when the tag has not been read yet.
uint16_t typeForSize(int aElemSize)
{
    switch (aElemSize) {
    case 1: return 0xC2;
    case 2: return 0xC3;
    case 8: return 0xC5;
    default: return 0xC4;
    }
}

/// The smallest timeout multiplier code whose time-out covers the idle
/// time (and at least kMinConnectionTimeoutMs).
uint8_t multiplierFor(int aIdleMs)
{
    // For an idle time of 5000 ms 5,000,000 microseconds are needed. Codes 0 and 1 give 2,000,000
    // and 4,000,000, too little; code 2 gives 500,000 * 16 = 8,000,000 and is taken. The loop
    // stops at code 7, which is 256 seconds, even if the idle time is longer.
    uint64_t needed_usecs = uint64_t(aIdleMs > kMinConnectionTimeoutMs ? aIdleMs : kMinConnectionTimeoutMs) * 1000;
    uint8_t code = 0;
    while (code < 7 && uint64_t(kRpiUsecs) * (4u << code) < needed_usecs) {
        ++code;
    }
    return code;
}

// Splits a message-router reply into service, statuses and data. Fewer than 4 bytes cannot hold
// the reply header, and a decoding exception becomes false here, so malformed input does not
// unwind the I/O thread. Without an additional status word extended is 0, the value StatusFromCip
// expects for that case.
bool decodeMr(const uint8_t* aBytes, int aSize, MrReply* aReply)
{
    if (aSize < 4) {
        return false;
    }
    try {
        CipMessageRouterResponse response(nullptr, BufWriter());
        response.DeserializeMRRes(BufReader(aBytes, size_t(aSize)));
        aReply->service = aBytes[0];
        aReply->general = uint8_t(response.GenStatus());
        aReply->extended = response.AdditionalStsCount() ? response.AdditionalSts(0) : 0;
        BufReader data = response.Reader();
        aReply->data = data.data();
        aReply->size = int(data.size());
        return true;
    }
    catch (const std::exception&) {
        return false;
    }
}

}  // namespace

Session::Session(const TagConfig& aConfig) : config_(aConfig) {}

Session::~Session()
{
    closeSocket();
    if (spare_fd_ >= 0) {
        close(spare_fd_);
    }
}

// Two tags share a session when gateway, port, route and the choice of connected messaging all
// agree. The route lengths are compared first, so memcmp looks at the same number of bytes on both
// sides.
bool Session::Serves(const TagConfig& aConfig) const
{
    return config_.gateway_ip == aConfig.gateway_ip && config_.gateway_port == aConfig.gateway_port &&
           config_.route_size == aConfig.route_size &&
           memcmp(config_.route, aConfig.route, size_t(aConfig.route_size)) == 0 &&
           config_.use_connected == aConfig.use_connected;
}

void Session::Enqueue(Tag* aTag)
{
    // A socket made ahead of need for startConnect to take over. If this fails spare_fd_ stays
    // negative and startConnect tries again itself, so the error needs no handling here.
    if (spare_fd_ < 0) {
        spare_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    aTag->next_queued = nullptr;
    aTag->queued = true;
    if (queue_tail_) {
        queue_tail_->next_queued = aTag;
    }
    else {
        queue_head_ = aTag;
    }
    queue_tail_ = aTag;
}

void Session::Remove(Tag* aTag, bool aTimedOut)
{
    bool on_wire = false;
    for (int i = 0; i < slot_count_; ++i) {
        if (slots_[i].tag == aTag) {
            // The slot stays in place with a null tag. A packed reply must hold as many entries as
            // slot_count_, and its entries are matched to slots by position, so taking the slot
            // out would shift the others.
            slots_[i].tag = nullptr;
            on_wire = true;
        }
    }
    // A request on the wire that timed out makes the session start over:
    // the PLC may have lost the connection without a word. So does a
    // request on the wire that nobody waits for any more (its operations
    // aborted or destroyed): the next ones would queue behind it for as
    // long as the PLC stays silent.
    if (wire_busy_ && ((aTimedOut && on_wire) || liveSlots() == 0)) {
        // Just a flag: the next Advance closes the socket and requeues the other slots on the I/O
        // thread, which may be polling that socket now.
        start_over_ = true;
    }
    if (!aTag->queued) {
        return;
    }
    Tag* previous = nullptr;
    // The queue is singly linked, so the predecessor is carried along. A null predecessor means
    // the tag is the head, and removing the last entry moves the tail back to the predecessor, or
    // to null when the queue becomes empty.
    for (Tag* t = queue_head_; t; previous = t, t = t->next_queued) {
        if (t == aTag) {
            (previous ? previous->next_queued : queue_head_) = t->next_queued;
            if (queue_tail_ == t) {
                queue_tail_ = previous;
            }
            break;
        }
    }
    aTag->queued = false;
    aTag->next_queued = nullptr;
}

// Tells the I/O thread that it may delete the session. A session that still has tags attached
// stays, even when disconnected, and connects again once an operation is queued.
bool Session::Finished() const
{
    return state_ == State::kDisconnected && refs == 0 && !queue_head_;
}

// Zero keeps a disconnected session out of the poll list. While connecting, writability reports
// the outcome of connect(). Later POLLOUT is asked for just while part of a frame is unsent;
// otherwise poll() would return at once again and again.
short Session::PollEvents() const
{
    switch (state_) {
    case State::kDisconnected: return 0;
    case State::kConnecting: return POLLOUT;
    default: return short(POLLIN | (txBusy() ? POLLOUT : 0));
    }
}

// Runs before each poll with the library's mutex held. It does what is due now and lowers *aPollMs
// to the nearest deadline, so that the thread wakes in time without a socket event. A negative
// *aPollMs means no deadline so far.
void Session::Advance(TimePoint aNow, int aIdleMs, int* aPollMs)
{
    auto lower = [aNow, aPollMs](TimePoint aDeadline) {
        // The cast cuts off fractions, so one millisecond is added: with 4.7 ms left poll() waits
        // 5 ms. Waiting 4 ms would wake it before the deadline and make it spin.
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - aNow).count() + 1;
        if (*aPollMs < 0 || ms < *aPollMs) {
            *aPollMs = int(ms < 0 ? 0 : ms);
        }
    };
    if (start_over_) {
        start_over_ = false;
        // What else was on the wire goes again on the new connection.
        requeueSlots();
        closeSocket();
        state_ = State::kDisconnected;
        connected_ = false;
        idle_armed_ = false;
    }
    // Slots whose tag was removed do not count here, so a request on the wire that nobody waits
    // for does not keep the session in use.
    bool unused = refs == 0 && !queue_head_ && liveSlots() == 0;
    switch (state_) {
    case State::kDisconnected:
        if (queue_head_) {
            startConnect();
        }
        break;
    case State::kConnecting:
    case State::kRegistering:
    case State::kOpeningLarge:
    case State::kOpeningPlain:
        if (unused) {
            // Nobody waits for this connection any more (for example the
            // gateway never answered): give it up.
            fail(PLCTAG_ERR_ABORT);
        }
        break;
    case State::kReady:
        // A loop, because sendNext puts nothing on the wire when a request cannot be encoded; it
        // completes that tag and the next one gets its turn. The state is tested again since a
        // failed send disconnects the session.
        while (!wire_busy_ && queue_head_ && !txBusy() && state_ == State::kReady) {
            sendNext();
        }
        unused = refs == 0 && !queue_head_ && liveSlots() == 0;
        if (!unused) {
            idle_armed_ = false;
        }
        else {
            if (!idle_armed_) {
                // The start of the idle period is recorded once; recording it on each pass would
                // push the deadline ahead forever.
                idle_armed_ = true;
                idle_since_ = aNow;
            }
            // From the current setting, so that a changed idle time applies at once.
            idle_deadline_ = idle_since_ + std::chrono::milliseconds(aIdleMs);
            // tx_ holds one frame, so a close must wait until the last one is fully sent.
            // Overwriting a half-sent frame would leave the peer with a broken byte stream.
            if ((close_now_ || aNow >= idle_deadline_) && !txBusy()) {
                beginClose(aNow);
                // Without a CIP connection beginClose has already finished the close, and there is
                // no reply to wait for.
                if (state_ == State::kClosing) {
                    lower(close_deadline_);
                }
                break;
            }
            lower(idle_deadline_);
        }
        if (connected_ && !wire_busy_ && !queue_head_ && !txBusy()) {
            // Ordinary requests also move last_send_, so a keep-alive goes out only after a quiet
            // period. Sending it updates last_send_, which is why the due time is computed again
            // for the poll time-out.
            TimePoint due = last_send_ + std::chrono::milliseconds(keepalive_ms_);
            if (aNow >= due) {
                sendKeepAlive();
                due = last_send_ + std::chrono::milliseconds(keepalive_ms_);
            }
            lower(due);
        }
        break;
    case State::kClosing:
        if (aNow >= close_deadline_) {
            finishClose();
        }
        else {
            lower(close_deadline_);
        }
        break;
    }
}

void Session::OnEvents(short aRevents, TimePoint aNow)
{
    (void) aNow;
    if (state_ == State::kConnecting) {
        if (aRevents & (POLLOUT | POLLERR | POLLHUP)) {
            // A non-blocking connect() leaves its result in SO_ERROR. Reading it tells an
            // established connection from a refused one, since both can make the socket writable.
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
                // Refused, or no route: the PLC cannot be reached (a PLC that
                // does not answer at all runs into the caller's time-out).
                fail(PLCTAG_ERR_OPEN);
                return;
            }
            onConnected();
        }
        return;
    }
    if (fd_ < 0) {
        return;
    }
    if ((aRevents & POLLOUT) && txBusy()) {
        flush();
    }
    // The flush above may have failed and closed the socket, so the descriptor is tested again.
    // Errors and hang-ups also go to receive, where recv() reports what happened.
    if (fd_ >= 0 && (aRevents & (POLLIN | POLLERR | POLLHUP))) {
        receive();
    }
}

//------------------------------------------------------------ connection set-up

void Session::startConnect()
{
    closeSocket();
    fd_ = spare_fd_ >= 0 ? spare_fd_ : socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // The socket now belongs to fd_; leaving it in spare_fd_ as well would get it closed twice.
    spare_fd_ = -1;
    if (fd_ < 0) {
        fail(PLCTAG_ERR_OPEN);
        return;
    }
    int one = 1;
    // Requests are small and each waits for its reply, so Nagle's algorithm could hold them back.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(config_.gateway_port);
    address.sin_addr.s_addr = htonl(config_.gateway_ip);
    state_ = State::kConnecting;
    // An immediate success goes straight on to registration. EINPROGRESS is the usual answer, and
    // OnEvents then continues once the socket becomes writable.
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        onConnected();
    }
    else if (errno != EINPROGRESS) {
        fail(PLCTAG_ERR_OPEN);
    }
}

void Session::onConnected()
{
    rx_len_ = 0;
    tx_len_ = tx_off_ = 0;
    sendRegister();
}

void Session::sendRegister()
{
    // Protocol version 1, no options; the sender context stays all zero,
    // as some PLCs and simulators insist.
    const uint8_t body[4] = {uint8_t(kSupportedProtocolVersion), 0, 0, 0};
    state_ = State::kRegistering;
    sendFrame(writeMessage(tx_, sizeof tx_, kEncapCmdRegisterSession, 0, nullptr, nullptr, body, sizeof body));
}

/// Writes a SendRRData frame around aLength bytes of an unconnected
/// message at aMessage, with aContext as sender context.
static int frameUnconnected(uint8_t* aTx, size_t aTxSize, uint32_t aSession, uint64_t aContext,
                            const uint8_t* aMessage, int aLength)
{
    ByteSerializer body(ByteBuf(const_cast<uint8_t*>(aMessage), size_t(aLength)));
    Cpf cpf(kCpfIdNullAddress, kCpfIdUnconnectedDataItem, &body);
    uint8_t context[8];
    putContext(context, aContext);
    return writeMessage(aTx, aTxSize, kEncapCmdSendRRData, aSession, context, &cpf);
}

// Asks the PLC for a class-3 connection, large or plain. The path is the configured route followed
// by the message router; a 2-byte route gives 6 bytes, sent as 3 words. handleSetupReply takes the
// answer and decides between connected, plain and unconnected operation.
void Session::sendForwardOpen(bool aLarge)
{
    uint8_t path[sizeof config_.route + sizeof kMessageRouterPath];
    memcpy(path, config_.route, size_t(config_.route_size));
    memcpy(path + config_.route_size, kMessageRouterPath, sizeof kMessageRouterPath);

    // New random numbers for each attempt keep it apart from earlier connections. The reply must
    // echo serial_, and later replies are checked against to_id_ and the sequence count.
    serial_ = uint16_t(randomWord());
    originator_serial_ = randomWord();
    to_id_ = randomWord();
    sequence_ = uint16_t(randomWord());
    large_ = aLarge;
    max_request_ = aLarge ? kLargeConnectionSize : kPlainConnectionSize;

    ForwardOpenRequest request;
    request.to_connection_id = to_id_;
    request.connection_serial = serial_;
    request.vendor_id = kOriginatorVendorId;
    request.originator_serial = originator_serial_;
    request.timeout_multiplier = multiplierFor(Library::Get().idle_timeout_ms);
    // Half the connection's time-out, in milliseconds. With multiplier code 2 that is 500,000 * 16
    // / 2000 = 4000 ms against a time-out of 8 seconds.
    keepalive_ms_ = int(uint64_t(kRpiUsecs) * (4u << request.timeout_multiplier) / 2000);
    request.ot_rpi_usecs = kRpiUsecs;
    request.to_rpi_usecs = kRpiUsecs;
    request.ot_params = aLarge ? (kLargeParams | kLargeConnectionSize) : (kPlainParams | kPlainConnectionSize);
    request.to_params = request.ot_params;
    request.transport = kTransportClass3;
    request.large = aLarge;
    request.path = path;
    request.path_words = uint8_t((config_.route_size + sizeof kMessageRouterPath) / 2);

    BufWriter mr(mr_, sizeof mr_);
    mr.put8(aLarge ? kLargeForwardOpen : kForwardOpen).put8(2).append(kConnectionManagerPath, 4);
    mr += size_t(SerializeForwardOpenRequest(request, mr));

    setup_context_ = ++context_;
    state_ = aLarge ? State::kOpeningLarge : State::kOpeningPlain;
    sendFrame(frameUnconnected(tx_, sizeof tx_, session_handle_, setup_context_, mr_, int(mr.data() - mr_)));
}

void Session::beginClose(TimePoint aNow)
{
    close_now_ = false;
    idle_armed_ = false;
    slot_count_ = 0;  // only requests nobody waits for are left
    wire_busy_ = false;
    // Without a CIP connection there is no Forward Close to send, so the encapsulation session is
    // ended right away.
    if (!connected_) {
        finishClose();
        return;
    }
    uint8_t path[sizeof config_.route + sizeof kMessageRouterPath];
    memcpy(path, config_.route, size_t(config_.route_size));
    memcpy(path + config_.route_size, kMessageRouterPath, sizeof kMessageRouterPath);
    ForwardCloseRequest request;
    // These three values are the ones sent in the Forward Open; together they tell the PLC which
    // connection to close.
    request.connection_serial = serial_;
    request.vendor_id = kOriginatorVendorId;
    request.originator_serial = originator_serial_;
    request.path = path;
    request.path_words = uint8_t((config_.route_size + sizeof kMessageRouterPath) / 2);

    BufWriter mr(mr_, sizeof mr_);
    mr.put8(kForwardClose).put8(2).append(kConnectionManagerPath, 4);
    mr += size_t(SerializeForwardCloseRequest(request, mr));
    setup_context_ = ++context_;
    state_ = State::kClosing;
    close_deadline_ = aNow + std::chrono::milliseconds(kCloseReplyMs);
    sendFrame(frameUnconnected(tx_, sizeof tx_, session_handle_, setup_context_, mr_, int(mr.data() - mr_)));
}

void Session::finishClose()
{
    if (fd_ >= 0) {
        uint8_t frame[ENCAPSULATION_HEADER_LENGTH];
        writeMessage(frame, sizeof frame, kEncapCmdUnregisterSession, session_handle_, nullptr, nullptr);
        // UnregisterSession has no reply and the socket is closed next, so one attempt is enough
        // and its result does not matter. MSG_NOSIGNAL keeps a connection the peer has already
        // closed from raising SIGPIPE.
        ssize_t ignored = send(fd_, frame, sizeof frame, MSG_NOSIGNAL | MSG_DONTWAIT);
        (void) ignored;
    }
    closeSocket();
    state_ = State::kDisconnected;
}

//------------------------------------------------------------------ requests

namespace {

/// Bytes a service's reply to aTag's request may take: the reply header,
/// and for a read the type and the data still to come (before the first
/// read the type is unknown: the widest atomic type is assumed).
int replyEstimate(const Tag* aTag)
{
    if (aTag->op != TagOp::kRead) {
        return 4;
    }
    // Pieces already received are taken off, so the estimate shrinks as a fragmented read goes on.
    // Before the first read, 10 elements count as 80 bytes, which makes 86 with reply header and
    // type.
    int data = int(aTag->data.size()) - aTag->frag_offset;
    if (aTag->type_code == 0) {
        int widest = 8 * aTag->config.elem_count;
        data = data > widest ? data : widest;
    }
    return 4 + 2 + (aTag->type_code == kStructType ? 2 : 0) + data;
}

}  // namespace

// Puts a tag ahead of those waiting, for the next piece of a transfer or for a request that must
// be sent again.
void Session::pushFront(Tag* aTag)
{
    aTag->next_queued = queue_head_;
    aTag->queued = true;
    queue_head_ = aTag;
    if (!queue_tail_) {
        queue_tail_ = aTag;
    }
}

// The queue must not be empty: the head is used without a test. The tail is cleared with the last
// entry, or Enqueue would link new tags behind one that has left the queue.
Tag* Session::popFront()
{
    Tag* tag = queue_head_;
    queue_head_ = tag->next_queued;
    if (!queue_head_) {
        queue_tail_ = nullptr;
    }
    tag->queued = false;
    tag->next_queued = nullptr;
    return tag;
}

int Session::liveSlots() const
{
    int live = 0;
    for (int i = 0; i < slot_count_; ++i) {
        live += slots_[i].tag != nullptr;
    }
    return live;
}

// Returns the unanswered operations to the queue without completing them. frag_offset is kept: it
// moves on only with an accepted reply, so a long transfer resumes at the piece that went
// unanswered.
void Session::requeueSlots()
{
    // In reverse, so that the queue keeps the packet's order.
    for (int i = slot_count_ - 1; i >= 0; --i) {
        if (slots_[i].tag) {
            pushFront(slots_[i].tag);
        }
    }
    slot_count_ = 0;
    wire_busy_ = false;
}

// Builds and sends one frame from the head of the queue. The first tag is encoded into svc_,
// further tags are added behind it while packing is possible, and slots_ records which part
// belongs to which tag. The queue must not be empty and the previous frame must be fully sent.
void Session::sendNext()
{
    // Message-router bytes one request (and its reply) may carry: the
    // connection size less the sequence count, or what an unconnected
    // message may hold.
    const int limit = connected_ ? int(max_request_) - 2 : kUnconnectedLimit;
    Tag* first = popFront();
    uint8_t service = 0;
    int length = encodeService(first, svc_, int(sizeof svc_), limit, &service);
    if (length < 0) {
        // A negative length is the status itself. Nothing went out, so wire_busy_ stays false and
        // Advance tries the next tag.
        completeOp(first, length);
        return;
    }
    slots_[0] = Slot{first, first->op, service, 0, length};
    slot_count_ = 1;

    // Operations in flight together share one Multiple Service Packet as
    // long as the requests and the replies fit one packet each.
    const int header = 2 + int(sizeof kMessageRouterPath) + 2;  // service, path, count
    // Packing costs 8 bytes for service, path and count, plus a 2-byte offset per request. Two
    // 12-byte requests therefore take 8 + 2 + 12 = 22 and then 22 + 2 + 12 = 36 bytes. The reply
    // is counted likewise, with its 4-byte header and 2-byte count.
    int request_bytes = header + 2 + length;
    int reply_bytes = 4 + 2 + 2 + replyEstimate(first);
    bool packable = packing_ && first->config.allow_packing && request_bytes <= limit && reply_bytes <= limit;
    int used = length;
    while (packable && queue_head_ && slot_count_ < kMaxPacked) {
        Tag* next = queue_head_;
        if (!next->config.allow_packing) {
            break;
        }
        // A trial encoding behind the bytes in use. If the request does not fit or cannot be
        // encoded, used is not moved and the tag stays queued, so the trial is simply overwritten
        // later; an encoding error is reported once the tag comes first.
        int next_length = encodeService(next, svc_ + used, int(sizeof svc_) - used, limit, &service);
        if (next_length < 0 || request_bytes + 2 + next_length > limit ||
            reply_bytes + 2 + replyEstimate(next) > limit) {
            break;  // it goes in the next packet, or alone
        }
        popFront();
        slots_[slot_count_++] = Slot{next, next->op, service, used, next_length};
        used += next_length;
        request_bytes += 2 + next_length;
        reply_bytes += 2 + replyEstimate(next);
    }

    const uint8_t* message = svc_;
    int message_length = length;
    packed_ = slot_count_ > 1;
    if (packed_) {
        BufWriter mr(mr_, sizeof mr_);
        mr.put8(kMspService).put8(uint8_t(sizeof kMessageRouterPath / 2));
        mr.append(kMessageRouterPath, sizeof kMessageRouterPath);
        mr.put16(uint16_t(slot_count_));
        // Offsets count from the service count.
        int offset = 2 + 2 * slot_count_;
        // For two services of 12 and 20 bytes the offsets are 6 and 18: the count and two offsets
        // take the first 6 bytes.
        for (int i = 0; i < slot_count_; ++i) {
            mr.put16(uint16_t(offset));
            offset += slots_[i].length;
        }
        mr.append(svc_, size_t(used));
        message = mr_;
        message_length = int(mr.data() - mr_);
    }
    int frame = frameRequest(message, message_length);
    if (frame < 0) {
        for (int i = 0; i < slot_count_; ++i) {
            completeOp(slots_[i].tag, frame);
        }
        slot_count_ = 0;
        return;
    }
    // Set before sending, because a failed send ends in fail, which clears the flag. Setting it
    // afterwards would leave a disconnected session marked as busy.
    wire_busy_ = true;
    sendFrame(frame);
}

// Writes one tag's request to aOut and returns its length, or a negative status if it cannot be
// sent. The choice of service depends on the operation, on a bit selection and on whether the data
// fits aLimit. It leaves frag_offset alone, so a request can be encoded again.
int Session::encodeService(Tag* aTag, uint8_t* aOut, int aRoom, int aLimit, uint8_t* aService)
{
    const TagConfig& c = aTag->config;
    try {
        BufWriter mr(aOut, size_t(aRoom));
        const int path_bytes = 2 + c.tag_path_size;
        if (aTag->op == TagOp::kRead) {
            *aService = aTag->frag_offset ? kReadTagFragmented : kReadTag;
            mr.put8(*aService).put8(uint8_t(c.tag_path_size / 2)).append(c.tag_path, size_t(c.tag_path_size));
            mr.put16(uint16_t(c.elem_count));
            // Set after a partial reply. The element count stays that of the whole read; the byte
            // offset tells the controller where to go on.
            if (*aService == kReadTagFragmented) {
                mr.put32(uint32_t(aTag->frag_offset));
            }
        }
        else if (c.bit >= 0) {
            // One bit of the integer: the controller changes it alone, so
            // that the other bits keep what the program wrote meanwhile.
            int size = int(aTag->data.size());
            if (c.bit >= 8 * size || size > 8) {
                return PLCTAG_ERR_OUT_OF_BOUNDS;
            }
            uint64_t mask = uint64_t(1) << c.bit;
            // Bit 10 is bit 2 of byte 1. Setting it sends the OR mask 0x0400 with an AND mask of
            // all ones; clearing it sends an OR mask of 0 with the AND mask 0xFBFF, for a 2-byte
            // integer. Both masks go out lowest byte first.
            bool set = (aTag->data[size_t(c.bit / 8)] >> (c.bit % 8)) & 1;
            uint64_t or_mask = set ? mask : 0;
            uint64_t and_mask = set ? ~uint64_t(0) : ~mask;
            *aService = kReadModifyWrite;
            mr.put8(*aService).put8(uint8_t(c.tag_path_size / 2)).append(c.tag_path, size_t(c.tag_path_size));
            mr.put16(uint16_t(size));
            for (int i = 0; i < size; ++i) {
                mr.put8(uint8_t(or_mask >> (8 * i)));
            }
            for (int i = 0; i < size; ++i) {
                mr.put8(uint8_t(and_mask >> (8 * i)));
            }
        }
        else {
            // The type seen in the last read is used, as the controller checks it; the element
            // size is the fallback.
            uint16_t type = aTag->type_code ? aTag->type_code : typeForSize(aTag->elem_size);
            int header = path_bytes + 4 + (type == kStructType ? 2 : 0);
            int total = int(aTag->data.size());
            // Once a piece has been accepted the write stays fragmented, even when the rest would
            // fit an ordinary write.
            bool whole = aTag->frag_offset == 0 && header + total <= aLimit;
            int chunk = total - aTag->frag_offset;
            if (!whole) {
                // Write Tag Fragmented: pieces of whole elements.
                int room = aLimit - header - 4;
                // With a limit of 500 and a 12-byte tag path, header is 18 and 478 bytes remain;
                // 4-byte elements cut that to 476. A 1000-byte write then goes as 476, 476 and 48
                // bytes. Elements over 8 bytes are cut at 4-byte steps.
                int align = aTag->elem_size > 0 && aTag->elem_size <= 8 ? aTag->elem_size : 4;
                room -= room % align;
                if (room <= 0) {
                    return PLCTAG_ERR_TOO_LARGE;
                }
                chunk = chunk < room ? chunk : room;
            }
            *aService = whole ? kWriteTag : kWriteTagFragmented;
            // Remembered for handleServiceReply, which adds it to frag_offset once the controller
            // has accepted the piece.
            aTag->frag_size = chunk;
            mr.put8(*aService).put8(uint8_t(c.tag_path_size / 2)).append(c.tag_path, size_t(c.tag_path_size));
            mr.put16(type);
            if (type == kStructType) {
                mr.put16(aTag->struct_handle);
            }
            mr.put16(uint16_t(c.elem_count));
            if (!whole) {
                mr.put32(uint32_t(aTag->frag_offset));
            }
            mr.append(aTag->data.data() + aTag->frag_offset, size_t(chunk));
        }
        return int(mr.data() - aOut);
    }
    catch (const std::overflow_error&) {
        return PLCTAG_ERR_TOO_LARGE;
    }
}

int Session::frameRequest(const uint8_t* aMessage, int aLength)
{
    if (connected_) {
        if (unsigned(aLength) + 2 > max_request_) {
            return PLCTAG_ERR_TOO_LARGE;
        }
        // The reply must carry this count. A keep-alive takes a count of its own from sequence_
        // but leaves inflight_seq_ alone, so its answer cannot pass for a request's.
        inflight_seq_ = ++sequence_;
        ByteSerializer body(ByteBuf(const_cast<uint8_t*>(aMessage), size_t(aLength)));
        Cpf cpf(AddressItem(kCpfIdConnectedAddress, ot_id_, inflight_seq_), kCpfIdConnectedDataItem);
        cpf.SetPayload(&body);
        return writeMessage(tx_, sizeof tx_, kEncapCmdSendUnitData, session_handle_, nullptr, &cpf);
    }
    const uint8_t* message = aMessage;
    int message_length = aLength;
    // With no route the message goes to the gateway itself and needs no envelope.
    if (config_.route_size > 0) {
        // Through the gateway's connection manager along the route.
        UnconnectedSend envelope;
        envelope.message = BufReader(aMessage, size_t(aLength));
        envelope.route = config_.route;
        envelope.route_words = uint8_t(config_.route_size / 2);
        try {
            BufWriter out(ucmm_, sizeof ucmm_);
            out.put8(kUnconnectedSend).put8(2).append(kConnectionManagerPath, 4);
            out += size_t(SerializeUnconnectedSend(envelope, out));
            message = ucmm_;
            message_length = int(out.data() - ucmm_);
        }
        catch (const std::overflow_error&) {
            return PLCTAG_ERR_TOO_LARGE;
        }
    }
    // Leaves 60 bytes of tx_ for the encapsulation header and the packet items around the message.
    if (message_length > int(sizeof tx_) - 60) {
        return PLCTAG_ERR_TOO_LARGE;
    }
    inflight_context_ = ++context_;
    return frameUnconnected(tx_, sizeof tx_, session_handle_, inflight_context_, message, message_length);
}

void Session::sendKeepAlive()
{
    // Its reply matches no request and is dropped.
    ByteSerializer body(ByteBuf(const_cast<uint8_t*>(kKeepAlive), sizeof kKeepAlive));
    Cpf cpf(AddressItem(kCpfIdConnectedAddress, ot_id_, ++sequence_), kCpfIdConnectedDataItem);
    cpf.SetPayload(&body);
    sendFrame(writeMessage(tx_, sizeof tx_, kEncapCmdSendUnitData, session_handle_, nullptr, &cpf));
}

// Takes over the aLength bytes already written to tx_. What the socket does not accept at once is
// sent later by OnEvents. The send may fail and disconnect the session before this returns, so
// callers must not rely on the state afterwards.
void Session::sendFrame(int aLength)
{
    last_send_ = std::chrono::steady_clock::now();
    tx_len_ = aLength;
    tx_off_ = 0;
    flush();
}

void Session::flush()
{
    while (fd_ >= 0 && tx_off_ < tx_len_) {
        ssize_t sent = send(fd_, tx_ + tx_off_, size_t(tx_len_ - tx_off_), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            tx_off_ += int(sent);
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket buffer is full. tx_off_ marks the unsent rest, PollEvents asks for
            // POLLOUT, and OnEvents calls again.
            return;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        fail(PLCTAG_ERR_BAD_CONNECTION);
        return;
    }
}

//------------------------------------------------------------------- replies

void Session::receive()
{
    // Reads until the socket is drained. TCP keeps no message borders, so one recv() may bring
    // part of a frame or several; complete ones are handled and the rest waits in rx_.
    for (;;) {
        ssize_t got = recv(fd_, rx_ + rx_len_, sizeof rx_ - size_t(rx_len_), MSG_DONTWAIT);
        if (got == 0) {
            fail(PLCTAG_ERR_BAD_CONNECTION);
            return;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                fail(PLCTAG_ERR_BAD_CONNECTION);
            }
            return;
        }
        rx_len_ += int(got);
        int start = 0;
        while (rx_len_ - start >= ENCAPSULATION_HEADER_LENGTH) {
            // The length field is lowest byte first and does not count the 24-byte header, so a
            // field of 4 means a frame of 28 bytes.
            int length = ENCAPSULATION_HEADER_LENGTH + (rx_[start + 2] | (rx_[start + 3] << 8));
            // Such a frame could never be completed in rx_. Refusing it also keeps the buffer from
            // filling up, where recv() would be asked for 0 bytes and its 0 taken for a closed
            // connection.
            if (length > int(sizeof rx_)) {
                fail(PLCTAG_ERR_BAD_REPLY);
                return;
            }
            if (rx_len_ - start < length) {
                break;
            }
            handleFrame(rx_ + start, length);
            // Handling the frame may have closed the socket and reset rx_len_, so what is left in
            // the buffer must not be parsed.
            if (fd_ < 0) {
                return;
            }
            start += length;
        }
        memmove(rx_, rx_ + start, size_t(rx_len_ - start));
        rx_len_ -= start;
    }
}

void Session::handleFrame(const uint8_t* aFrame, int aLength)
{
    switch (state_) {
    case State::kRegistering:
    case State::kOpeningLarge:
    case State::kOpeningPlain:
    case State::kClosing:
        handleSetupReply(aFrame, aLength);
        break;
    case State::kReady:
        handleOpReply(aFrame, aLength);
        break;
    default:
        break;
    }
}

namespace {

/// The data item of a SendRRData or SendUnitData reply, or false.
bool dataItemOf(const uint8_t* aFrame, int aLength, Cpf* aCpf)
{
    if (aLength < ENCAPSULATION_DATA_HEADER_LENGTH) {
        return false;
    }
    BufReader items(aFrame + ENCAPSULATION_DATA_HEADER_LENGTH,
                    size_t(aLength - ENCAPSULATION_DATA_HEADER_LENGTH));
    return aCpf->DeserializeCpf(items) > 0 && aCpf->HasData();
}

}  // namespace

bool Session::contextMatches(const Encapsulation& aHeader, uint64_t aSent)
{
    // Some servers answer with an all-zero sender context whatever the
    // request carried. One setup or unconnected request is on the wire at
    // a time (the next goes out only after its reply, or on a new
    // connection), so such a reply is that request's.
    uint64_t echoed = getContext(aHeader.SenderContext());
    return echoed == aSent || echoed == 0;
}

void Session::handleSetupReply(const uint8_t* aFrame, int aLength)
{
    Encapsulation header;
    header.DeserializeEncap(BufReader(aFrame, size_t(aLength)));

    if (state_ == State::kRegistering) {
        if (header.Command() != kEncapCmdRegisterSession) {
            fail(PLCTAG_ERR_BAD_REPLY);
            return;
        }
        // A zero handle is refused as well, since later requests need the handle the gateway
        // assigns.
        if (header.Status() != 0 || header.SessionHandle() == 0) {
            fail(PLCTAG_ERR_REMOTE_ERR);
            return;
        }
        session_handle_ = header.SessionHandle();
        // finishClose leaves this flag as it was, so it is cleared here before a connection is
        // opened on the new session.
        connected_ = false;
        if (config_.use_connected) {
            sendForwardOpen(true);
        }
        else {
            state_ = State::kReady;
        }
        return;
    }

    if (header.Command() != kEncapCmdSendRRData || !contextMatches(header, setup_context_)) {
        return;  // not the answer we wait for
    }
    if (state_ == State::kClosing) {
        finishClose();
        return;
    }
    Cpf cpf(SockAddr(), 0);
    MrReply reply;
    if (header.Status() != 0) {
        // The gateway does not take the request at all: no connected messaging.
        state_ = State::kReady;
        return;
    }
    if (!dataItemOf(aFrame, aLength, &cpf) || cpf.DataType() != kCpfIdUnconnectedDataItem ||
        !decodeMr(cpf.DataRange().data(), int(cpf.DataRange().size()), &reply)) {
        fail(PLCTAG_ERR_BAD_REPLY);
        return;
    }
    uint8_t expected = uint8_t((state_ == State::kOpeningLarge ? kLargeForwardOpen : kForwardOpen) | kReplyBit);
    if (reply.service != expected) {
        fail(PLCTAG_ERR_BAD_REPLY);
        return;
    }
    if (reply.general == 0) {
        ForwardOpenReply opened;
        if (DeserializeForwardOpenReply(BufReader(reply.data, size_t(reply.size)), &opened) < 0 ||
            opened.connection_serial != serial_) {
            fail(PLCTAG_ERR_BAD_REPLY);
            return;
        }
        // Requests carry this id, which the PLC chose. Replies normally carry to_id_, which we
        // chose.
        ot_id_ = opened.ot_connection_id;
        connected_ = true;
        state_ = State::kReady;
        return;
    }
    // Service not supported: the target has no Large Forward Open, so the plain one is tried. The
    // state test keeps a second refusal from repeating this.
    if (reply.general == 0x08 && state_ == State::kOpeningLarge) {
        sendForwardOpen(false);
        return;
    }
    // Connected messaging refused: requests go unconnected from now on.
    state_ = State::kReady;
}

// Matches a frame to the request on the wire, by sequence count when connected and by sender
// context when not, and passes its message-router reply on. Replies that match nothing are
// ignored, while malformed ones end the connection because the stream can no longer be relied on.
void Session::handleOpReply(const uint8_t* aFrame, int aLength)
{
    Encapsulation header;
    header.DeserializeEncap(BufReader(aFrame, size_t(aLength)));
    Cpf cpf(SockAddr(), 0);
    const uint8_t* mr;
    int mr_length;

    if (header.Command() == kEncapCmdSendUnitData) {
        if (!connected_) {
            fail(PLCTAG_ERR_BAD_REPLY);
            return;
        }
        if (!dataItemOf(aFrame, aLength, &cpf) || cpf.AddrType() != kCpfIdConnectedAddress ||
            cpf.DataType() != kCpfIdConnectedDataItem || cpf.DataRange().size() < 2) {
            fail(PLCTAG_ERR_BAD_REPLY);
            return;
        }
        // Some servers put our own (O->T) id in the address item instead of
        // theirs: either id of this connection is taken, with this
        // session's handle and the sequence count of the request on the wire.
        if ((cpf.AddrConnId() != to_id_ && cpf.AddrConnId() != ot_id_) || header.SessionHandle() != session_handle_) {
            return;  // some other connection's
        }
        const uint8_t* data = cpf.DataRange().data();
        uint16_t sequence = uint16_t(data[0] | (data[1] << 8));
        if (!wire_busy_ || sequence != inflight_seq_) {
            return;  // a keep-alive's answer, or a stray one
        }
        mr = data + 2;
        mr_length = int(cpf.DataRange().size()) - 2;
    }
    else if (header.Command() == kEncapCmdSendRRData) {
        if (!wire_busy_ || connected_ || !contextMatches(header, inflight_context_)) {
            return;
        }
        if (header.Status() != 0) {
            // The gateway refused this request, but the connection still works; just the
            // operations in the slots end.
            finishSlots(PLCTAG_ERR_REMOTE_ERR);
            return;
        }
        if (!dataItemOf(aFrame, aLength, &cpf) || cpf.DataType() != kCpfIdUnconnectedDataItem) {
            fail(PLCTAG_ERR_BAD_REPLY);
            return;
        }
        mr = cpf.DataRange().data();
        mr_length = int(cpf.DataRange().size());
    }
    else {
        return;  // NOP and the like
    }

    // Cleared once the reply is known to be the awaited one, which lets Advance send the next
    // request.
    wire_busy_ = false;
    MrReply reply;
    if (!decodeMr(mr, mr_length, &reply)) {
        fail(PLCTAG_ERR_BAD_REPLY);
        return;
    }
    if (!connected_ && config_.route_size > 0 && reply.service == kUnconnectedSendReply &&
        (packed_ || slots_[0].service != kReadTagFragmented)) {
        // The gateway could not deliver the request along the route (Read
        // Tag Fragmented answers with the same service code: its own
        // statuses tell).
        finishSlots(reply.general ? StatusFromCip(reply.general, reply.extended) : PLCTAG_ERR_BAD_REPLY);
        return;
    }
    if (!packed_) {
        handleServiceReply(0, reply);
        slot_count_ = 0;
        return;
    }
    handlePackedReply(reply);
}

void Session::handlePackedReply(const MrReply& aReply)
{
    if (aReply.service != (kMspService | kReplyBit)) {
        finishSlots(PLCTAG_ERR_BAD_REPLY);
        return;
    }
    if (aReply.general != 0 && aReply.general != kEmbeddedServiceError && aReply.size < 2) {
        // The server does not take Multiple Service Packets: each request
        // goes alone from now on.
        packing_ = false;
        // The operations are not failed: they return to the queue in their order and are sent
        // again one by one.
        requeueSlots();
        return;
    }
    const uint8_t* data = aReply.data;
    int count = aReply.size >= 2 ? data[0] | (data[1] << 8) : -1;
    if (count != slot_count_ || aReply.size < 2 + 2 * count) {
        fail(PLCTAG_ERR_BAD_REPLY);
        return;
    }
    // The whole packet is decoded before a single reply is applied, so a malformed entry cannot
    // leave some tags completed and others not.
    MrReply replies[kMaxPacked];
    for (int i = 0; i < count; ++i) {
        int start = data[2 + 2 * i] | (data[3 + 2 * i] << 8);
        // A reply ends where the next one starts, and the last one at the end of the data. With
        // offsets 6 and 18 in 30 bytes the replies are bytes 6 to 17 and 18 to 29.
        int end = i + 1 < count ? data[4 + 2 * i] | (data[5 + 2 * i] << 8) : aReply.size;
        if (start < 2 + 2 * count || end < start || end > aReply.size ||
            !decodeMr(data + start, end - start, &replies[i])) {
            fail(PLCTAG_ERR_BAD_REPLY);
            return;
        }
    }
    // In reverse, so that operations with more to do keep their order at
    // the head of the queue.
    for (int i = count - 1; i >= 0; --i) {
        handleServiceReply(i, replies[i]);
    }
    slot_count_ = 0;
}

void Session::handleServiceReply(int aSlot, const MrReply& aReply)
{
    Slot& slot = slots_[aSlot];
    Tag* tag = slot.tag;
    if (!tag) {
        return;  // given up on
    }
    // Cleared before the tag is completed or requeued, so that a later finishSlots or requeueSlots
    // does not handle it a second time.
    slot.tag = nullptr;
    uint8_t expected = uint8_t(slot.service | kReplyBit);
    // For a read, general status 0x06 means that more data follows. For other operations it is an
    // error like the rest.
    bool partial = aReply.general == kPartialTransfer && slot.op == TagOp::kRead;
    int status;
    if (aReply.service != expected) {
        status = PLCTAG_ERR_BAD_REPLY;
    }
    else if (aReply.general != 0 && !partial) {
        status = StatusFromCip(aReply.general, aReply.extended);
    }
    else {
        bool more = false;
        status = PLCTAG_STATUS_OK;
        if (slot.op == TagOp::kRead) {
            applyReadReply(tag, aReply.data, aReply.size, partial, &more, &status);
        }
        else if (slot.service == kWriteTagFragmented) {
            // The piece just acknowledged counts as written; the transfer ends when the offset
            // reaches the size of the data.
            tag->frag_offset += tag->frag_size;
            more = tag->frag_offset < int(tag->data.size());
        }
        if (status == PLCTAG_STATUS_OK && more) {
            // The next piece goes out next, as part of the same operation.
            pushFront(tag);
            return;
        }
    }
    tag->frag_offset = 0;
    completeOp(tag, status);
}

void Session::finishSlots(int aStatus)
{
    wire_busy_ = false;
    for (int i = 0; i < slot_count_; ++i) {
        if (slots_[i].tag) {
            Tag* tag = slots_[i].tag;
            slots_[i].tag = nullptr;
            tag->frag_offset = 0;
            completeOp(tag, aStatus);
        }
    }
    slot_count_ = 0;
}

// Checks one piece of read data and copies it into place. Ten 4-byte elements make a total of 40:
// a partial reply with 24 bytes sets the offset to 24 and asks for more, and the closing reply
// must bring exactly 16. The tag's data and type change only after the checks have passed.
void Session::applyReadReply(Tag* aTag, const uint8_t* aData, int aLength, bool aPartial, bool* aMore,
                             int* aStatus)
{
    *aMore = false;
    if (aLength < 2) {
        *aStatus = PLCTAG_ERR_BAD_REPLY;
        return;
    }
    uint16_t type = uint16_t(aData[0] | (aData[1] << 8));
    int offset = 2;
    uint16_t handle = 0;
    if (type == kStructType) {
        if (aLength < 4) {
            *aStatus = PLCTAG_ERR_BAD_REPLY;
            return;
        }
        handle = uint16_t(aData[2] | (aData[3] << 8));
        offset = 4;
    }
    int size = aLength - offset;
    int count = aTag->config.elem_count;
    int elem_size = typeSize(type);
    if (elem_size == 0) {
        if (aPartial || aTag->frag_offset) {
            // The size of a structure shows only when it comes whole.
            *aStatus = PLCTAG_ERR_UNSUPPORTED;
            return;
        }
        // For 176 bytes and 2 elements this gives 88. A size that does not divide evenly, such as
        // 177, yields a total of 176 and is refused by the check below.
        elem_size = size / count;
    }
    int total = elem_size * count;
    bool last = !aPartial;
    // A partial reply without data is refused because the offset would not move and the same
    // request would repeat forever.
    if (size < 0 || elem_size <= 0 || aTag->frag_offset + size > total || (aPartial && size == 0) ||
        (last && aTag->frag_offset + size != total)) {
        *aStatus = PLCTAG_ERR_BAD_REPLY;
        return;
    }
    if (aTag->data.size() != size_t(total)) {
        aTag->data.resize(size_t(total));
    }
    memcpy(aTag->data.data() + aTag->frag_offset, aData + offset, size_t(size));
    aTag->frag_offset += size;
    // Kept for later writes, which send this type, and for a structure its handle, back to the
    // controller.
    aTag->type_code = type;
    aTag->struct_handle = handle;
    aTag->elem_size = elem_size;
    *aMore = !last;
}

void Session::completeOp(Tag* aTag, int aStatus)
{
    // Must come before the changes below: the event depends on op and on whether the tag had been
    // created before.
    Library::Get().Notify(aTag, Library::CompletionEvent(aTag, aTag->op), aStatus);
    aTag->created = true;
    aTag->status = aStatus;
    aTag->op = TagOp::kNone;
    Library::Get().done.notify_all();
}

void Session::fail(int aStatus)
{
    // This also clears wire_busy_, so the Remove calls below cannot ask for a new start of a
    // connection that is already gone.
    closeSocket();
    state_ = State::kDisconnected;
    connected_ = false;
    idle_armed_ = false;
    finishSlots(aStatus);
    // Each tag leaves the queue before it is completed. Tags stay attached to the session, and a
    // new operation makes Advance connect again.
    while (queue_head_) {
        Tag* tag = queue_head_;
        Remove(tag);
        completeOp(tag, aStatus);
    }
    Library::Get().done.notify_all();
}

void Session::Drop()
{
    fail(PLCTAG_ERR_ABORT);
}

// Closes the socket and forgets half-sent and half-received frames, but leaves the slots and the
// queue alone: callers decide whether those operations fail or are sent again. It may be called
// without an open socket.
void Session::closeSocket()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    rx_len_ = 0;
    tx_len_ = tx_off_ = 0;
    wire_busy_ = false;
}
