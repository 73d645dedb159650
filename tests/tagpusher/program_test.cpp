// The tagpusher program: start-up, its log, how SIGINT and SIGTERM end it,
// at once during the wait between cycles, between two tags and while the
// database server does not answer, and how it lives through a database
// server that dies in the middle of its cycles.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "cycle_fixture.h"
#include "logix_sim_process.h"
#include "notify_socket.h"
#include "plc_handler.h"
#include "tag_mapping.h"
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
    // The program's output is in its own files; the test's messages stay visible.
    Program() { m_capture_stdout = false; }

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

    void SetDateOfEverySensor(int aDate)
    {
        soci::transaction tr(m_admin);
        m_admin << "update sensor set date_t = " + std::to_string(aDate);
        tr.commit();
    }

    /// Whether the marks of every row of aRows on aIp name the row's reading.
    bool AllMarked(const std::vector<SensorRow>& aRows, const std::string& aIp)
    {
        for (const SensorRow& r : aRows) {
            PlcRow p = Plc(r.mac, aIp);
            if (p.last_idx != r.idx || p.last_date_t != r.date_t)
                return false;
        }
        return true;
    }

    /// Waits until the marks of every row of aRows on aIp name aDate.
    bool WaitForMarks(const std::vector<SensorRow>& aRows, const std::string& aIp, int aDate)
    {
        for (int i = 0; i < 600; ++i) {
            bool all = true;
            for (const SensorRow& r : aRows)
                all = all && Plc(r.mac, aIp).last_date_t == aDate;
            if (all)
                return true;
            usleep(50000);
        }
        return false;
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
        // The first cycle has printed its line once the wait begins (its
        // output is flushed as it ends). A loaded machine may take long for
        // it: the signal is sent only once it is there.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (p.Stdout().find("AAA: ") == std::string::npos && std::chrono::steady_clock::now() < until)
            usleep(20000);
        ASSERT_NE(p.Stdout().find("AAA: "), std::string::npos) << "the first cycle did not end\n"
                                                               << p.Log() << p.Stderr();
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

TEST_F(Program, KeepsOneDatabaseConnectionFromCycleToCycle)
{
    // The database client library keeps a little of every connection ever
    // made, so the daemon makes one, not one per cycle, and a new one only
    // after a cycle whose database calls failed.
    InsertCommon("server", "cip");
    TagpusherProcess p(settings("20"));
    auto waitCycles = [&p](size_t aCount) {
        size_t start = CountOf(p.Stdout(), "AAA: ");
        for (int i = 0; i < 1500 && CountOf(p.Stdout(), "AAA: ") < start + aCount; ++i)
            usleep(10000);
        return CountOf(p.Stdout(), "AAA: ") >= start + aCount;
    };
    ASSERT_TRUE(waitCycles(2)) << p.Stdout() << p.Log();
    const std::string kOthers =
        "select cast(list(mon$attachment_id) as varchar(400)) from mon$attachments "
        "where mon$attachment_id <> current_connection and mon$system_flag = 0";
    std::string first = QueryText(kOthers);
    EXPECT_NE(first, "<null>");
    EXPECT_EQ(first.find(','), std::string::npos) << first;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(waitCycles(3)) << p.Stdout() << p.Log();
        EXPECT_EQ(QueryText(kOthers), first);
    }

    // A server that restarts ends that connection; the cycles after it connect again.
    TestServer().Kill();
    std::string error;
    ASSERT_TRUE(TestServer().Start(&error)) << error;
    ReconnectAdmin();
    ASSERT_TRUE(waitCycles(3)) << p.Stdout() << p.Log();
    std::string second = QueryText(kOthers);
    EXPECT_NE(second, "<null>");
    EXPECT_NE(second, first);
    EXPECT_EQ(second.find(','), std::string::npos) << second;

    p.Signal(SIGTERM);
    EXPECT_EQ(p.WaitExit(), SIGTERM) << p.Stderr();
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

TEST_F(Program, BadSettingEndsWithStatusTwo)
{
    auto st = settings("soon");
    TagpusherProcess p(st);
    EXPECT_EQ(p.WaitExit(), 2);
    EXPECT_NE(p.Stderr().find("Bad setting: TAGPUSHER_CYCLE_MS must be a number of milliseconds"),
              std::string::npos)
        << p.Stderr();
}

TEST_F(Program, DatabaseOutageIsToldOnceWithWhereTheDatabaseIsAndOnceWhenItIsBack)
{
    InsertCommon("server", "cip");
    TagpusherProcess p(settings("50"));
    ASSERT_TRUE(p.WaitForLog("Ethernet/IP daemon started"));
    const std::string where = "(server 127.0.0.1, port " + std::to_string(TestServer().port()) +
                              ", database " + SchemaDatabase() + ")";
    const std::string down = "Sensor database unavailable " + where + ": ";
    const std::string back = "Sensor database available again " + where;

    TestServer().Stop();
    ASSERT_TRUE(p.WaitForLog(down)) << p.Log() << p.Stderr() << p.Stdout();
    // Later cycles fail too (each call's report goes on) without telling the outage again.
    ASSERT_TRUE(p.WaitForLog("Could not connect to database. ERROR: ", 3)) << p.Log();
    EXPECT_EQ(CountOf(p.Log(), down), 1u) << p.Log();
    EXPECT_EQ(CountOf(p.Stdout(), down), 1u) << p.Stdout();
    EXPECT_EQ(CountOf(p.Log(), down + "Session is not connected."), 0u) << p.Log();

    std::string error;
    ASSERT_TRUE(TestServer().Start(&error)) << error;
    ReconnectAdmin();
    ASSERT_TRUE(p.WaitForLog(back)) << p.Log();
    size_t cycles = CountOf(p.Stdout(), "AAA: ");
    for (int i = 0; i < 500 && CountOf(p.Stdout(), "AAA: ") < cycles + 3; ++i)
        usleep(10000);
    EXPECT_EQ(CountOf(p.Log(), back), 1u) << p.Log();
    EXPECT_EQ(CountOf(p.Stdout(), back + "\n"), 1u) << p.Stdout();
    EXPECT_EQ(CountOf(p.Log(), "Sensor database unavailable"), 1u);
    for (const std::string& text : {p.Log(), p.Stdout(), p.Stderr()})
        EXPECT_EQ(text.find(TestServer().password()), std::string::npos);
    p.Signal(SIGTERM);
    EXPECT_EQ(p.WaitExit(), SIGTERM) << p.Stderr();
}

TEST_F(Program, DatabaseServerKilledDuringCyclesMarksOnlyWhatThePlcHolds)
{
    if (!TagClientWorks() || LogixSimProcess::Program().empty())
        GTEST_SKIP() << "no tag client or tag simulator in this build";
    InsertCommon("server", "eip");
    const char* const kIp = "127.0.0.32";
    const char* const kSuffixes[] = {"_acc_rms", "_vel_rms", "_skin_temp", "_units", "_time", "_peak"};
    std::vector<SensorRow> rows;
    std::vector<std::string> tags;
    for (int i = 0; i < 4; ++i) {
        SensorRow r = Vexora("C4:7F:51:00:30:" + std::to_string(10 + i), std::to_string(23030000 + i));
        r.date_t = 1734600000;
        InsertSensor(r);
        InsertPlc(r.mac, kIp, 0, 0);
        rows.push_back(r);
        for (const char* suffix : kSuffixes)
            tags.push_back("_" + r.serial + suffix + ":DINT");
    }
    auto plc = std::make_unique<LogixSimProcess>(kIp, tags);
    ASSERT_TRUE(plc->Started()) << plc->Output();
    // No wait between cycles: the server dies while readings are written,
    // marked or read, or while the cycle's connection ends.
    TagpusherProcess p(settings("0"));
    int date = rows[0].date_t;
    ASSERT_TRUE(WaitForMarks(rows, kIp, date)) << p.Stdout() << p.Log();

    const int kDelaysUs[] = {0, 1500, 4000, 9000, 20000, 45000};
    for (int delayUs : kDelaysUs) {
        SCOPED_TRACE("killed " + std::to_string(delayUs) + " us after a new reading");
        const int previous = date;
        date += 10;
        size_t reported = CountOf(p.Log(), "Could not ");
        SetDateOfEverySensor(date);
        usleep(useconds_t(delayUs));
        TestServer().Kill();
        for (int i = 0; i < 200 && CountOf(p.Log(), "Could not ") <= reported; ++i)
            usleep(50000);
        EXPECT_GT(CountOf(p.Log(), "Could not "), reported) << p.Log();

        // What the PLC holds now cannot change any more (it is gone when
        // the database is back), so the marks can be held against it.
        std::map<std::string, std::string> held = plc->Stop();
        std::string error;
        ASSERT_TRUE(TestServer().Start(&error)) << error;
        ReconnectAdmin();
        for (const SensorRow& r : rows) {
            SCOPED_TRACE(r.mac);
            int marked = Plc(r.mac, kIp).last_date_t;
            EXPECT_TRUE(marked == previous || marked == date) << marked;
            if (marked == date) {
                EXPECT_EQ(held["_" + r.serial + "_time"], std::to_string(date));
            }
        }
        plc = std::make_unique<LogixSimProcess>(kIp, tags);
        ASSERT_TRUE(plc->Started()) << plc->Output();
        ASSERT_TRUE(WaitForMarks(rows, kIp, date)) << p.Stdout() << p.Log();
    }
    p.Signal(SIGINT);
    EXPECT_EQ(p.WaitExit(), 2) << p.Stderr();
    EXPECT_EQ(p.Stderr().find("terminate"), std::string::npos) << p.Stderr();
}

TEST_F(Program, StopSignalWhileTheDatabaseServerDoesNotAnswer)
{
    InsertCommon("server", "cip");
    for (int signum : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signum);
        TagpusherProcess p(settings("0"));
        for (int i = 0; i < 1500 && CountOf(p.Stdout(), "AAA: ") < 3; ++i)
            usleep(20000);
        // Longer than a cycle, then on again: the cycles go on.
        TestServer().Pause();
        usleep(300000);
        TestServer().Resume();
        size_t cycles = CountOf(p.Stdout(), "AAA: ");
        for (int i = 0; i < 1500 && CountOf(p.Stdout(), "AAA: ") < cycles + 3; ++i)
            usleep(20000);
        EXPECT_GE(CountOf(p.Stdout(), "AAA: "), cycles + 3);

        // A stop signal while a cycle waits for the server ends the program
        // as usual: its connection is cut, or, while it is still being made,
        // the program ends without the cycle.
        TestServer().Pause();
        usleep(300000);
        p.Signal(signum);
        EXPECT_EQ(p.WaitExit(10), signum) << p.Stderr();
        TestServer().Resume();
        EXPECT_NE(p.Stdout().find("Caught signal " + std::to_string(signum) + "\n"), std::string::npos);
        EXPECT_NE(p.Log().find("] Caught signal " + std::to_string(signum)), std::string::npos);
    }
}

