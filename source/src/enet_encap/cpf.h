#ifndef TESSEL_ENET_ENCAP_CPF_H_
#define TESSEL_ENET_ENCAP_CPF_H_

/// Common Packet Format: the item packet that carries CIP inside SendRRData
/// and SendUnitData.
///
/// Interim form: no item is parsed and no request reaches the message
/// router yet, so both explicit paths answer "cannot process" (-3). The full
/// packet codec replaces this file and keeps these names.

#include "byte_bufs.h"
#include "sockaddr.h"
#include "typedefs.h"

class Cpf : public Serializeable {
public:
    /// For a received explicit packet: the session's TCP peer and handle.
    Cpf(const SockAddr& aTcpPeer, CipUdint aSessionHandle);

    /// Unconnected request (SendRRData): reply bytes written at aReply, or -3.
    int NotifyCommonPacketFormat(BufReader aCommand, BufWriter aReply);
    /// Connected request (SendUnitData): reply bytes written at aReply, or -3.
    int NotifyConnectedCommonPacketFormat(BufReader aCommand, BufWriter aReply);

    /// A packet without items: just its item count 0.
    int SerializedCount(int aCtl = 0) const override;
    int Serialize(BufWriter aOutput, int aCtl = 0) const override;

    const SockAddr* TcpPeerAddr() const { return &tcp_peer; }
    CipUdint SessionHandle() const { return session_handle; }

private:
    SockAddr tcp_peer;
    CipUdint session_handle;
};

#endif  // TESSEL_ENET_ENCAP_CPF_H_
