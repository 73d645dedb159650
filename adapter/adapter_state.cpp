#include "adapter_state.h"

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
