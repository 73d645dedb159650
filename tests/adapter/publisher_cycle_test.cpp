// One publisher cycle after its reads: mode handling, publishing, the
// clearings, the PLC states and the cycles whose reads failed. The reads
// themselves and the wire are covered by the adapter program's tests.

#include <gtest/gtest.h>

#include <string.h>

#include <spdlog/spdlog.h>

#include "adapter_state.h"
#include "sensor_publisher.h"

namespace {

using Common = std::map<std::string, std::string>;
using Sensors = std::vector<Sensor>;

Sensor breather(const std::string& aMac, int aStart, const std::string& aState = "DOWN")
{
    Sensor s = MakeAdapterSensor();
    s.mac_address = aMac;
    s.sensorType = "Breather";
    s.serial_number = "AB_123456_789";
    s.plc_state = aState;
    s.cip_start = aStart;
    s.cip_end = aStart + 3;
    s.date_t = 1700000000;
    s.breather_direction = 1;
    s.breather_life = 87.5f;
    s.temperature_bottom = 20.0f;
    return s;
}

class PublisherCycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        runningIndicator = 1;
        numberOfActiveConnections = 0;
        // Log records would go to standard output here; only the console lines are checked.
        spdlog::set_level(spdlog::level::off);
    }
    void TearDown() override { spdlog::set_level(spdlog::level::info); }

    /// Runs a cycle; returns what it printed.
    std::string Cycle(const std::optional<Sensors>& aSensors, const std::optional<Common>& aCommon)
    {
        ::testing::internal::CaptureStdout();
        publisher.RunCycle(aSensors, aCommon, [this](const std::string& aMac, const std::string& aState) {
            writes.push_back(aMac + "=" + aState);
            return true;
        });
        return ::testing::internal::GetCapturedStdout();
    }
    /// The live buffer as the stack would read it out now.
    SensorImage Live()
    {
        handover.TakeInto(live);
        SensorImage image;
        for (int w = 0; w < kImageWords; ++w)
            image.SetWord(w, uint32_t(live[4 * w]) | uint32_t(live[4 * w + 1]) << 8 |
                                 uint32_t(live[4 * w + 2]) << 16 | uint32_t(live[4 * w + 3]) << 24);
        return image;
    }
    static int Count(const std::string& aText, const std::string& aWhat)
    {
        int n = 0;
        for (size_t at = aText.find(aWhat); at != std::string::npos; at = aText.find(aWhat, at + 1))
            ++n;
        return n;
    }

    ImageHandover handover;
    SensorPublisher publisher{handover};
    uint8_t live[kImageBytes] = {};
    std::vector<std::string> writes;
};

TEST_F(PublisherCycle, ModeFollowsServerAndTransitionsArePrintedOnce)
{
    const char* const kToTagWriter = "Switching from CIP to EtherNet/IP...";
    const char* const kToAdapter = "Switching from EtherNet/IP to CIP...";
    struct Step {
        const char* server;  // nullptr: no "server" row
        int running;
        const char* message;  // nullptr: none
    } steps[] = {
        {"cip", 1, nullptr},      // first cycle only records the mode
        {"cip", 1, nullptr},
        {"eip", 0, kToTagWriter},
        {"eip", 0, nullptr},
        {"other", 0, nullptr},    // any other value keeps the mode
        {"cip", 1, kToAdapter},
        {nullptr, 1, nullptr},    // no row: mode kept...
        {"cip", 1, kToAdapter},   // ...but recorded as not adapter mode
    };
    Sensors one = {breather("M1", 1)};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.server ? s.server : "(none)");
        Common common;
        if (s.server)
            common["server"] = s.server;
        std::string out = Cycle(one, common);
        EXPECT_EQ(runningIndicator.load(), s.running);
        int expected_to_tag = s.message == kToTagWriter ? 1 : 0;
        int expected_to_adapter = s.message == kToAdapter ? 1 : 0;
        EXPECT_EQ(Count(out, kToTagWriter), expected_to_tag) << out;
        EXPECT_EQ(Count(out, kToAdapter), expected_to_adapter) << out;
    }
}

TEST_F(PublisherCycle, SwitchToTagWriterClearsTwentyWordsAfterTheLastSensorThenLeavesAll)
{
    Sensors two = {breather("M1", 1), breather("M2", 30)};
    Cycle(two, Common{{"server", "cip"}});
    ASSERT_EQ(Live().Word(30), 123456789u);

    // M2 is no longer listed and the tag writer takes over: its block goes with the 20 words.
    Sensors one = {breather("M1", 1)};
    Cycle(one, Common{{"server", "eip"}});
    SensorImage image = Live();
    EXPECT_EQ(image.Word(1), 123456789u);
    for (int w = 5; w < 25; ++w)
        EXPECT_EQ(image.Word(w), 0u) << w;
    writes.clear();

    // In tag-writer mode nothing is written, whatever the readings.
    Sensors changed = {breather("M1", 1, "UP"), breather("M9", 40, "UP")};
    changed[0].date_t = 5;
    Cycle(changed, Common{{"server", "eip"}, {"unit", "imperial"}});
    EXPECT_EQ(Live(), image);
    EXPECT_TRUE(writes.empty());
}

