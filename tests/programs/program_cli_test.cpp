// Every program and script a user starts by hand explains itself: --help
// and -h print the usage, the settings or options that matter and an
// example, and end with 0 without starting anything; both programs print
// the package version on --version; both end a bad setting the same way.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Result {
    int status = -1;  ///< exit status; -1 when it had to be killed or did not exit
    std::string out, err;
};

std::string slurp(const std::string& aPath)
{
    std::ifstream in(aPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/// Runs aArgs in a directory and process group of its own with aEnv added
/// to the environment; a program that has not ended after aSeconds is
/// killed with its whole group.
Result run(const std::vector<std::string>& aArgs, const std::map<std::string, std::string>& aEnv = {},
           double aSeconds = 20)
{
    char dir[] = "/tmp/program_cli_test.XXXXXX";
    if (!mkdtemp(dir))
        abort();
    const std::string out = std::string(dir) + "/stdout", err = std::string(dir) + "/stderr";
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (chdir(dir) != 0)
            _exit(127);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(o, 1);
        dup2(e, 2);
        // Status snapshots stay in the test's directory, never in /run.
        setenv("KESTREL_RUNTIME_DIR", (std::string(dir) + "/run").c_str(), 1);
        for (const auto& [name, value] : aEnv)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& a : aArgs)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Result r;
    int status = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(aSeconds);
    bool ended = false;
    while (!(ended = waitpid(pid, &status, WNOHANG) == pid) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!ended) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    else {
        kill(-pid, SIGKILL);  // whatever it may have left behind
        if (WIFEXITED(status))
            r.status = WEXITSTATUS(status);
    }
    r.out = slurp(out);
    r.err = slurp(err);
    // What a program started in its directory (a log file) tells the test it ran.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name != "stdout" && name != "stderr")
            r.err += "\n[left in its directory: " + name + "]";
    }
    std::string cleanup = "rm -rf '" + std::string(dir) + "'";
    if (system(cleanup.c_str()) != 0)
        ADD_FAILURE() << cleanup;
    return r;
}

std::string source(const std::string& aPath)
{
    return std::string(KESTREL_SOURCE_DIR) + "/" + aPath;
}

/// Every script in tools/, and scripts/run.sh.
std::vector<std::string> scripts()
{
    // (std::filesystem rather than readdir, which a 32-bit build cannot use
    // on a file system with 64-bit inode numbers.)
    std::vector<std::string> found = {source("scripts/run.sh")};
    for (const auto& entry : std::filesystem::directory_iterator(source("tools"))) {
        if (entry.path().extension() == ".sh")
            found.push_back(entry.path().string());
    }
    return found;
}

/// Settings under which a program that did start would show it: a log file
/// in its own directory and an address that is not there.
const std::map<std::string, std::string> kWouldShowAStart = {
    {"EIP_LOG_FILE", "adapter_log.txt"},
    {"TAGPUSHER_LOG_FILE", "tagpusher_log.txt"},
    {"KESTREL_DB_PASSWORD", "not-the-real-one"},
};

TEST(ProgramCli, HelpPrintsUsageSettingsAndAnExampleAndStartsNothing)
{
    const struct {
        std::string program;
        std::vector<std::string> mention;  // settings or options that matter
    } cases[] = {
        {EIPADAPTER_PATH, {"EIP_IP_ADDRESS", "EIP_NETWORK_MASK", "EIP_MAC_ADDRESS", "KESTREL_DB_SERVER",
                           "KESTREL_DB_PASSWORD", "KESTREL_SETTINGS_FILE"}},
        {TAGPUSHER_PATH, {"TAGPUSHER_CYCLE_MS", "TAGPUSHER_LOG_FILE", "KESTREL_DB_FILE", "KESTREL_DB_PASSWORD",
                          "KESTREL_SETTINGS_FILE"}},
        {EIPPROBE_PATH, {"ADDRESS", "CLASS INSTANCE ATTRIBUTE", "4 100 3"}},
    };
    for (const auto& c : cases) {
        for (const char* option : {"--help", "-h"}) {
            SCOPED_TRACE(c.program + " " + option);
            Result r = run({c.program, option}, kWouldShowAStart);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.rfind("Usage: ", 0), 0u) << r.out;
            EXPECT_NE(r.out.find("Example"), std::string::npos) << r.out;
            for (const std::string& m : c.mention)
                EXPECT_NE(r.out.find(m), std::string::npos) << m << "\n" << r.out;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out.find("not-the-real-one"), std::string::npos);
        }
    }
    // Secrets keep their defaults to themselves.
    Result r = run({EIPADAPTER_PATH, "--help"});
    EXPECT_EQ(r.out.find("tulipvase"), std::string::npos) << r.out;
}

