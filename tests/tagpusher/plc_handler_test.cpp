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
