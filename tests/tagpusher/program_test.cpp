// The tagpusher program: start-up, its log, and how SIGINT and SIGTERM end
// it, at once during the wait between cycles and between two tags.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cycle_fixture.h"
#include "tagpusher_log.h"
#include "tagpusher_process.h"

namespace {


/// A PLC address that accepts connections and never answers.
class SilentPlc {
public:
    explicit SilentPlc(const char* aAddress)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(44818);
        inet_pton(AF_INET, aAddress, &a.sin_addr);
        m_ok = bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && listen(m_fd, 64) == 0;
    }
    ~SilentPlc() { close(m_fd); }
    bool ok() const { return m_ok; }

private:
    int m_fd = -1;
    bool m_ok = false;
};

class Program : public CycleTest {
protected:
    std::map<std::string, std::string> settings(const char* aCycleMs, const char* aTagTimeoutMs = "1000")
    {
        DatabaseSettings db = SettingsFor(SchemaDatabase());
        return {{"KESTREL_DB_SERVER", db.server},
                {"KESTREL_DB_FILE", db.file},
                {"KESTREL_DB_USER", db.user},
                {"KESTREL_DB_PASSWORD", db.password},
                {"TAGPUSHER_CYCLE_MS", aCycleMs},
                {"TAGPUSHER_TAG_TIMEOUT_MS", aTagTimeoutMs}};
    }
};

}  // namespace

TEST_F(Program, StopSignalsEndTheWaitAtOnceWithTheirNumber)
{
    InsertCommon("server", "cip");
    for (int signum : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signum);
        // The wait between cycles is ten minutes: only the signal can end it.
        TagpusherProcess p(settings("600000"));
        ASSERT_TRUE(p.WaitForLog("Ethernet/IP daemon started"));
        ASSERT_TRUE(p.WaitForLog("info", 1));
        // The first cycle has printed its line once the wait begins.
        for (int i = 0; i < 1500 && p.Stdout().find("AAA: ") == std::string::npos; ++i)
            usleep(20000);
        p.Signal(signum);
        EXPECT_EQ(p.WaitExit(), signum);
        std::string out = p.Stdout();
        EXPECT_NE(out.find("Caught signal " + std::to_string(signum) + "\n"), std::string::npos)
            << out;
        std::string log = p.Log();
        EXPECT_NE(log.find("error   [" ), std::string::npos) << log;
        EXPECT_NE(log.find("] Caught signal " + std::to_string(signum)), std::string::npos) << log;
        EXPECT_EQ(CountOf(out, "AAA: "), 1u) << out;
        EXPECT_EQ(p.Stderr().find("ERROR"), std::string::npos) << p.Stderr();
    }
}

TEST_F(Program, SigintBetweenTagsEndsTheCycle)
{
    if (!TagClientWorks())
        GTEST_SKIP() << "the tag client of this build cannot connect yet";
    InsertCommon("server", "eip");
    SensorRow s = Vexora("C4:7F:51:00:10:01", "23010042");
    InsertSensor(s);
    InsertPlc(s.mac, "127.0.0.31", 0, 0);
    SilentPlc plc("127.0.0.31");
    ASSERT_TRUE(plc.ok());
    // Six tags of one second each: the signal comes during the first.
    TagpusherProcess p(settings("5000", "1000"));
    ASSERT_TRUE(p.WaitForLog("Updated info found for plc: 127.0.0.31"));
    p.Signal(SIGINT);
    EXPECT_EQ(p.WaitExit(), 2) << p.Stderr();
    std::string log = p.Log();
    EXPECT_LE(CountOf(log, "not correctly created or plc unreachable"), 1u) << log;
    EXPECT_NE(log.find("Caught signal 2"), std::string::npos) << log;
    EXPECT_EQ(Plc(s.mac, "127.0.0.31").last_idx, 0);
    EXPECT_EQ(PlcState(s.mac), "DOWN");
}

TEST_F(Program, BadSettingEndsWithStatusOne)
{
    auto st = settings("soon");
    TagpusherProcess p(st);
    EXPECT_EQ(p.WaitExit(), 1);
    EXPECT_NE(p.Stderr().find("TAGPUSHER_CYCLE_MS must be a number of milliseconds"),
              std::string::npos)
        << p.Stderr();
}