TEST_F(PublisherCycle, SwitchClearNearTheEndStaysInsideTheImage)
{
    Sensors near_end = {breather("M1", 1), breather("M2", 112)};  // cip_end 115
    Cycle(near_end, Common{{"server", "cip"}});
    SensorImage before = Live();
    Cycle(near_end, Common{{"server", "eip"}});
    SensorImage after = Live();
    for (int w = 0; w < kImageWords; ++w)
        EXPECT_EQ(after.Word(w), w >= 116 ? 0u : before.Word(w)) << w;
}

TEST_F(PublisherCycle, FewerThanTwentySensorsClearEightWordsAfterTheLast)
{
    Sensors three = {breather("M1", 1), breather("M2", 5), breather("M3", 9)};
    three[2].cip_end = 20;
    // Words 21..28 hold something before the cycle; word 29 is outside the cleared area.
    Sensors wide = {breather("W1", 21), breather("W2", 25), breather("W3", 29)};
    Cycle(wide, Common{{"server", "cip"}});
    std::string out = Cycle(three, Common{{"server", "cip"}});
    EXPECT_EQ(Count(out, "zoffset 84 20\n"), 17) << out;
    SensorImage image = Live();
    for (int w = 21; w <= 28; ++w)
        EXPECT_EQ(image.Word(w), 0u) << w;
    EXPECT_EQ(image.Word(29), 123456789u);
}

TEST_F(PublisherCycle, OnlyTheFirstTwentySensorsArePublished)
{
    Sensors many;
    for (int i = 0; i < 25; ++i)
        many.push_back(breather("M" + std::to_string(i), 1 + 4 * i, "UP"));
    std::string out = Cycle(many, Common{{"server", "cip"}});
    SensorImage image = Live();
    EXPECT_EQ(image.Word(77), 123456789u);  // the 20th
    EXPECT_EQ(image.Word(81), 0u);          // the 21st
    EXPECT_EQ(writes.size(), 20u);
    EXPECT_EQ(Count(out, "zoffset"), 0) << out;
}

TEST_F(PublisherCycle, EmptySensorListWritesTheUnitFlagAndClearsNothing)
{
    Cycle(Sensors{breather("M1", 1)}, Common{{"server", "cip"}});
    std::string out = Cycle(Sensors{}, Common{{"server", "cip"}, {"unit", "imperial"}});
    SensorImage image = Live();
    EXPECT_EQ(image.Word(0), 1u);
    EXPECT_EQ(image.Word(1), 123456789u);
    EXPECT_EQ(out.find("zoffset"), std::string::npos) << out;

    // Nor does the switch to the tag writer with an empty list clear anything.
    Cycle(Sensors{}, Common{{"server", "eip"}});
    EXPECT_EQ(Live(), image);
}

TEST_F(PublisherCycle, FailedReadsChangeNothing)
{
    Sensors one = {breather("M1", 1, "UP")};
    Cycle(one, Common{{"server", "cip"}, {"unit", "imperial"}});
    SensorImage image = Live();
    ASSERT_EQ(image.Word(0), 1u);
    writes.clear();

    // Failed sensor read, failed settings read, both: no image write, no
    // mode change, no message, no PLC state.
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        std::optional<Sensors> sensors;
        std::optional<Common> common;
        if (which == 0)
            common = Common{{"server", "eip"}};
        if (which == 1)
            sensors = Sensors{breather("M1", 1, "UP")};
        std::string out = Cycle(sensors, common);
        EXPECT_EQ(out, "");
        EXPECT_EQ(runningIndicator.load(), 1);
        EXPECT_TRUE(writes.empty());
        memset(live, 0, sizeof live);
        EXPECT_EQ(Live(), SensorImage()) << "an image was handed over";
    }
    // The next good cycle carries on from the last one: no transition message.
    memcpy(live, image.Bytes(), kImageBytes);
    std::string out = Cycle(one, Common{{"server", "cip"}, {"unit", "imperial"}});
    EXPECT_EQ(out.find("Switching"), std::string::npos) << out;
    EXPECT_EQ(Live(), image);
}

TEST_F(PublisherCycle, PlcStateFollowsTheActiveConnections)
{
    struct Case {
        int connections;
        const char* state;     // as read from the database
        const char* written;   // nullptr: no update
    } cases[] = {{0, "UP", "DOWN"}, {0, "DOWN", nullptr}, {0, "1/2", "DOWN"},
                 {2, "DOWN", "UP"}, {1, "UP", nullptr},   {3, "0/0", "UP"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        numberOfActiveConnections = c.connections;
        writes.clear();
        std::string out = Cycle(Sensors{breather("M1", 1, c.state)}, Common{{"server", "cip"}});
        if (c.written) {
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_EQ(writes[0], std::string("M1=") + c.written);
            EXPECT_NE(out.find(std::string("Sensor:M1 has been updated to ") + c.written + "!\n"),
                      std::string::npos) << out;
        }
        else {
            EXPECT_TRUE(writes.empty());
            EXPECT_EQ(out.find("has been updated"), std::string::npos) << out;
        }
    }
}

}  // namespace
