// The rules both programs read from the settings table: the mode switch
// from cycle to cycle and the unit system.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gateway_mode.h"

namespace {

// Feeds FollowMode, ModeChangeText and IsImperial with hand-made input and compares the answers
// with tables. FollowMode remembers earlier cycles in the ModeState it is given, so the steps of a
// case have to run in order on one state, while each case starts with a new one. A
// runningIndicator of 1 goes with "cip" and 0 with "eip".
TEST(GatewayMode, EachCycleFollowsServerAndAnnouncesOnlyAChange)
{
    struct Step {
        const char* server;  // nullptr: no "server" row
        ModeChange change;
        // The indicator expected after the step, not before it.
        int running;
    };
    struct Case {
        const char* name;
        int running_before;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a first cycle announces nothing", 0, {{"eip", ModeChange::kNone, 0}}},
        {"a first cycle in cip announces nothing", 0, {{"cip", ModeChange::kNone, 1}}},
        {"cip to eip and back",
         1,
         {{"cip", ModeChange::kNone, 1},
          {"eip", ModeChange::kCipToEip, 0},
          {"eip", ModeChange::kNone, 0},
          {"cip", ModeChange::kEipToCip, 1},
          {"cip", ModeChange::kNone, 1}}},
        // The cycle after another value compares with "not cip" and announces
        // a switch to CIP, as both programs always did.
        {"another value keeps the mode",
         1,
         {{"cip", ModeChange::kNone, 1}, {"off", ModeChange::kNone, 1}, {"off", ModeChange::kEipToCip, 1}}},
        {"no server row keeps the mode", 0, {{"eip", ModeChange::kNone, 0}, {nullptr, ModeChange::kNone, 0}}},
    };
    for (const Case& c : cases) {
        ModeState mode;
        // Only the indicator is preset; the rest of the state is new, which makes the first step a
        // first cycle.
        mode.runningIndicator = c.running_before;
        int cycle = 0;
        for (const Step& s : c.steps) {
            // Built anew for each step, so a null server really leaves the key out instead of
            // keeping the last value.
            std::map<std::string, std::string> common = {{"unit", "metric"}};
            if (s.server)
                common["server"] = s.server;
            EXPECT_EQ(FollowMode(mode, common), s.change) << c.name << ", cycle " << cycle;
            EXPECT_EQ(mode.runningIndicator, s.running) << c.name << ", cycle " << cycle;
            ++cycle;
        }
    }
}

TEST(GatewayMode, AnnouncementsAndUnitSystem)
{
    EXPECT_STREQ(ModeChangeText(ModeChange::kCipToEip), "Switching from CIP to EtherNet/IP...");
    EXPECT_STREQ(ModeChangeText(ModeChange::kEipToCip), "Switching from EtherNet/IP to CIP...");
    // No change has no text, so test the pointer before printing it.
    EXPECT_EQ(ModeChangeText(ModeChange::kNone), nullptr);

    // The value is compared exactly: "Imperial" with a capital counts as metric, and so does a
    // missing row.
    const std::pair<std::map<std::string, std::string>, bool> units[] = {
        {{{"unit", "imperial"}}, true},
        {{{"unit", "metric"}}, false},
        {{{"unit", "Imperial"}}, false},
        {{}, false},
    };
    for (const auto& u : units)
        EXPECT_EQ(IsImperial(u.first), u.second) << (u.first.empty() ? "no unit" : u.first.at("unit"));
}

}  // namespace
