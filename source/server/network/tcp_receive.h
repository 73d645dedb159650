#ifndef TESSEL_SERVER_NETWORK_TCP_RECEIVE_H_
#define TESSEL_SERVER_NETWORK_TCP_RECEIVE_H_

/// The network handler's reading of a TCP connection: whole encapsulation
/// messages out of the stream, as the framer (encap_framer.h) cuts it.

#include "byte_bufs.h"

/// Frames one encapsulation message from a readable TCP connection, without
/// waiting: the bytes of a message that is not yet complete are kept with
/// the connection's session. Returns the message length (24 up to the size
/// of aMsg) when a whole message is now at the start of aMsg; 0 when the
/// message is not complete yet; a length greater than the size of aMsg when
/// an over-long message has been read off and discarded; -1 when the
/// connection must be closed.
int ReceiveTcpMsg(int aSocket, BufWriter aMsg);

#endif  // TESSEL_SERVER_NETWORK_TCP_RECEIVE_H_
