/*
 * Thin wrappers over POSIX calls that pause, read the wall clock and probe a host; the probe forks
 * a child that becomes the ping utility and turns its exit status into 1 or 0.
 */
#include "utils_posix.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

int util_sleep_ms(int ms)
{
    timeval tv;
    // A timeval takes whole seconds plus microseconds below one second: 1500 ms becomes 1 s and
    // 500000 us.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return select(0, nullptr, nullptr, nullptr, &tv);
}

int64_t util_time_ms()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

int pingDevice(const std::string& ipAddress)
{
    in_addr parsed;
    // c_str() ends at an embedded NUL, so without this check a valid address followed by NUL and
    // more text would pass.
    if (ipAddress.find('\0') != std::string::npos ||
        inet_pton(AF_INET, ipAddress.c_str(), &parsed) != 1)
        return 0;
    pid_t child = fork();
    if (child < 0)
        return 0;
    if (child == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execlp("ping", "ping", "-n", "-c", "1", ipAddress.c_str(), static_cast<char*>(nullptr));
        // Reached only when execlp fails; _exit skips the exit handlers and stdio buffers
        // inherited from the parent.
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return 0;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
}