TEST_F(Program, TellsTheServiceManagerReadyAndKeepsAliveWhileItsCycleRuns)
{
    // The service manager's socket is the test's own; keep-alives are asked
    // for every 100 ms (a quarter of the interval).
    InsertCommon("server", "cip");
    NotifySocket manager;
    auto s = settings("200");
    s["NOTIFY_SOCKET"] = manager.Path();
    s["WATCHDOG_USEC"] = "400000";
    TagpusherProcess p(s);

    // READY=1 once the first database read has been tried.
    ASSERT_TRUE(manager.WaitFor("READY=1", 30)) << p.Stderr();
    std::vector<std::string> running = manager.Collect(1.5);
    EXPECT_GE(CountLine(running, "WATCHDOG=1"), 5) << "keep-alives in 1.5 s of cycles and waits";

    // A database server that stops answering holds the cycle in a library
    // call: the keep-alives stop.
    TestServer().Pause();
    bool silent = false;
    for (int i = 0; i < 20 && !silent; ++i)
        silent = CountLine(manager.Collect(1.0), "WATCHDOG=1") == 0;
    // A cycle's lines reach the output when it ends: both counts are taken
    // while the server is still held, as the held cycle ends once it answers.
    size_t cycles = CountOf(p.Stdout(), "AAA: ");
    std::vector<std::string> held = manager.Collect(1.0);
    size_t cyclesHeld = CountOf(p.Stdout(), "AAA: ");
    TestServer().Resume();
    EXPECT_TRUE(silent) << "keep-alives went on while the cycle was held";
    EXPECT_EQ(CountLine(held, "WATCHDOG=1"), 0);
    EXPECT_EQ(cyclesHeld, cycles) << "no cycle ended while held";

    // The server answers again: cycles and keep-alives go on.
    EXPECT_TRUE(manager.WaitFor("WATCHDOG=1", 20));
    p.Signal(SIGTERM);
    EXPECT_EQ(p.WaitExit(), SIGTERM);
}

