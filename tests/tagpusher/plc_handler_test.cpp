// PlcHandler's attribute string and its refusal of database values that
// would change it; what it reports when a tag cannot be created.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "logix_sim_process.h"
#include "plc_handler.h"
#include "tagpusher_log.h"

namespace {


/// A TCP listener on aAddress:44818 that only counts the connections made.
class CountingListener {
public:
    explicit CountingListener(const char* aAddress)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(44818);
        inet_pton(AF_INET, aAddress, &a.sin_addr);
        m_ok = bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && listen(m_fd, 16) == 0;
    }
    ~CountingListener() { close(m_fd); }
    bool ok() const { return m_ok; }
    int Accepted()
    {
        int n = 0;
        for (int c; (c = accept(m_fd, nullptr, nullptr)) >= 0; ++n)
            close(c);
        return n;
    }

private:
    int m_fd = -1;
    bool m_ok = false;
};

}  // namespace

TEST(PlcHandler, AttributeStringHasTheValuesAndNothingBetween)
{
    PlcHandler h;
    EXPECT_EQ(h.prepareTagPath("127.0.0.7", "_ABC_acc_rms"),
              "protocol=ab-eip&gateway=127.0.0.7&path=1,0&plc=ControlLogix&elem_size=1&name="
              "_ABC_acc_rms");
}

TEST(PlcHandler, UnsafeValuesAreRefusedAsAFailedCreateAndNothingIsSent)
{
    LogCapture log;
    log.Start();
    CountingListener plc("127.0.0.1");
    ASSERT_TRUE(plc.ok());
    struct Case {
        const char* ip;
        std::string tag;
    };
    const Case refused[] = {
        {"127.0.0.1&path=1,1", "_1_acc_rms"},
        {"127.0.0.1 ", "_1_acc_rms"},
        {"localhost", "_1_acc_rms"},
        {"127.1", "_1_acc_rms"},
        {"127.0.0.256", "_1_acc_rms"},
        {"", "_1_acc_rms"},
        {"::1", "_1_acc_rms"},
        {"127.0.0.1", "_1_acc_rms&elem_count=100"},
        {"127.0.0.1", "name=_1"},
        {"127.0.0.1", "_1 acc"},
        {"127.0.0.1", "_1\tacc"},
        {"127.0.0.1", "_1\nacc"},
        {"127.0.0.1", std::string("_1\0acc", 6)},
        {"127.0.0.1", "_1\x7f"},
        {"127.0.0.1", ""},
    };
    PlcHandler h(200);
    for (const Case& c : refused) {
        SCOPED_TRACE(std::string(c.ip) + " / " + c.tag);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(h.writeTag(c.ip, c.tag, 5));
        EXPECT_FALSE(h.writeTag(c.ip, c.tag, 5.0f));
        EXPECT_FALSE(h.writeTag(c.ip, c.tag, true));
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(CountOf(err, "ERROR PLCTAG_ERR_BAD_PARAM: Could not create tag: "), 1u) << err;
        EXPECT_EQ(CountOf(err, "ERROR PLCTAG_ERR_BAD_PARAM: Could not create tag!\n"), 2u) << err;
        std::string records = log.Take();
        EXPECT_EQ(CountOf(records, "ERROR PLCTAG_ERR_BAD_PARAM: Could not create tag!"), 3u)
            << records;
        EXPECT_EQ(CountOf(records, "error"), 3u) << records;
    }
    EXPECT_EQ(plc.Accepted(), 0);

    if (!TagClientWorks())
        GTEST_SKIP() << "the tag client of this build cannot connect yet";
    // The same listener sees the library's connection for a sound path.
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(h.writeTag("127.0.0.1", "_1_acc_rms", 5));
    ::testing::internal::GetCapturedStderr();
    EXPECT_GE(plc.Accepted(), 1);
}

