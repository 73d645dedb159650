#ifndef SHARED_SERVICE_NOTIFY_H_
#define SHARED_SERVICE_NOTIFY_H_

/// Talks to the service manager (systemd's notification socket, through
/// libsystemd's sd_notify) so that a unit of Type=notify knows when the
/// program is ready and, with WatchdogSec, restarts it when its working
/// loop stops. Without NOTIFY_SOCKET in the environment nothing is sent.
///
/// Call both from the loop that does the program's work (one thread): a
/// blocked loop then stops the keep-alives, which is the point.

namespace servicenotify {

/// Sends READY=1 the first time it is called; later calls do nothing.
void Ready();

/// Sends WATCHDOG=1 when the service manager asks for keep-alives
/// (WATCHDOG_USEC) and a quarter of its interval has passed since the last
/// one; otherwise it only reads the clock.
void Alive();

}  // namespace servicenotify

#endif  // SHARED_SERVICE_NOTIFY_H_
