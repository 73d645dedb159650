#ifndef TESTS_PLCTAG_SIM_FIXTURE_H_
#define TESTS_PLCTAG_SIM_FIXTURE_H_

// A simulator with a few tags of each kind, started for each test.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libplctag.h"
#include "logix_sim.h"

class SimTest : public ::testing::Test {
protected:
    /// Starts the simulator with the standard tags and aOptions.
    void StartSim(const std::vector<std::string>& aOptions = {})
    {
        std::vector<std::string> args = {"Counter:DINT=5", "Speed:REAL=1.5", "Flag:BOOL", "Arr:DINT[4]=7",
                                         "Limited:DINT", "Locked:DINT", "Big:DINT[1500]"};
        args.insert(args.end(), aOptions.begin(), aOptions.end());
        std::string why;
        ASSERT_TRUE(sim.Start(args, &why)) << why;
    }
    void TearDown() override { plc_tag_shutdown(); }

    /// Creates aName on the simulator with a 2 s timeout.
    int32_t Create(const std::string& aName, int aCount = 1, const std::string& aExtra = "", int aTimeout = 2000)
    {
        return plc_tag_create(sim.Attributes(aName, aCount, aExtra).c_str(), aTimeout);
    }

    LogixSim sim;
};

#endif  // TESTS_PLCTAG_SIM_FIXTURE_H_
