#ifndef TESTS_SUPPORT_NOTIFY_SOCKET_H_
#define TESTS_SUPPORT_NOTIFY_SOCKET_H_

// The service manager's side of the notification protocol, for tests: a
// Unix datagram socket of the test's own that a program started with
// NOTIFY_SOCKET=Path() sends its READY=1 and WATCHDOG=1 messages to.

#include <string>
#include <vector>

class NotifySocket {
public:
    NotifySocket();   ///< binds a fresh socket in a temporary directory
    ~NotifySocket();  ///< closes it and removes the directory

    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    const std::string& Path() const { return path_; }

    /// Receives the next datagram (one message, possibly several lines);
    /// false when none arrived within aSeconds.
    bool Receive(std::string* aMessage, double aSeconds);
    /// Waits until a datagram holding the line aLine arrives, dropping those
    /// before it; false after aSeconds.
    bool WaitFor(const std::string& aLine, double aSeconds);
    /// The datagrams that arrive within aSeconds, waiting the whole time.
    std::vector<std::string> Collect(double aSeconds);
    /// Drops every datagram already queued.
    void Drain();

private:
    std::string dir_;
    std::string path_;
    int fd_ = -1;
};

/// Number of datagrams of aMessages that hold the line aLine.
int CountLine(const std::vector<std::string>& aMessages, const std::string& aLine);

#endif  // TESTS_SUPPORT_NOTIFY_SOCKET_H_
