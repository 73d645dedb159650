#ifndef TESSEL_SERVER_SOCKETS_SOCKETS_H_
#define TESSEL_SERVER_SOCKETS_SOCKETS_H_

/// The socket primitives that every layer of the stack may use: the set of
/// descriptors the service pass polls, sending a datagram, closing a
/// descriptor, non-blocking mode, the text of errno and the hex dump of
/// received bytes.

#include <stdint.h>
#include <sys/select.h>

#include <string>

#include "byte_bufs.h"
#include "sockaddr.h"
#include "typedefs.h"

//------------------------------------------------------ the polled descriptors

/// Starts polling a descriptor; aType is a label ("TCP", "UDP").
void master_set_add(const char* aType, int aSocket);
/// Stops polling a descriptor and closes it; a negative descriptor is ignored.
void CloseSocket(int aSocket);
/// Polls nothing any more; the descriptors stay open.
void ClearPolledSockets();
/// The polled descriptors: the read set that a select() of the service
/// pass starts from.
const fd_set& PolledSockets();
/// The highest descriptor polled so far (-1 for none); a select() over the
/// polled descriptors looks at the ones up to it.
int HighestPolledSocket();
/// True when aSocket is polled.
bool IsPolled(int aSocket);

//------------------------------------------------------ one descriptor

/// Sends aOutput as one datagram to aSockAddr from aSocket.
EipStatus SendUdpData(const SockAddr& aSockAddr, int aSocket, BufReader aOutput);
/// Switches a descriptor to non-blocking (true) or blocking mode.
bool SocketAsync(int aSocket, bool isAsync);
/// Text of the current errno.
std::string strerrno();
/// Hex dump to standard output, whatever the trace level.
void byte_dump(const char* aPrompt, uint8_t* aBytes, int aCount);

#endif  // TESSEL_SERVER_SOCKETS_SOCKETS_H_