TEST_F(Program, WarnsOnceWhenTheBuiltInDatabasePasswordIsInUse)
{
    InsertCommon("server", "cip");
    const struct {
        const char* password;
        bool warned;
    } cases[] = {{"tulipvase", true}, {nullptr, false}};  // nullptr: the test server's own
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password ? c.password : "the server's password");
        auto s = settings("600000");
        if (c.password)
            s["KESTREL_DB_PASSWORD"] = c.password;
        TagpusherProcess p(s);
        ASSERT_TRUE(p.WaitForLog("Ethernet/IP daemon started"));
        for (int i = 0; i < 1500 && p.Stdout().find("AAA: ") == std::string::npos &&
                        p.Log().find("ERROR") == std::string::npos; ++i)
            usleep(20000);
        p.Signal(SIGTERM);
        EXPECT_EQ(p.WaitExit(), SIGTERM);
        std::string err = p.Stderr(), log = p.Log(), out = p.Stdout();
        const std::string warning = "KESTREL_DB_PASSWORD is the built-in default";
        EXPECT_EQ(CountOf(err, warning), c.warned ? 1u : 0u) << err;
        EXPECT_EQ(CountOf(log, warning), c.warned ? 1u : 0u) << log;
        const std::string secret = s["KESTREL_DB_PASSWORD"];
        for (const std::string* text : {&err, &log, &out})
            EXPECT_EQ(text->find(secret), std::string::npos) << *text;
    }
}

