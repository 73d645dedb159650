#include "adapter_state.h"

std::atomic<int> runningIndicator{1};
std::atomic<int> numberOfActiveConnections{0};
volatile sig_atomic_t g_end_stack = 0;

void LeaveStack(int signal)
{
    (void)signal;
    // Only an async-signal-safe store here; the main loop reports the signal.
    g_end_stack = 1;
}
