/*
 * Limits how many lines each trace site prints. Pass() lets ten lines through per one-second
 * window and counts the rest; a gate that leaves a line out joins a pending list, which
 * TraceGatesTick() walks to print the counts even if the site has fallen silent. The gates carry
 * the list links themselves, so nothing is allocated.
 */
#include "trace.h"

#include <time.h>

int g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL;

namespace {

uint64_t monotonicMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

TraceClock s_clock = monotonicMs;

/// Gates that have left lines out and not yet said so.
TraceGate* s_pending = nullptr;

const uint64_t kWindowMs = 1000;

}  // namespace

bool TraceGate::Pass(const char* aSite)
{
    uint64_t now = s_clock();
    if (now - window_start_ms_ >= kWindowMs) {
        report();
        window_start_ms_ = now;
        passed_ = 0;
    }
    if (passed_ < kTraceLinesPerSecond) {
        ++passed_;
        return true;
    }
    site_ = aSite;
    ++left_out_;
    // A gate joins the list once; a second insertion would overwrite next_ and corrupt the list.
    if (!listed_) {
        listed_ = true;
        next_ = s_pending;
        s_pending = this;
    }
    return false;
}

void TraceGate::report()
{
    if (left_out_ == 0)
        return;
    LOG_TRACE("%s: %lu more lines like the last left out (at most %u a second)\n", site_, left_out_,
              kTraceLinesPerSecond);
    left_out_ = 0;
}

void TraceGatesTick()
{
    if (!s_pending)
        return;
    uint64_t now = s_clock();
    TraceGate** link = &s_pending;
    while (*link) {
        TraceGate* gate = *link;
        // A zero count means Pass() has already reported in a new window; there is nothing to
        // print, but the gate must still leave the list.
        if (gate->left_out_ == 0 || now - gate->window_start_ms_ >= kWindowMs) {
            gate->report();
            // A new second starts with this report: the next lines pass.
            gate->window_start_ms_ = now;
            gate->passed_ = 0;
            gate->listed_ = false;
            *link = gate->next_;
            gate->next_ = nullptr;
        }
        else {
            link = &gate->next_;
        }
    }
}

TraceClock SetTraceClock(TraceClock aClock)
{
    TraceClock previous = s_clock;
    s_clock = aClock ? aClock : monotonicMs;
    return previous;
}
