#ifndef TESSEL_SERVER_NETWORK_NETWORKHANDLER_H_
#define TESSEL_SERVER_NETWORK_NETWORKHANDLER_H_

/// The stack's run-time engine: the listeners on port 44818, the one
/// non-waiting select pass over every polled socket, the wait between
/// passes, the stack clock and its 10 ms ticks. The socket primitives and
/// the pool of UDP sockets for I/O data are below every layer (sockets.h,
/// udp_socket_pool.h).

#include <stdint.h>

#include <string>

#include "typedefs.h"

//------------------------------------------------------ service loop

/// Opens the four listeners; kEipStatusOk or kEipStatusError.
EipStatus NetworkHandlerInitialize();
/// One service pass; kEipStatusError only when select fails (not EINTR).
/// Writes out the traces of the pass at its end (LOG_TRACE_FLUSH).
EipStatus NetworkHandlerProcessOnce();
/// The pause between two passes: returns as soon as a polled socket is
/// readable, when the next tick is due, or when a signal arrives, whichever
/// comes first; never later than one tick after the last pass. Consumes
/// nothing: the next pass finds the same sockets ready. Flushes the traces
/// written since the last pass before it waits. Returns the number of
/// readable descriptors, 0 when the tick is due, -1 when interrupted by a
/// signal (errno EINTR) or when select failed (the next pass reports it).
int NetworkHandlerWait();
/// Closes the four listeners; always kEipStatusOk.
EipStatus NetworkHandlerFinish();

/// The stack tick, due every 10 ms of the stack clock: the application's
/// HandleApplication, the delayed ListIdentity replies, then the
/// connections (CipConnMgrClass::ManageConnections). The pass runs it once
/// for every tick due.
void ManageConnections();

/// Source of the monotonic time, in microseconds truncated to 32 bits, that
/// the service pass measures elapsed time with.
typedef unsigned (*UsecsClock)();
/// Replaces the time source (null restores the system's monotonic clock);
/// returns the previous one. Lets a test drive the tick accounting.
UsecsClock SetUsecsClock(UsecsClock aClock);

#endif  // TESSEL_SERVER_NETWORK_NETWORKHANDLER_H_