TEST(ProgramCli, ScriptsExplainThemselvesAndStartNothing)
{
    std::vector<std::string> all = scripts();
    ASSERT_GE(all.size(), 5u);  // run.sh and the tools
    for (const std::string& script : all) {
        for (const char* option : {"--help", "-h"}) {
            SCOPED_TRACE(script + " " + option);
            // No database settings: a script that did its work would fail on them or build.
            Result r = run({"/bin/bash", script, option});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_NE(r.out.find("Example"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(script.substr(script.rfind('/') + 1)), std::string::npos) << r.out;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out.find("setup:"), std::string::npos) << r.out;  // no packages looked at
        }
    }
}

TEST(ProgramCli, VersionIsThePackageVersion)
{
    for (const char* program : {EIPADAPTER_PATH, TAGPUSHER_PATH}) {
        SCOPED_TRACE(program);
        Result r = run({program, "--version"}, kWouldShowAStart);
        std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, name + " " + KESTREL_VERSION + "\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(ProgramCli, UnknownArgumentsEndWithTwo)
{
    for (const char* program : {EIPADAPTER_PATH, TAGPUSHER_PATH}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--verbose"}, {"--help", "extra"}, {"127.0.0.1"}}) {
            SCOPED_TRACE(std::string(program) + " " + args[0]);
            std::vector<std::string> argv = {program};
            argv.insert(argv.end(), args.begin(), args.end());
            Result r = run(argv, kWouldShowAStart);
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            EXPECT_NE(r.err.find("unknown argument '" + args.back() + "'"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(ProgramCli, BothProgramsEndABadSettingTheSameWay)
{
    const struct {
        const char* what;
        std::map<std::string, std::string> settings;
        std::string says;
    } cases[] = {
        {"missing settings file",
         {{"KESTREL_SETTINGS_FILE", "/nonexistent/gateway.conf"}},
         "Bad setting: KESTREL_SETTINGS_FILE names '/nonexistent/gateway.conf': No such file or directory\n"},
        {"settings file that is a directory", {{"KESTREL_SETTINGS_FILE", "/tmp"}}, "Bad setting: KESTREL_SETTINGS_FILE names '/tmp'"},
    };
    for (const auto& c : cases) {
        for (const char* program : {EIPADAPTER_PATH, TAGPUSHER_PATH}) {
            SCOPED_TRACE(std::string(program) + ": " + c.what);
            auto settings = kWouldShowAStart;
            settings.insert(c.settings.begin(), c.settings.end());
            Result r = run({program}, settings);
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("[left in its directory"), std::string::npos) << r.err;
        }
    }
    // A bad value: each program's own setting.
    const std::pair<const char*, std::pair<const char*, const char*>> values[] = {
        {EIPADAPTER_PATH, {"EIP_PUBLISH_PERIOD_MS", "soon"}},
        {TAGPUSHER_PATH, {"TAGPUSHER_CYCLE_MS", "soon"}},
    };
    for (const auto& [program, setting] : values) {
        SCOPED_TRACE(program);
        auto settings = kWouldShowAStart;
        settings[setting.first] = setting.second;
        Result r = run({program}, settings);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_EQ(r.err.rfind("Bad setting: " + std::string(setting.first), 0), 0u) << r.err;
        EXPECT_NE(r.err.find("'soon'"), std::string::npos) << r.err;
    }
}

}  // namespace
