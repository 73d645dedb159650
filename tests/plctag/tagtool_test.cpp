// The tag tool against the simulator: what it prints and its exit codes.
#include <gtest/gtest.h>

#include "logix_sim.h"

namespace {

struct ToolRun {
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
    EXPECT_EQ(values["Counter"], "-17");
    EXPECT_EQ(values["Flag"], "1");
}

}  // namespace
