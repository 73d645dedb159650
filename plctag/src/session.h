#ifndef PLCTAG_SESSION_H_
#define PLCTAG_SESSION_H_

/// One PLC session: a TCP connection to a gateway, its encapsulation
/// session and, when the PLC grants one, a class-3 connection to the
/// message router through the route. Every tag with the same gateway, route
/// and messaging mode shares it. One request is on the wire at a time; the
/// operations queued meanwhile go out together in the next one, a Multiple
/// Service Packet as large as the connection allows. Buffers are fixed, so
/// nothing is allocated per request.
///
/// Only the library's I/O thread calls Advance() and OnEvents(); every
/// member is guarded by the library lock.

#include <stdint.h>

#include <chrono>

#include "tag.h"
#include "tag_config.h"

class Encapsulation;

/// A decoded message-router reply.
struct MrReply {
    uint8_t service;  ///< with the reply bit
    uint8_t general;
    uint16_t extended;
    const uint8_t* data;
    int size;
};

class Session {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit Session(const TagConfig& aConfig);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool Serves(const TagConfig& aConfig) const;

    int refs = 0;  ///< tags attached

    /// Queues aTag's operation. The socket of the session's next connection
    /// is made here, in the caller's thread, so that it belongs to the
    /// caller's network namespace rather than to the I/O thread's.
    void Enqueue(Tag* aTag);
    /// Takes aTag out of the queue or, when it is the request on the wire,
    /// forgets it (its reply will be discarded). A request on the wire that
    /// timed out (aTimedOut) makes the session start over on a new TCP
    /// connection: the PLC may have lost the connection without a word.
    void Remove(Tag* aTag, bool aTimedOut = false);

    /// Moves the session on: connects for queued requests, sends the next
    /// request, closes after the idle time. Lowers *aPollMs to the time of
    /// its next deadline.
    void Advance(TimePoint aNow, int aIdleMs, int* aPollMs);
    /// The socket and the events to wait for (fd -1: none).
    int Fd() const { return fd_; }
    short PollEvents() const;
    void OnEvents(short aRevents, TimePoint aNow);

    /// Closed and no longer used: the library may delete it.
    bool Finished() const;
    /// Starts an orderly close now, whatever the idle time.
    void CloseSoon() { close_now_ = true; }
    /// Closes the socket at once and fails what is pending.
    void Drop();

private:
    enum class State { kDisconnected, kConnecting, kRegistering, kOpeningLarge, kOpeningPlain, kReady, kClosing };

    void startConnect();
    void onConnected();
    void sendRegister();
    void sendForwardOpen(bool aLarge);
    void beginClose(TimePoint aNow);
    void finishClose();
    /// Sends the queue's first operation, with as many of the following
    /// ones as share a Multiple Service Packet with it.
    void sendNext();
    void sendKeepAlive();
    /// Writes aTag's next service request (at most aRoom bytes, a write
    /// cut to pieces for aLimit); its length and service, or a status.
    int encodeService(Tag* aTag, uint8_t* aOut, int aRoom, int aLimit, uint8_t* aService);
    /// The frame of a message-router request for this session's way of
    /// messaging, in tx_; its length or a status.
    int frameRequest(const uint8_t* aMessage, int aLength);
    void pushFront(Tag* aTag);
    Tag* popFront();
    int liveSlots() const;
    /// Puts the operations of the request on the wire back at the head
    /// of the queue.
    void requeueSlots();
    /// Ends every operation of the request on the wire with aStatus.
    void finishSlots(int aStatus);
    void sendFrame(int aLength);
    void flush();
    void receive();
    void handleFrame(const uint8_t* aFrame, int aLength);
    /// Whether a reply's sender context answers a request sent with aSent
    /// (an all-zero one does, by state).
    bool contextMatches(const Encapsulation& aHeader, uint64_t aSent);
    void handleSetupReply(const uint8_t* aFrame, int aLength);
    void handleOpReply(const uint8_t* aFrame, int aLength);
    void handlePackedReply(const MrReply& aReply);
    /// One service's reply, for the operation in slot aSlot.
    void handleServiceReply(int aSlot, const MrReply& aReply);
    void completeOp(Tag* aTag, int aStatus);
    /// A Read Tag (Fragmented) reply into aTag's data; *aMore when the PLC
    /// has more to send.
    void applyReadReply(Tag* aTag, const uint8_t* aData, int aLength, bool aPartial, bool* aMore, int* aStatus);
    /// Closes the socket and fails every request with aStatus.
    void fail(int aStatus);
    void closeSocket();
    bool txBusy() const { return tx_off_ < tx_len_; }

    TagConfig config_;  ///< gateway, route and messaging mode
    State state_ = State::kDisconnected;
    int fd_ = -1;
    int spare_fd_ = -1;  ///< made by Enqueue() for the next connect
    uint32_t session_handle_ = 0;

    bool connected_ = false;      ///< class-3 connection open
    bool large_ = false;
    uint32_t ot_id_ = 0;          ///< the PLC's id for our requests
    uint32_t to_id_ = 0;          ///< our id for its replies
    uint16_t serial_ = 0;
    uint32_t originator_serial_ = 0;
    uint16_t sequence_ = 0;
    unsigned max_request_ = 504;  ///< connection size, bytes
    uint64_t context_ = 0;        ///< sender context of unconnected requests

    Tag* queue_head_ = nullptr;
    Tag* queue_tail_ = nullptr;

    /// The operations of the request on the wire, in the order of its
    /// services; a tag given up on leaves a null slot.
    struct Slot {
        Tag* tag;
        TagOp op;
        uint8_t service;
        int offset;  ///< of its request in svc_
        int length;
    };
    static const int kMaxPacked = 200;
    Slot slots_[kMaxPacked];
    int slot_count_ = 0;
    bool packed_ = false;     ///< the request on the wire is a Multiple Service Packet
    bool wire_busy_ = false;  ///< a request is on the wire and its reply not in
    bool packing_ = true;     ///< false once the server refused a packet
    uint16_t inflight_seq_ = 0;
    uint64_t inflight_context_ = 0;
    uint64_t setup_context_ = 0;

    bool idle_armed_ = false;
    bool close_now_ = false;
    bool start_over_ = false;
    TimePoint idle_since_;
    TimePoint last_send_;
    int keepalive_ms_ = 1000;
    TimePoint idle_deadline_;
    TimePoint close_deadline_;

    uint8_t svc_[4100];  ///< the service requests of the next packet
    uint8_t mr_[4100];
    uint8_t ucmm_[4200];
    uint8_t tx_[4400];
    int tx_len_ = 0;
    int tx_off_ = 0;
    uint8_t rx_[8192];
    int rx_len_ = 0;
};

#endif  // PLCTAG_SESSION_H_
