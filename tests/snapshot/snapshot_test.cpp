/*
 * Tests the snapshot Writer against Read, and the RecentLog that collects messages from spdlog. A
 * Writer is filled between Begin and Commit, where Start opens a record and Field appends to it,
 * and Read then parses the file that PathFor names. Handwritten files drive the failing results of
 * Read. The fixture gives its tests a fresh directory, while the log test swaps the default logger
 * for its own and makes its own directory.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "recent_log.h"
#include "snapshot.h"

namespace {

class SnapshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the six X in place, so this has to be a writable
        // array.
        char dir[] = "/tmp/snapshot_test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    void TearDown() override { ASSERT_EQ(system(("rm -rf '" + m_dir + "'").c_str()), 0); }

    std::string m_dir;
};

TEST_F(SnapshotTest, WhatIsWrittenIsReadBack)
{
    // The directory is made when it is missing (a local run without the
    // service manager's runtime directory).
    const std::string dir = m_dir + "/run";
    snapshot::Writer w(dir, "eipadapter");
    w.Begin("running", "cip");
    w.Counter("forward_opens_total", "result", "0x0113", 7);
    // The value is above the 32-bit range, which catches a counter that is cut on the way, and
    // below 2^53, so that it compares exactly as a double.
    w.Counter("requests_total", nullptr, nullptr, 12345678901ull);
    w.Gauge("cycle_duration_seconds", nullptr, nullptr, 0.25);
    w.Start("session");
    w.Field("127.0.0.1:40000");
    w.Field(int64_t(-5));
    w.Start("note");
    // Tab separates fields and newline ends a record in the file, so inside a field each must come
    // back as one blank.
    w.Field("tab\there,\nnew line");
    // Thirteen significant digits: printed with only six, the number would come back as
    // 1.79764e+09.
    w.Field(1797640017.376);
    ASSERT_TRUE(w.Commit());

    snapshot::Snapshot s;
    ASSERT_EQ(snapshot::Read(snapshot::PathFor(dir, "eipadapter"), &s), snapshot::ReadResult::kOk);
    EXPECT_EQ(s.program, "eipadapter");
    EXPECT_EQ(s.pid, int(getpid()));
    EXPECT_EQ(s.state, "running");
    EXPECT_EQ(s.mode, "cip");
    EXPECT_NEAR(double(s.written_ms), double(snapshot::NowMs()), 5000);
    EXPECT_EQ(s.started_ms, w.StartedMs());
    ASSERT_EQ(s.counters.size(), 2u);
    EXPECT_EQ(s.counters[0].name, "forward_opens_total");
    EXPECT_EQ(s.counters[0].label, "result");
    EXPECT_EQ(s.counters[0].label_value, "0x0113");
    EXPECT_EQ(s.counters[0].value, 7);
    EXPECT_EQ(s.counters[1].label, "");
    EXPECT_EQ(s.counters[1].value, 12345678901.0);
    ASSERT_EQ(s.gauges.size(), 1u);
    EXPECT_EQ(s.gauges[0].value, 0.25);
    ASSERT_EQ(s.records.size(), 2u);
    EXPECT_EQ(s.records[0].type, "session");
    EXPECT_EQ(s.records[0].fields, (std::vector<std::string>{"127.0.0.1:40000", "-5"}));
    EXPECT_EQ(s.records[1].fields, (std::vector<std::string>{"tab here, new line", "1797640017.376"}));
}

TEST_F(SnapshotTest, MissingIncompleteAndForeignFilesAreTold)
{
    snapshot::Snapshot s;
    EXPECT_EQ(snapshot::Read(m_dir + "/none.status", &s), snapshot::ReadResult::kMissing);
    // Each of these exists as a file, so the result has to be kBad and not kMissing.
    const char* const bad[] = {
        "",                                                              // empty
        "snapshot\t1\nprogram\tx\nwritten\t5\n",                        // no end record
        "snapshot\t2\nprogram\tx\nwritten\t5\nend\n",                   // another format
        "program\tx\nwritten\t5\nend\n",                                // no version
        "snapshot\t1\nprogram\tx\nwritten\t5\ncounter\tn\t-\t-\tten\nend\n",  // bad number
        "snapshot\t1\nprogram\tx\nwritten\t5\nend\nlog\t1\n",           // after the end
    };
    for (const char* text : bad) {
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before Read opens it. Opening truncates, so nothing of the case before remains.
        std::ofstream(m_dir + "/bad.status") << text;
        EXPECT_EQ(snapshot::Read(m_dir + "/bad.status", &s), snapshot::ReadResult::kBad) << text;
    }
}

TEST_F(SnapshotTest, ASnapshotTooLargeForTheBufferLeavesThePreviousOne)
{
    snapshot::Writer w(m_dir, "tagpusher");
    w.Begin("running", "eip");
    ASSERT_TRUE(w.Commit());
    // Another state than the committed one, so that the read below can tell which of the two
    // snapshots is in the file.
    w.Begin("cycle", "eip");
    const std::string text(1000, 'x');
    // Runs until the text alone reaches kCapacity, whatever its value: a capacity of 2500 would
    // take three passes, 3000 bytes.
    for (size_t i = 0; i * text.size() < snapshot::Writer::kCapacity; ++i) {
        w.Start("note");
        w.Field(text.c_str());
    }
    EXPECT_FALSE(w.Commit());
    snapshot::Snapshot s;
    ASSERT_EQ(snapshot::Read(snapshot::PathFor(m_dir, "tagpusher"), &s), snapshot::ReadResult::kOk);
    EXPECT_EQ(s.state, "running");
    // A failed Commit must not leave its temporary file behind either.
    EXPECT_EQ(access((snapshot::PathFor(m_dir, "tagpusher") + ".tmp").c_str(), F_OK), -1);
}

TEST(RecentLogTest, KeepsTheLastTwentyWarningsAndErrorsOldestFirst)
{
    auto logger = std::make_shared<spdlog::logger>("recent", std::make_shared<spdlog::sinks::null_sink_mt>());
    logger->set_level(spdlog::level::debug);
    auto previous = spdlog::default_logger();
    // The spdlog free functions below go through the default logger, so this one is installed
    // before they are called, and the previous one is put back for later tests.
    spdlog::set_default_logger(logger);
    // Static, so that a reference to it held by the logging side would still be valid after the
    // test returns.
    static snapshot::RecentLog log;
    snapshot::KeepRecentWarnings(log);
    // Even numbers log a warning and odd ones an error, 25 in all; the info messages must not take
    // up places.
    for (int i = 0; i < 25; ++i) {
        spdlog::info("info {}", i);
        if (i % 2 == 0)
            spdlog::warn("warning {}", i);
        else
            spdlog::error("error {}\twith a tab", i);
    }
    // Message 26 is longer than an entry holds and must be cut to kTextSize - 1 characters.
    spdlog::error("{}", std::string(1000, 'e'));
    spdlog::set_default_logger(previous);

    std::vector<std::string> texts;
    std::vector<std::string> levels;
    log.ForEach([&](const snapshot::RecentLog::Entry& e) {
        texts.push_back(e.text);
        levels.push_back(e.level);
        EXPECT_NEAR(double(e.ms), double(snapshot::NowMs()), 60000);
    });
    // Stops the test here on a wrong count, since texts[19] is read below.
    ASSERT_EQ(texts.size(), 20u);
    // 26 were logged: the first six went.
    EXPECT_EQ(texts[0], "warning 6");
    EXPECT_EQ(levels[0], "warning");
    EXPECT_EQ(texts[1], "error 7\twith a tab");
    EXPECT_EQ(levels[1], "error");
    EXPECT_EQ(texts[19], std::string(snapshot::RecentLog::kTextSize - 1, 'e'));

    // In a snapshot the tab becomes a blank.
    char dir[] = "/tmp/snapshot_log.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    snapshot::Writer w(dir, "x");
    w.Begin("running", nullptr);
    w.Log(log);
    ASSERT_TRUE(w.Commit());
    snapshot::Snapshot s;
    ASSERT_EQ(snapshot::Read(snapshot::PathFor(dir, "x"), &s), snapshot::ReadResult::kOk);
    EXPECT_EQ(s.mode, "");
    ASSERT_EQ(s.log.size(), 20u);
    // Entry 1 is again error 7, so the file keeps the order of the log.
    EXPECT_EQ(s.log[1].fields[1], "error");
    EXPECT_EQ(s.log[1].fields[2], "error 7 with a tab");
    ASSERT_EQ(system((std::string("rm -rf '") + dir + "'").c_str()), 0);
}

}  // namespace
