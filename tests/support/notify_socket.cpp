/*
 * Binds a datagram socket in a temporary directory and reads what is sent to it, one message per
 * datagram. Receive does the timed wait; WaitFor and Collect call it repeatedly with the time left
 * until their own deadline, so several messages share one limit.
 */
#include "notify_socket.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;

// Compares whole lines: READY=1 is found in a message of READY=1 and STATUS=x, but not in one that
// holds READY=10.
bool holdsLine(const std::string& aMessage, const std::string& aLine)
{
    std::istringstream in(aMessage);
    std::string line;
    while (std::getline(in, line)) {
        if (line == aLine)
            return true;
    }
    return false;
}

}  // namespace

NotifySocket::NotifySocket()
{
    char dir[] = "/tmp/notify_test.XXXXXX";
    if (!mkdtemp(dir))
        abort();
    dir_ = dir;
    path_ = dir_ + "/notify";
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // The address is zeroed and the last byte is held back, so the path stays null-terminated.
    path_.copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        abort();
}

NotifySocket::~NotifySocket()
{
    close(fd_);
    // The socket file has to go first, because rmdir removes only an empty directory.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
}

bool NotifySocket::Receive(std::string* aMessage, double aSeconds)
{
    auto until = Clock::now() + std::chrono::duration<double>(aSeconds);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p = {fd_, POLLIN, 0};
        // Once the deadline has passed the timeout is 0, so a datagram already queued is still
        // returned when aSeconds is 0.
        if (poll(&p, 1, left > 0 ? int(left) : 0) == 1) {
            char buf[4096];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n >= 0) {
                aMessage->assign(buf, size_t(n));
                return true;
            }
        }
        // poll can return early, on a signal or because the wait was cut to whole milliseconds;
        // the clock decides when to give up.
        if (Clock::now() >= until)
            return false;
    }
}

bool NotifySocket::WaitFor(const std::string& aLine, double aSeconds)
{
    auto until = Clock::now() + std::chrono::duration<double>(aSeconds);
    std::string message;
    for (;;) {
        double left = std::chrono::duration<double>(until - Clock::now()).count();
        if (!Receive(&message, left > 0 ? left : 0))
            return false;
        if (holdsLine(message, aLine))
            return true;
    }
}

std::vector<std::string> NotifySocket::Collect(double aSeconds)
{
    std::vector<std::string> messages;
    auto until = Clock::now() + std::chrono::duration<double>(aSeconds);
    std::string message;
    for (;;) {
        double left = std::chrono::duration<double>(until - Clock::now()).count();
        if (left <= 0)
            return messages;
        if (Receive(&message, left))
            messages.push_back(message);
    }
}

void NotifySocket::Drain()
{
    char buf[4096];
    // An empty datagram gives 0 and keeps the loop going; an empty queue gives -1 and ends it.
    while (recv(fd_, buf, sizeof buf, MSG_DONTWAIT) >= 0) {
    }
}

int CountLine(const std::vector<std::string>& aMessages, const std::string& aLine)
{
    int count = 0;
    for (const std::string& m : aMessages)
        count += holdsLine(m, aLine);
    return count;
}
