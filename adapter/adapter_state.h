#ifndef EXAMPLES_POSIX_ADAPTER_STATE_H_
#define EXAMPLES_POSIX_ADAPTER_STATE_H_

#include <signal.h>

#include <atomic>

/// 1: adapter mode ("cip"), the main loop counts connections; 0: tag-writer
/// mode ("eip"). Written by the sensor publisher, read by the main loop.
extern std::atomic<int> runningIndicator;

/// Number of encapsulation sessions that are open and registered. Written by
/// the main loop, read by the sensor publisher.
extern std::atomic<int> numberOfActiveConnections;

/// Set by the signal handler: leave the main loop.
extern volatile sig_atomic_t g_end_stack;

/// Handler of SIGHUP, SIGINT and SIGTERM: asks the main loop to end.
void LeaveStack(int signal);

/// Makes LeaveStack the handler of SIGHUP, SIGINT and SIGTERM where it is
/// not. The database client library installs handlers of its own for SIGINT
/// and SIGTERM when it first connects (they shut down every open connection
/// under the publisher, which then cannot even close it); the publisher calls
/// this after each connect so that a signal only ever ends the main loop.
void KeepLeaveStackHandlers();

/// Blocks SIGHUP, SIGINT and SIGTERM in the calling thread and in every
/// thread it starts afterwards (the main thread calls it first thing), so
/// that no handler ever takes them: the database library's own, in place
/// while the publisher connects, would swallow a stop signal.
/// TakeStopSignal() collects them instead.
void BlockStopSignals();

/// Takes a pending SIGHUP, SIGINT or SIGTERM, if any, and then asks the main
/// loop to end (as LeaveStack does); true when it took one. Never waits.
bool TakeStopSignal();

#endif  // EXAMPLES_POSIX_ADAPTER_STATE_H_
