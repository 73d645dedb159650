// The adapter and the service manager: READY=1 once the listeners are open,
// keep-alives (WATCHDOG=1) while the network pass runs and none while it is
// held, here by a standard output that nobody reads (a journal that stopped).
// The service manager's socket is one of the test's own.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <poll.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "adapter_process.h"
#include "notify_socket.h"

namespace {

const char* const kAddress = "127.0.0.60";

/// Keep-alives every 100 ms: a quarter of the interval asked for.
const char* const kWatchdogUsec = "400000";

bool listenerAccepts(const char* aAddress)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(44818);
    inet_pton(AF_INET, aAddress, &sa.sin_addr);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

/// Reads what the pipe holds now; false when it ended.
bool drainPipe(int aFd)
{
    char buf[65536];
    for (;;) {
        pollfd p = {aFd, POLLIN, 0};
        if (poll(&p, 1, 0) != 1)
            return true;
        if (read(aFd, buf, sizeof buf) <= 0)
            return false;
    }
}

TEST(ServiceNotify, ReadyWhenListeningKeepAlivesFromTheNetworkPassNoneWhileItIsHeld)
{
    NotifySocket manager;
    auto settings = std::map<std::string, std::string>{
        {"EIP_IP_ADDRESS", kAddress}, {"EIP_NETWORK_MASK", "255.0.0.0"},
        {"EIP_PUBLISH_PERIOD_MS", "600000"}, {"EIP_TRACE_LEVEL", "15"},
        {"NOTIFY_SOCKET", manager.Path()}, {"WATCHDOG_USEC", kWatchdogUsec}};
    AdapterProcess adapter(settings, "", true);
    int out = adapter.StdoutPipe();

    // READY=1 comes once the listeners are open: the TCP listener accepts
    // at once.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string message;
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(drainPipe(out));
        if (manager.Receive(&message, 0.05))
            ready = message == "READY=1";
    }
    ASSERT_TRUE(ready) << "no READY=1";
    EXPECT_TRUE(listenerAccepts(kAddress));

    // Running: keep-alives, about ten a second.
    int alive = 0;
    until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(drainPipe(out));
        if (manager.Receive(&message, 0.05))
            alive += message == "WATCHDOG=1";
    }
    EXPECT_GE(alive, 5) << "keep-alives in 2 s";

    // Stop reading: the requests' traces fill the pipe and the next write of
    // the pass blocks; a request then goes unanswered (3 s).
    bool answered = true;
    auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (answered && std::chrono::steady_clock::now() < stop) {
        EncapClient probe(kAddress);
        answered = probe.RegisterSession() != 0;
    }
    ASSERT_FALSE(answered) << "the adapter's output never filled the pipe";

    // Held: every keep-alive sent before the blocked write is queued by now.
    manager.Drain();
    std::vector<std::string> held = manager.Collect(1.5);
    EXPECT_EQ(CountLine(held, "WATCHDOG=1"), 0) << "keep-alives while the pass is held";

    // Read again: the pass goes on, and so do the keep-alives.
    alive = 0;
    until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (alive < 3 && std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(drainPipe(out));
        if (manager.Receive(&message, 0.05))
            alive += message == "WATCHDOG=1";
    }
    EXPECT_EQ(alive, 3) << "keep-alives once the pass runs again";

    // Its last lines must be read for it to end.
    std::thread reader([out] {
        char buf[65536];
        while (read(out, buf, sizeof buf) > 0) {
        }
    });
    adapter.Signal(SIGTERM);
    EXPECT_EQ(adapter.WaitExit(), 0);
    reader.join();
}

TEST(ServiceNotify, WithoutAWatchdogOnlyReady)
{
    NotifySocket manager;
    AdapterProcess adapter({{"EIP_IP_ADDRESS", "127.0.0.61"}, {"EIP_NETWORK_MASK", "255.0.0.0"},
                            {"EIP_PUBLISH_PERIOD_MS", "600000"}, {"NOTIFY_SOCKET", manager.Path()}});
    ASSERT_TRUE(manager.WaitFor("READY=1", 20)) << adapter.Stdout();
    EXPECT_TRUE(adapter.WaitForOutput("running..."));
    EXPECT_EQ(manager.Collect(1.0).size(), 0u) << "no keep-alives without WATCHDOG_USEC";
    adapter.Signal(SIGTERM);
    EXPECT_EQ(adapter.WaitExit(), 0);
}

}  // namespace