TEST(PlcHandler, FailedBitReadIsNoConfirmation)
{
    struct Case {
        int got;
        bool written, confirmed;
    };
    const Case cases[] = {
        {1, true, true},   {0, false, true}, {0, true, false}, {1, false, false},
        {-1, true, false}, {-27, true, false}, {-27, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlcHandler::BitConfirms(c.got, c.written), c.confirmed) << c.got << " " << c.written;
}

TEST(PlcHandler, EachOverloadWritesAndConfirmsOnASimulatedPlc)
{
    if (LogixSimProcess::Program().empty())
        GTEST_SKIP() << "the tag simulator is not part of this build";
    LogixSimProcess sim("127.0.0.41", {"Count:DINT", "Speed:REAL", "Flag:BOOL", "Held:DINT"},
                        {"--clamp", "Held=0:10"});
    ASSERT_TRUE(sim.Started()) << sim.Output();
    PlcHandler h;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(h.writeTag("127.0.0.41", "Count", -123456));
    EXPECT_TRUE(h.writeTag("127.0.0.41", "Speed", 1.5f));
    EXPECT_TRUE(h.writeTag("127.0.0.41", "Flag", true));
    EXPECT_TRUE(h.writeTag("127.0.0.41", "Flag", false));
    EXPECT_TRUE(h.writeTag("127.0.0.41", "Flag", true));
    // A value the PLC holds differently is no confirmation, and no error.
    EXPECT_FALSE(h.writeTag("127.0.0.41", "Held", 11));
    std::string quietErr = ::testing::internal::GetCapturedStderr();
    // A tag the PLC does not have: the failure is reported.
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(h.writeTag("127.0.0.41", "Missing", 1));
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(quietErr, "");
    EXPECT_NE(err.find("ERROR"), std::string::npos) << err;
    // The float overload's trace blocks: the value before and after.
    EXPECT_NE(out.find("line 136\n0.000000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("line 156\n1.500000\n"), std::string::npos) << out;
    std::map<std::string, std::string> held = sim.Stop();
    EXPECT_EQ(held["Count"], "-123456");
    EXPECT_EQ(held["Flag"], "1");
    EXPECT_EQ(held["Held"], "10");
}

TEST(PlcHandler, BatchGivesEachTagItsOwnOutcome)
{
    if (LogixSimProcess::Program().empty())
        GTEST_SKIP() << "the tag simulator is not part of this build";
    LogixSimProcess sim("127.0.0.42",
                        {"A1:DINT", "A2:DINT", "A3:DINT", "B1:DINT", "B2:DINT", "B3:DINT",
                         "C1:DINT", "C2:DINT", "Held:DINT=7", "Locked:DINT"},
                        {"--clamp", "C2=0:10", "--refuse", "Locked"});
    ASSERT_TRUE(sim.Started()) << sim.Output();
    struct Case {
        const char* tag;
        int32_t value;
        int group;
        bool endsGroup;
        TagOutcome outcome;
        const char* held;  ///< what the PLC holds afterwards
    };
    const Case cases[] = {
        // A group that goes on after a failure: every other tag is written.
        {"A1", 11, 0, false, TagOutcome::kConfirmed, "11"},
        {"A_missing", 12, 0, false, TagOutcome::kFailed, nullptr},
        {"A3", 13, 0, false, TagOutcome::kConfirmed, "13"},
        // A group that ends at its first failure: the tags after it are not written.
        {"B1", 21, 1, true, TagOutcome::kConfirmed, "21"},
        {"B_missing", 22, 1, true, TagOutcome::kFailed, nullptr},
        {"B3", 23, 1, true, TagOutcome::kNotTried, "0"},
        // A refused tag and a value the PLC holds differently fail alone.
        {"Locked", 31, 2, true, TagOutcome::kFailed, "0"},
        {"C1", 32, 3, false, TagOutcome::kConfirmed, "32"},
        {"C2", 33, 3, false, TagOutcome::kFailed, "10"},
    };
    std::vector<TagJob> jobs;
    for (const Case& c : cases) {
        TagJob j;
        j.tag_name = c.tag;
        j.value = c.value;
        j.group = c.group;
        j.ends_group = c.endsGroup;
        jobs.push_back(j);
    }
    std::vector<TagJob*> batch;
    for (TagJob& j : jobs)
        batch.push_back(&j);
    PlcHandler h;
    ::testing::internal::CaptureStderr();
    h.writeTags("127.0.0.42", batch);
    std::string err = ::testing::internal::GetCapturedStderr();
    for (size_t i = 0; i < jobs.size(); ++i)
        EXPECT_EQ(int(jobs[i].outcome), int(cases[i].outcome)) << cases[i].tag;
    // The failures of library calls are reported, a value read back differently is not.
    EXPECT_EQ(CountOf(err, "Could not create tag: "), 3u) << err;
    EXPECT_EQ(CountOf(err, "ERROR"), 3u) << err;

    // Checks: the tag holds the value, holds another, or cannot be read.
    std::vector<TagJob> checks(3);
    checks[0].tag_name = "Held";
    checks[0].value = 7;
    checks[1].tag_name = "A1";
    checks[1].value = 12;
    checks[2].tag_name = "Gone";
    checks[2].value = 7;
    std::vector<TagJob*> checkBatch = {&checks[0], &checks[1], &checks[2]};
    ::testing::internal::CaptureStderr();
    h.checkTags("127.0.0.42", checkBatch);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(int(checks[0].outcome), int(TagOutcome::kConfirmed));
    EXPECT_EQ(int(checks[1].outcome), int(TagOutcome::kFailed));
    EXPECT_EQ(int(checks[2].outcome), int(TagOutcome::kFailed));

    std::map<std::string, std::string> held = sim.Stop();
    for (const Case& c : cases) {
        if (c.held) {
            EXPECT_EQ(held[c.tag], c.held) << c.tag;
        }
    }
}

TEST(PlcHandler, BatchOnAPlcThatNeverAnswers)
{
    // Every tag of the batch waits at once and fails with its time-out; a
    // stop request while they wait ends the batch with nothing tried.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(44818);
    inet_pton(AF_INET, "127.0.0.43", &a.sin_addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(fd, 16), 0);
    std::vector<TagJob> jobs(6);
    std::vector<TagJob*> batch;
    for (size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].tag_name = "T" + std::to_string(i);
        batch.push_back(&jobs[i]);
    }
    PlcHandler h(300);
    ::testing::internal::CaptureStderr();
    h.writeTags("127.0.0.43", batch);
    std::string err = ::testing::internal::GetCapturedStderr();
    for (const TagJob& j : jobs)
        EXPECT_EQ(int(j.outcome), int(TagOutcome::kFailed)) << j.tag_name;
    EXPECT_EQ(CountOf(err, "PLCTAG_ERR_TIMEOUT: Could not create tag: T"), 6u) << err;

    // Asked to stop while it waits: nothing is tried, nothing reported.
    int asked = 0;
    ::testing::internal::CaptureStderr();
    h.writeTags("127.0.0.43", batch, [&asked] { return ++asked > 3; });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    for (const TagJob& j : jobs)
        EXPECT_EQ(int(j.outcome), int(TagOutcome::kNotTried)) << j.tag_name;
    close(fd);
}
