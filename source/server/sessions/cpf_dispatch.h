#ifndef TESSEL_SESSIONS_CPF_DISPATCH_H_
#define TESSEL_SESSIONS_CPF_DISPATCH_H_

/// The adapter's side of SendRRData and SendUnitData: the request a packet
/// carries goes through the message router, and its response is written
/// back in a packet of the same kind.

#include "byte_bufs.h"
#include "cpf.h"

/// SendRRData: an unconnected message-router request in, its response out
/// at aReply, decoded into and written from aPacket. The reply size, or -3
/// when the packet cannot be answered (encapsulation status 0x0003).
int NotifyCommonPacketFormat(Cpf* aPacket, BufReader aCommand, BufWriter aReply);

/// SendUnitData: a class-3 connected request. The reply size, or -3.
int NotifyConnectedCommonPacketFormat(Cpf* aPacket, BufReader aCommand, BufWriter aReply);

#endif  // TESSEL_SESSIONS_CPF_DISPATCH_H_
