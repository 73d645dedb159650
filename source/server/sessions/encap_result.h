#ifndef TESSEL_SERVER_SESSIONS_ENCAP_RESULT_H_
#define TESSEL_SERVER_SESSIONS_ENCAP_RESULT_H_

/// What the handler of one encapsulation message made of it: a reply (its
/// body's size and the status of its header), no reply, or the end of the
/// connection. The encapsulation layer turns it into the message it sends.

#include "encapheader.h"

class EncapResult {
public:
    /// A reply whose body is the aPayload bytes written behind its header,
    /// with aStatus in the header.
    static EncapResult Reply(int aPayload, EncapError aStatus = kEncapErrorSuccess)
    {
        return EncapResult(kReply, aPayload, aStatus);
    }
    /// A reply without a body whose header carries aStatus.
    static EncapResult Refuse(EncapError aStatus) { return EncapResult(kReply, 0, aStatus); }
    /// Nothing goes back; the connection stays.
    static EncapResult NoReply() { return EncapResult(kNoReply, 0, kEncapErrorSuccess); }
    /// Nothing goes back; the connection is closed.
    static EncapResult Close() { return EncapResult(kClose, 0, kEncapErrorSuccess); }

    bool IsReply() const { return m_kind == kReply; }
    bool ClosesConnection() const { return m_kind == kClose; }
    /// The size of the reply's body (0 unless IsReply()).
    int Payload() const { return m_payload; }
    /// The status of the reply's header (kEncapErrorSuccess unless IsReply()).
    EncapError Status() const { return m_status; }

    bool operator==(const EncapResult& aOther) const
    {
        return m_kind == aOther.m_kind && m_payload == aOther.m_payload && m_status == aOther.m_status;
    }

private:
    enum Kind { kReply, kNoReply, kClose };

    EncapResult(Kind aKind, int aPayload, EncapError aStatus)
        : m_kind(aKind), m_payload(aPayload), m_status(aStatus)
    {
    }

    Kind m_kind;
    int m_payload;
    EncapError m_status;
};

#endif  // TESSEL_SERVER_SESSIONS_ENCAP_RESULT_H_
