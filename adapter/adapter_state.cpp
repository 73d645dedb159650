/*
 * Holds the flags that the main loop and the publisher thread share, and the two routes by which a
 * stop signal sets g_end_stack: the LeaveStack handler, or TakeStopSignal for signals that
 * BlockStopSignals keeps pending.
 */
#include "adapter_state.h"

#include <pthread.h>
#include <time.h>

#include <initializer_list>

std::atomic<int> runningIndicator{1};
std::atomic<int> numberOfActiveConnections{0};
volatile sig_atomic_t g_end_stack = 0;

void LeaveStack(int signal)
{
    (void)signal;
    // Only an async-signal-safe store here; the main loop reports the signal.
    g_end_stack = 1;
}

void KeepLeaveStackHandlers()
{
    for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
        struct sigaction now;
        // sa_handler may share storage with sa_sigaction, so it is compared only when SA_SIGINFO
        // is clear.
        if (sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
            now.sa_handler == LeaveStack)
            continue;
        struct sigaction ours = {};
        ours.sa_handler = LeaveStack;
        sigemptyset(&ours.sa_mask);
        ours.sa_flags = SA_RESTART;
        sigaction(sig, &ours, nullptr);
    }
}

namespace {

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGHUP, SIGINT, SIGTERM})
        sigaddset(&set, sig);
    return set;
}

}  // namespace

void BlockStopSignals()
{
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool TakeStopSignal()
{
    sigset_t set = stopSignals();
    // A zero timeout makes sigtimedwait a poll: with nothing pending it fails at once instead of
    // blocking the loop.
    timespec now = {0, 0};
    if (sigtimedwait(&set, nullptr, &now) <= 0)
        return false;
    g_end_stack = 1;
    return true;
}