namespace {

/// Vexora sensors "C4:7F:51:00:<aByte>:1N" with their tags (NAME:DINT).
std::vector<SensorRow> vexoras(int aCount, const std::string& aByte, int aSerial,
                               std::vector<std::string>* aTags)
{
    std::vector<SensorRow> rows;
    for (int i = 0; i < aCount; ++i) {
        SensorRow r;
        r.mac = "C4:7F:51:00:" + aByte + ":" + std::to_string(10 + i);
        r.type = "Vexora";
        r.serial = std::to_string(aSerial + i);
        r.rms = 0.1 * (i + 1);
        r.date_t = 1734700000 + i;
        r.idx = 500 + i;
        rows.push_back(r);
        for (const std::string& t : SimTagsOf("Vexora", "_" + r.serial))
            aTags->push_back(t);
    }
    return rows;
}

}  // namespace

TEST_F(Program, PlcThatAnswersSlowlyHoldsBackNoOther)
{
    if (!TagClientWorks() || LogixSimProcess::Program().empty())
        GTEST_SKIP() << "no tag client or tag simulator in this build";
    InsertCommon("server", "eip");
    std::vector<std::string> tags;
    std::vector<SensorRow> rows = vexoras(3, "40", 23040000, &tags);
    const char* const kSlow = "127.0.0.33";
    const char* const kFast[] = {"127.0.0.34", "127.0.0.35"};
    for (const SensorRow& r : rows) {
        InsertSensor(r);
        InsertPlc(r.mac, kSlow, 0, 0);  // the slow PLC comes first for every sensor
        for (const char* ip : kFast)
            InsertPlc(r.mac, ip, 0, 0);
    }
    LogixSimProcess slow(kSlow, tags, {"--delay-ms", "200"});
    LogixSimProcess fastA(kFast[0], tags), fastB(kFast[1], tags);
    ASSERT_TRUE(slow.Started() && fastA.Started() && fastB.Started());

    TagpusherProcess p(settings("5000"));
    auto marked = [&](const char* aIp) { return AllMarked(rows, aIp); };
    bool fastDone = false, slowDone = false;
    for (int i = 0; i < 1200 && !fastDone && !slowDone; ++i) {
        slowDone = marked(kSlow);
        fastDone = marked(kFast[0]) && marked(kFast[1]);
        usleep(20000);
    }
    // The fast PLCs hold every reading while the slow one is still at work.
    EXPECT_TRUE(fastDone) << p.Log();
    EXPECT_FALSE(slowDone) << p.Log();
    for (int i = 0; i < 3000 && !marked(kSlow); ++i)
        usleep(20000);
    EXPECT_TRUE(marked(kSlow)) << p.Log();
    for (const SensorRow& r : rows)
        EXPECT_EQ(PlcState(r.mac), "3/3") << r.mac;
    p.Signal(SIGTERM);
    EXPECT_EQ(p.WaitExit(), SIGTERM) << p.Stderr();
    std::map<std::string, std::string> held = slow.Stop();
    for (const SensorRow& r : rows)
        EXPECT_EQ(held["_" + r.serial + "_time"], std::to_string(r.date_t)) << r.mac;
}

