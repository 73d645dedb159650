#ifndef TAGPUSHER_STOP_SIGNAL_H_
#define TAGPUSHER_STOP_SIGNAL_H_

/// SIGINT and SIGTERM ask the tag writer to stop. The handler only records
/// the signal and wakes a waiting WaitForStop(); the main loop then reports
/// and ends the process.

namespace stopsignal {

/// Installs the handler for SIGINT and SIGTERM. False when it cannot.
bool Install();

/// The number of the first stop signal caught, 0 while there is none.
int Caught();

/// Waits aMs milliseconds or until a stop signal arrives; true when one has.
bool WaitForStop(int aMs);

/// Waits until a stop signal has been caught and returns its number; for
/// a thread of its own (it takes none of WaitForStop()'s wake-ups).
int WaitForSignal();

}  // namespace stopsignal

#endif  // TAGPUSHER_STOP_SIGNAL_H_
