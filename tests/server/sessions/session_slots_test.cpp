// Session slots on the real adapter over real sockets: whatever up to five
// other peers do, a scanner that connects gets a session, unless five peers
// are really working. Connections that never register are closed after
// EIP_REGISTER_TIMEOUT_MS; with every slot held, a newcomer takes the slot
// of the peer silent longest (at least EIP_IDLE_SESSION_MS) whose session
// owns no open class-1 or class-3 connection. Each closing is logged with
// its reason. The scanner retries as a real one does; every wait is bounded.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adapter_process.h"
#include "cip_client.h"
#include "fo_builders.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kTcpIp = 0xF5;

void pause1ms()
{
    usleep(1000);
}

std::unique_ptr<AdapterProcess> startAdapter(const char* aIp, const std::map<std::string, std::string>& aMore)
{
    std::map<std::string, std::string> settings = {{"EIP_IP_ADDRESS", aIp},
                                                   {"EIP_NETWORK_MASK", "255.0.0.0"},
                                                   {"EIP_PUBLISH_PERIOD_MS", "600000"},
                                                   {"EIP_TRACE_LEVEL", "15"}};
    for (const auto& kv : aMore)
        settings[kv.first] = kv.second;
    auto adapter = std::make_unique<AdapterProcess>(settings);
    if (!adapter->WaitForOutput("running...", 20))
        return nullptr;
    return adapter;
}

int countOf(const std::string& aText, const std::string& aPart)
{
    int n = 0;
    for (size_t at = aText.find(aPart); at != std::string::npos; at = aText.find(aPart, at + 1))
        ++n;
    return n;
}

/// Waits until the adapter has printed aText aCount times.
bool waitForOutputCount(AdapterProcess& aAdapter, const std::string& aText, int aCount, double aSeconds)
{
    auto until = Clock::now() + std::chrono::duration<double>(aSeconds);
    while (countOf(aAdapter.Stdout(), aText) < aCount) {
        if (Clock::now() >= until)
            return false;
        usleep(20000);
    }
    return true;
}

/// True once the peer has closed aFd (end of stream or reset), within aSeconds.
bool closedByPeer(int aFd, double aSeconds)
{
    auto until = Clock::now() + std::chrono::duration<double>(aSeconds);
    for (;;) {
        pollfd p = {aFd, POLLIN, 0};
        if (poll(&p, 1, 20) == 1) {
            char b[256];
            ssize_t n = recv(aFd, b, sizeof b, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno == ECONNRESET))
                return true;
        }
        if (Clock::now() >= until)
            return false;
    }
}

/// Still open: nothing says the peer closed it.
bool stillOpen(int aFd)
{
    return !closedByPeer(aFd, 0.05);
}

/// A scanner that tries to register a session until it gets one; the
/// session, or null after aSeconds. *aRefused counts the attempts refused.
std::unique_ptr<CipClient> scannerGetsIn(const char* aIp, double aSeconds, int* aRefused)
{
    auto until = Clock::now() + std::chrono::duration<double>(aSeconds);
    *aRefused = 0;
    while (Clock::now() < until) {
        auto scanner = std::make_unique<CipClient>(aIp, pause1ms);
        if (scanner->Open())
            return scanner;
        ++*aRefused;
        usleep(100000);
    }
    return nullptr;
}

/// A TCP connection that never sends anything.
int silentConnection(const char* aIp)
{
    return TcpConnect(aIp, 44818);
}

const char* const kAccepted = "session peer:";

