#ifndef TESSEL_SERVER_SESSIONS_CPF_DISPATCH_H_
#define TESSEL_SERVER_SESSIONS_CPF_DISPATCH_H_

/// The adapter's side of SendRRData and SendUnitData: the request a packet
/// carries goes through the message router, and its response is written
/// back in a packet of the same kind.

#include "byte_bufs.h"
#include "cpf.h"
#include "encap_result.h"

/// SendRRData: an unconnected message-router request in, its response out
/// at aReply, decoded into and written from aPacket. A reply of the packet's
/// size, or a refusal with kEncapErrorIncorrectData when the packet cannot
/// be answered.
EncapResult NotifyCommonPacketFormat(Cpf* aPacket, BufReader aCommand, BufWriter aReply);

/// SendUnitData: a class-3 connected request. A reply of the packet's size,
/// or the end of the connection when the packet cannot be answered.
EncapResult NotifyConnectedCommonPacketFormat(Cpf* aPacket, BufReader aCommand, BufWriter aReply);

#endif  // TESSEL_SERVER_SESSIONS_CPF_DISPATCH_H_
