/*
 * Turns SIGINT and SIGTERM into a stored number that threads can read or sleep on. The handler
 * keeps the first signal in s_caught and writes a byte to two pipes, one for each waiting
 * function, so that neither drains the other's wake-up. Install() must run first, as it makes the
 * pipes and sets the handler.
 */
#include "stop_signal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace stopsignal {

namespace {

volatile sig_atomic_t s_caught = 0;
int s_wake[2] = {-1, -1};
int s_watch[2] = {-1, -1};

void wake(int aFd)
{
    if (aFd >= 0) {
        char byte = 1;
        ssize_t ignored = write(aFd, &byte, 1);
        (void)ignored;
    }
}

void onSignal(int aSignal)
{
    // write() may change errno, which the interrupted code may be about to read.
    int saved = errno;
    if (s_caught == 0)
        s_caught = aSignal;
    wake(s_wake[1]);
    wake(s_watch[1]);
    errno = saved;
}

long long nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

bool Install()
{
    // Non-blocking ends keep the handler from hanging on a full pipe and let the drain loops end
    // on an empty one.
    if (s_wake[0] < 0 && pipe2(s_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    if (s_watch[0] < 0 && pipe2(s_watch, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &sa, nullptr) == 0 && sigaction(SIGTERM, &sa, nullptr) == 0;
}

int Caught()
{
    return s_caught;
}

bool WaitForStop(int aMs)
{
    // A fixed end on the monotonic clock keeps early wake-ups from lengthening the wait.
    long long end = nowMs() + aMs;
    while (s_caught == 0) {
        long long left = end - nowMs();
        if (left <= 0)
            break;
        pollfd p = {s_wake[0], POLLIN, 0};
        int rc = poll(&p, s_wake[0] >= 0 ? 1 : 0, int(left));
        if (rc > 0) {
            char drain[16];
            while (read(s_wake[0], drain, sizeof(drain)) > 0) {
            }
        }
    }
    return s_caught != 0;
}

int WaitForSignal()
{
    while (s_caught == 0) {
        pollfd p = {s_watch[0], POLLIN, 0};
        if (poll(&p, s_watch[0] >= 0 ? 1 : 0, s_watch[0] >= 0 ? -1 : 100) > 0) {
            char drain[16];
            while (read(s_watch[0], drain, sizeof(drain)) > 0) {
            }
        }
    }
    return s_caught;
}

}  // namespace stopsignal