TEST(SessionSlots, ConnectionsThatNeverRegisterAreClosedAndAScannerGetsIn)
{
    const struct {
        const char* timeout_ms;  // nullptr: the default, 10 s
        double bound_secs;
        const char* reason;
    } cases[] = {
        {"1500", 6, "no RegisterSession within 1500 ms"},
        {nullptr, 14, "no RegisterSession within 10000 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout_ms ? c.timeout_ms : "default");
        std::map<std::string, std::string> more;
        if (c.timeout_ms)
            more["EIP_REGISTER_TIMEOUT_MS"] = c.timeout_ms;
        auto adapter = startAdapter("127.0.0.71", more);
        ASSERT_TRUE(adapter);
        std::vector<int> silent;
        for (int i = 0; i < 5; ++i)
            silent.push_back(silentConnection("127.0.0.71"));
        ASSERT_TRUE(waitForOutputCount(*adapter, kAccepted, 5, 10)) << adapter->Stdout();

        int refused = 0;
        auto scanner = scannerGetsIn("127.0.0.71", c.bound_secs, &refused);
        ASSERT_TRUE(scanner) << "locked out; refused " << refused << " times";
        EXPECT_GT(refused, 0) << "the silent connections held every slot at first";
        for (int fd : silent) {
            EXPECT_TRUE(closedByPeer(fd, 2));
            close(fd);
        }
        EXPECT_EQ(scanner->Get(1, 1, 1).general_status, 0);
        EXPECT_TRUE(adapter->WaitForLog(c.reason));
        std::string log = adapter->Log();
        EXPECT_EQ(countOf(log, "Connection closed by the adapter: closing an unregistered connection of 127.0.0.1:"), 5)
            << log;
        // With the defaults the scanner may come just as the silent
        // connections have been idle for 10 s, and take a slot itself.
        const std::string taken = "its slot goes to a new connection";
        EXPECT_EQ(countOf(log, c.reason) + countOf(log, taken), 5) << log;
        EXPECT_GE(countOf(log, c.reason), 4) << log;
        std::string out = adapter->Stdout();
        EXPECT_EQ(countOf(out, c.reason) + countOf(out, taken), 5) << "one trace line each";
        adapter->Signal(SIGINT);
        EXPECT_EQ(adapter->WaitExit(), 0);
    }
}

TEST(SessionSlots, WithAgeingOffSilentSessionsGiveTheirSlotsToNewcomersOneByOne)
{
    // A peer turns the inactivity ageing off (attribute 13 = 0) and holds
    // five registered, silent sessions.
    auto adapter = startAdapter("127.0.0.72", {{"EIP_IDLE_SESSION_MS", "1500"}});
    ASSERT_TRUE(adapter);
    std::vector<std::unique_ptr<CipClient>> holders;
    for (int i = 0; i < 5; ++i) {
        holders.push_back(std::make_unique<CipClient>("127.0.0.72", pause1ms));
        ASSERT_TRUE(holders.back()->Open());
        if (i == 0) {
            ASSERT_EQ(holders[0]->Set(kTcpIp, 1, 13, {0, 0}).general_status, 0);
        }
    }
    // The first holder last spoke before the others registered: silent
    // longest, it goes first.
    int refused = 0;
    auto first = scannerGetsIn("127.0.0.72", 8, &refused);
    ASSERT_TRUE(first) << "locked out; refused " << refused << " times";
    EXPECT_TRUE(closedByPeer(holders[0]->fd(), 2));
    for (int i = 1; i < 5; ++i)
        EXPECT_TRUE(stillOpen(holders[size_t(i)]->fd())) << i;
    EXPECT_EQ(first->Get(1, 1, 1).general_status, 0);
    EXPECT_TRUE(adapter->WaitForLog("with no open connection, its slot goes to a new connection"));
    std::string log = adapter->Log();
    EXPECT_NE(log.find("Connection closed by the adapter: closing session " + std::to_string(holders[0]->session()) +
                       " of 127.0.0.1:"),
              std::string::npos)
        << log;
    // The newcomer's session is the one the scan logs, not a session gone.
    EXPECT_TRUE(adapter->WaitForLog("Closed connection: 127.0.0.1"));

    // Attribute 13 keeps its meaning: still 0, no ageing.
    CipReply ageing = first->Get(kTcpIp, 1, 13);
    EXPECT_EQ(ageing.data, (Bytes{0, 0}));

    // The next newcomer takes the next silent session, and so on.
    auto second = scannerGetsIn("127.0.0.72", 8, &refused);
    ASSERT_TRUE(second);
    EXPECT_TRUE(closedByPeer(holders[1]->fd(), 2));
    EXPECT_TRUE(stillOpen(first->fd()));
    adapter->Signal(SIGINT);
    EXPECT_EQ(adapter->WaitExit(), 0);
}

TEST(SessionSlots, TwoHundredConnectionsAtOnceDoNotKeepAScannerOut)
{
    auto adapter = startAdapter("127.0.0.73", {{"EIP_REGISTER_TIMEOUT_MS", "1500"}});
    ASSERT_TRUE(adapter);
    std::vector<int> crowd;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(44818);
    inet_pton(AF_INET, "127.0.0.73", &sa.sin_addr);
    for (int i = 0; i < 200; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        crowd.push_back(fd);
    }
    ASSERT_TRUE(waitForOutputCount(*adapter, kAccepted, 5, 10)) << adapter->Stdout();
    int refused = 0;
    auto scanner = scannerGetsIn("127.0.0.73", 15, &refused);
    EXPECT_TRUE(scanner) << "locked out; refused " << refused << " times";
    if (scanner) {
        EXPECT_EQ(scanner->Get(1, 1, 1).general_status, 0);
    }
    for (int fd : crowd)
        close(fd);
    adapter->Signal(SIGINT);
    EXPECT_EQ(adapter->WaitExit(), 0);
}

/// A class-3 connection to the message router that lives for a minute
/// without traffic.
ForwardOpen quietClass3(uint16_t aSerial)
{
    ForwardOpen f;
    f.serial = aSerial;
    f.o_t_rpi = 2000000;
    f.t_o_rpi = 2000000;
    f.multiplier = 3;  // x32: 64 s
    f.o_t_ncp = Ncp(504, kIOConnTypePointToPoint, false);
    f.t_o_ncp = Ncp(504, kIOConnTypePointToPoint, false);
    f.trigger = 0xA3;
    f.path = {0x20, 0x02, 0x24, 0x01};
    return f;
}

TEST(SessionSlots, ASessionThatOwnsAnOpenConnectionIsNeverTaken)
{
    auto adapter = startAdapter("127.0.0.74", {{"EIP_IDLE_SESSION_MS", "1000"}});
    ASSERT_TRUE(adapter);
    // Four sessions with a class-3 connection each, one with a class-1
    // input-only connection (RPI 100 ms, x512: open for 51 s without
    // heartbeats); then every TCP connection falls silent.
    std::vector<std::unique_ptr<CipClient>> owners;
    for (int i = 0; i < 4; ++i) {
        owners.push_back(std::make_unique<CipClient>("127.0.0.74", pause1ms));
        ASSERT_TRUE(owners.back()->Open());
        ASSERT_EQ(CmRequest(owners.back().get(), 0x54, quietClass3(uint16_t(10 + i)).Data()).general_status, 0);
    }
    int io = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
    ASSERT_EQ(bind(io, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    socklen_t len = sizeof local;
    getsockname(io, reinterpret_cast<sockaddr*>(&local), &len);
    owners.push_back(std::make_unique<CipClient>("127.0.0.74", pause1ms));
    ASSERT_TRUE(owners.back()->Open());
    ForwardOpen input;
    input.serial = 20;
    input.o_t_rpi = 100000;
    input.t_o_rpi = 100000;
    input.multiplier = 7;
    CmReply opened = CmRequest(owners.back().get(), 0x54, input.Data(),
                               SockAddrItem(0x8001, "0.0.0.0", ntohs(local.sin_port)));
    ASSERT_EQ(opened.general_status, 0);

    // Silent for twice the idle time and more: every peer still counts as
    // working, so newcomers are refused.
    usleep(2500000);
    for (int attempt = 0; attempt < 3; ++attempt) {
        CipClient newcomer("127.0.0.74", pause1ms);
        EXPECT_FALSE(newcomer.Open()) << "attempt " << attempt;
    }
    for (const auto& owner : owners)
        EXPECT_TRUE(stillOpen(owner->fd()));
    uint8_t produced[600];
    EXPECT_GT(recv(io, produced, sizeof produced, 0), 0) << "the class-1 connection produces";

    // The class-1 connection is closed: its session, silent, owns nothing
    // now and goes to the next newcomer; the class-3 owners stay.
    CmReply closed = CmRequest(owners[4].get(), 0x4E, ForwardCloseData(20, input.vendor, input.originator_serial));
    ASSERT_EQ(closed.general_status, 0);
    int refused = 0;
    auto newcomer = scannerGetsIn("127.0.0.74", 8, &refused);
    ASSERT_TRUE(newcomer);
    EXPECT_TRUE(closedByPeer(owners[4]->fd(), 2));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(stillOpen(owners[size_t(i)]->fd())) << i;
    EXPECT_EQ(newcomer->Get(1, 1, 1).general_status, 0);
    close(io);
    adapter->Signal(SIGINT);
    EXPECT_EQ(adapter->WaitExit(), 0);
}

}  // namespace
