#include "service_notify.h"

#include <systemd/sd-daemon.h>
#include <time.h>

#include <atomic>
#include <cstdint>

namespace servicenotify {

namespace {

std::atomic<bool> s_ready{false};

/// Microseconds between two keep-alives; 0 when none are asked for, -1
/// before the environment has been read.
std::atomic<int64_t> s_period_usecs{-1};
std::atomic<int64_t> s_last_usecs{0};

int64_t nowUsecs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int64_t period()
{
    int64_t p = s_period_usecs.load(std::memory_order_relaxed);
    if (p >= 0)
        return p;
    uint64_t interval = 0;
    // Also false when WATCHDOG_PID names another process.
    p = sd_watchdog_enabled(0, &interval) > 0 ? int64_t(interval / 4) : 0;
    s_period_usecs.store(p, std::memory_order_relaxed);
    return p;
}

}  // namespace

void Ready()
{
    if (s_ready.exchange(true))
        return;
    sd_notify(0, "READY=1");
    s_last_usecs.store(nowUsecs(), std::memory_order_relaxed);
}

void Alive()
{
    int64_t p = period();
    if (p == 0)
        return;
    int64_t now = nowUsecs();
    if (now - s_last_usecs.load(std::memory_order_relaxed) < p)
        return;
    s_last_usecs.store(now, std::memory_order_relaxed);
    sd_notify(0, "WATCHDOG=1");
}

}  // namespace servicenotify
