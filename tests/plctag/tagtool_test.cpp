// The tag tool against the simulator: what it prints and its exit codes.
#include <gtest/gtest.h>

#include "logix_sim.h"

namespace {

struct ToolRun {
    // Stays -1 when the tool could not be started. The tests expect 0, 1 or 2, so a failed start
    // shows up as a wrong exit code.
    int exit_code;
    std::string output;
};

ToolRun RunTagtool(const std::vector<std::string>& aArgs)
{
    std::vector<std::string> argv = {TAGTOOL_PATH};
    argv.insert(argv.end(), aArgs.begin(), aArgs.end());
    Child tool;
    ToolRun run = {-1, ""};
    if (tool.Start(argv)) {
        run.output = tool.WaitOutput(10000, &run.exit_code);
    }
    return run;
}

TEST(Tagtool, ReadsAndWritesTagsByAddressAndName)
{
    LogixSim plc;
    std::string why;
    ASSERT_TRUE(plc.Start({"Counter:DINT=5", "Speed:REAL=1.5", "Flag:BOOL", "Arr:DINT[3]=2"}, &why)) << why;
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string output;
    };
    const std::string gw = plc.Gateway();
    // The cases run in order against one simulator, so the value a write leaves behind is what
    // later steps see. A well-formed command that fails ends with 1; one that cannot be understood
    // (a value that is no number, no tag, an unknown verb) ends with 2. Both leave the captured
    // output empty.
    const Case cases[] = {
        {{"read", gw, "Counter"}, 0, "5\n"},
        {{"write", gw, "Counter", "-17"}, 0, "-17\n"},
        {{"read", gw, "Speed", "--type", "real"}, 0, "1.5\n"},
        {{"write", gw, "Flag", "1", "--type", "bool"}, 0, "1\n"},
        {{"read", gw, "Arr", "--count", "3"}, 0, "2\n2\n2\n"},
        {{"read", gw, "Missing"}, 1, ""},
        {{"read", gw, "Bad;Name"}, 1, ""},
        {{"read", "plc.example", "Counter"}, 1, ""},
        {{"write", gw, "Counter", "many"}, 2, ""},
        {{"read", gw}, 2, ""},
        {{"erase", gw, "Counter"}, 2, ""},
    };
    for (const Case& c : cases) {
        ToolRun run = RunTagtool(c.args);
        std::string shown;
        for (const std::string& a : c.args) {
            shown += a + " ";
        }
        EXPECT_EQ(run.exit_code, c.exit_code) << shown;
        EXPECT_EQ(run.output, c.output) << shown;
    }
    std::map<std::string, std::string> values;
    plc.Stop(&values);
    // Taken from the simulator and not from the tool, so a write that was merely echoed would fail
    // here.
    EXPECT_EQ(values["Counter"], "-17");
    EXPECT_EQ(values["Flag"], "1");
}

TEST(Tagtool, HelpPrintsUsageOptionsAndAnExample)
{
    for (const char* flag : {"--help", "-h"}) {
        // The second form puts the flag after a complete read command: help must win over the
        // read, and this test runs no simulator that could answer one.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{flag}, std::vector<std::string>{"read", "127.0.0.1", "Counter", flag}}) {
            ToolRun run = RunTagtool(args);
            EXPECT_EQ(run.exit_code, 0) << flag;
            // rfind limited to position 0 matches only at the start, so nothing may be printed
            // before the usage.
            EXPECT_EQ(run.output.rfind("usage: tagtool read", 0), 0u) << run.output;
            for (const char* part : {"--type", "--count", "--path", "--timeout", "example: tagtool"}) {
                EXPECT_NE(run.output.find(part), std::string::npos) << flag << " " << part;
            }
        }
    }
}

TEST(Tagtool, FailuresNameTheAddressTheTagAndTheCause)
{
    LogixSim plc;
    std::string why;
    ASSERT_TRUE(plc.Start({"Counter:DINT=5"}, &why, "127.0.0.1")) << why;
    struct Case {
        std::vector<std::string> args;
        std::string message;  // standard error
    };
    const Case cases[] = {
        {{"read", "127.0.0.77", "Counter"},
         "tagtool: read of Counter at 127.0.0.77:44818 failed: connection refused by 127.0.0.77:44818 "
         "(PLCTAG_ERR_OPEN)\n"},
        {{"write", "127.0.0.77:2000", "Counter", "3"},
         "tagtool: write of Counter at 127.0.0.77:2000 failed: connection refused by 127.0.0.77:2000 "
         "(PLCTAG_ERR_OPEN)\n"},
        {{"read", "plc.example", "Counter"},
         "tagtool: read of Counter at plc.example:44818 failed: 'plc.example' is not a PLC address (an IPv4 "
         "address, optionally with :PORT) (PLCTAG_ERR_BAD_GATEWAY)\n"},
        {{"read", plc.Gateway(), "Missing"},
         "tagtool: read of Missing at " + plc.Gateway() + " failed: " + plc.Gateway() +
             " has no tag Missing (PLCTAG_ERR_NOT_FOUND)\n"},
    };
    for (const Case& c : cases) {
        // The order of the redirections matters: standard error goes to the pipe first, then
        // standard output is dropped. The other way round both would be lost. Arguments are
        // appended unquoted, so a case must not hold spaces or shell characters.
        std::string command = std::string(TAGTOOL_PATH) + " 2>&1 >/dev/null";
        for (const std::string& a : c.args) {
            command += " " + a;
        }
        Child tool;
        ASSERT_TRUE(tool.Start({"sh", "-c", command}));
        int exit_code = -1;
        std::string message = tool.WaitOutput(10000, &exit_code);
        EXPECT_EQ(exit_code, 1) << command;
        EXPECT_EQ(message, c.message) << command;
    }
}

}  // namespace
