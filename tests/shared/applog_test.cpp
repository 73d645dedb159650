/*
 * Runs applog against real files in a temporary directory and reads back what was written: the
 * record layout, the rolling of full files, and the two fallbacks when no file can be opened,
 * standard error and an error text. applog::Init takes over spdlog's process-wide default logger,
 * so the tests log through plain spdlog calls. They must call applog::Flush before reading a file.
 * The fixture then swaps in another default logger before it deletes the directory.
 */
#include <gtest/gtest.h>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "applog.h"

namespace fs = std::filesystem;

namespace {

class AppLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a modifiable array and
        // not a pointer to a literal.
        char dir[] = "/tmp/applog_test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override
    {
        // Replaces the logger that still writes into the directory about to be deleted. spdlog
        // throws if a logger name is registered twice, hence the running number.
        spdlog::set_default_logger(spdlog::stdout_logger_mt("console-" + std::to_string(++n_)));
        std::error_code ec;
        // SaysWhyItCannotLog takes away write permission, and without it remove_all could not
        // delete the directory's content.
        fs::permissions(dir_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }
    static std::string slurp(const fs::path& aPath)
    {
        std::ifstream in(aPath);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path dir_;
    // Static because gtest builds a new fixture object for each test, while spdlog's registry of
    // names lasts for the whole process.
    static inline int n_ = 0;
};


TEST_F(AppLogTest, CreatesMissingDirectoryAndWritesPlainRecords)
{
    fs::path file = dir_ / "logs" / "deeper" / "ethernet_ip_log.txt";
    std::string error;
    ASSERT_TRUE(applog::Init(file.string(), &error)) << error;
    spdlog::info("Switching from CIP to EtherNet/IP...");
    spdlog::debug("a debug record");
    applog::Flush();
    std::string text = slurp(file);
    // "YYYY-MM-DD HH:MM:SS.mmm info    [thread] message"
    size_t at = text.find("Switching from CIP to EtherNet/IP...");
    ASSERT_NE(at, std::string::npos) << text;
    std::string head = text.substr(0, at);
    ASSERT_GE(head.size(), 24u) << head;
    EXPECT_EQ(head[4], '-');
    EXPECT_EQ(head[10], ' ');
    EXPECT_EQ(head[13], ':');
    EXPECT_EQ(head[19], '.');
    // The time stamp takes 23 characters and a space follows, so the level starts at offset 24.
    EXPECT_EQ(head.substr(24, 4), "info") << head;
    EXPECT_NE(head.find(" ["), std::string::npos) << head;
    EXPECT_EQ(head.substr(head.size() - 2), "] ") << head;
    EXPECT_NE(text.find("a debug record"), std::string::npos);
}

// 7000 records of over 1000 bytes exceed what five files of this size can hold, so the oldest ones
// must be dropped. The current file keeps its name and older ones are numbered 1 to 4.
TEST_F(AppLogTest, RollsAtOneMillionBytesKeepingFiveFiles)
{
    fs::path file = dir_ / "cip_log.txt";
    std::string error;
    ASSERT_TRUE(applog::Init(file.string(), &error)) << error;
    std::string line(1000, 'r');
    for (int i = 0; i < 7000; ++i)  // about 7 MB of records
        spdlog::info(line);
    applog::Flush();
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        ++files;
        EXPECT_LE(fs::file_size(entry.path()), applog::kMaxFileSize) << entry.path();
    }
    EXPECT_EQ(files, 5);
    for (const char* name : {"cip_log.txt", "cip_log.1.txt", "cip_log.2.txt", "cip_log.3.txt", "cip_log.4.txt"})
        EXPECT_TRUE(fs::exists(dir_ / name)) << name;
}

TEST_F(AppLogTest, RecordsGoToStandardErrorWhenTheFileCannotBeUsed)
{
    // A regular file where a directory is needed makes Init fail for root as well, whom
    // permissions would not stop.
    std::ofstream(dir_ / "blocker") << "x";
    std::string error;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(applog::Init((dir_ / "blocker" / "log.txt").string(), &error));
    spdlog::info("New connections over TCP: 127.0.0.1");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("info    ["), std::string::npos) << err;
    EXPECT_NE(err.find("New connections over TCP: 127.0.0.1"), std::string::npos) << err;
}

TEST_F(AppLogTest, SaysWhyItCannotLog)
{
    if (geteuid() == 0) {
        // root may write anywhere; a file in place of the directory still fails.
        std::ofstream(dir_ / "blocker") << "x";
        std::string error;
        EXPECT_FALSE(applog::Init((dir_ / "blocker" / "log.txt").string(), &error));
        EXPECT_NE(error.find("blocker"), std::string::npos) << error;
        return;
    }
    // Read and execute without write: the directory can be entered, but "sub" cannot be created in
    // it.
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    std::string error;
    EXPECT_FALSE(applog::Init((dir_ / "sub" / "log.txt").string(), &error));
    EXPECT_NE(error.find("cannot create log directory"), std::string::npos) << error;
}

}  // namespace