TEST_F(Program, PlcThatLostItsValuesIsWrittenAgainWithoutANewReading)
{
    if (!TagClientWorks() || LogixSimProcess::Program().empty())
        GTEST_SKIP() << "no tag client or tag simulator in this build";
    InsertCommon("server", "eip");
    std::vector<std::string> tags;
    std::vector<SensorRow> rows = vexoras(3, "41", 23041000, &tags);
    const char* const kIp = "127.0.0.36";
    for (const SensorRow& r : rows) {
        InsertSensor(r);
        InsertPlc(r.mac, kIp, 0, 0);
    }
    auto plc = std::make_unique<LogixSimProcess>(kIp, tags);
    ASSERT_TRUE(plc->Started()) << plc->Output();
    TagpusherProcess p(settings("300"));
    auto marked = [&] { return AllMarked(rows, kIp); };
    for (int i = 0; i < 1500 && !marked(); ++i)
        usleep(20000);
    ASSERT_TRUE(marked()) << p.Log();

    // The PLC restarts with its program's initial values: every tag 0.
    const std::string kCycle = "sensors added to the plc configuration";
    plc->Stop();
    plc = std::make_unique<LogixSimProcess>(kIp, tags);
    ASSERT_TRUE(plc->Started()) << plc->Output();
    size_t cyclesBefore = CountOf(p.Log(), kCycle);
    // Its time tags hold the readings again, read as a PLC program would.
    auto holds = [&] {
        PlcHandler reader(1000);
        std::vector<TagJob> jobs;
        for (const SensorRow& r : rows) {
            TagJob j;
            j.tag_name = "_" + r.serial + "_time";
            j.value = r.date_t;
            jobs.push_back(j);
        }
        std::vector<TagJob*> batch;
        for (TagJob& j : jobs)
            batch.push_back(&j);
        reader.checkTags(kIp, batch);
        for (const TagJob& j : jobs)
            if (j.outcome != TagOutcome::kConfirmed)
                return false;
        return true;
    };
    bool back = false;
    for (int i = 0; i < 600 && !(back = holds()); ++i)
        usleep(50000);
    ASSERT_TRUE(back) << p.Log();
    // Within two cycles of the restart, and no reading changed for it.
    EXPECT_LE(CountOf(p.Log(), kCycle) - cyclesBefore, 2u) << p.Log();
    EXPECT_GE(CountOf(p.Log(), "is no longer held by plc: 127.0.0.36"), rows.size()) << p.Log();
    EXPECT_TRUE(marked());
    p.Signal(SIGTERM);
    EXPECT_EQ(p.WaitExit(), SIGTERM) << p.Stderr();
    std::map<std::string, std::string> held = plc->Stop();
    for (const SensorRow& r : rows) {
        SCOPED_TRACE(r.mac);
        std::string stem = "_" + r.serial;
        EXPECT_EQ(held[stem + "_acc_rms"], std::to_string(RoundToInt32(float(r.rms) * 1000.0f)));
        EXPECT_EQ(held[stem + "_time"], std::to_string(r.date_t));
        EXPECT_EQ(held[stem + "_units"], "0");
    }
}
