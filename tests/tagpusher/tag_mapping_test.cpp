// The per-sensor tag mapping: names, order, values and the rule that ends
// or continues an attempt, seen through the tags it hands to the writer.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tag_mapping.h"
#include "tagpusher_log.h"

namespace {

struct Written {
    std::string ip;
    std::string tag;
    int value;
};

/// Records every tag; tags named in aFail fail.
struct Recorder {
    std::vector<Written> written;
    std::vector<std::string> fail;
    // The returned function keeps a pointer to this Recorder, which must therefore outlive it and
    // stay in place.
    TagWriteFn fn()
    {
        return [this](const std::string& aIp, const std::string& aTag, int aValue) {
            // Recorded before the failure check, so written also holds tags whose write failed;
            // the tags_tried counts below rely on that.
            written.push_back({aIp, aTag, aValue});
            for (const std::string& f : fail)
                if (aTag == f)
                    return false;
            return true;
        };
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> n;
        for (const Written& w : written)
            n.push_back(w.tag);
        return n;
    }
    // Returns the first value recorded for the tag. Since -1 is also a real value, for example of
    // breather_direction, a missing tag is reported through ADD_FAILURE and not by the return
    // value alone.
    int valueOf(const std::string& aTag) const
    {
        for (const Written& w : written)
            if (w.tag == aTag)
                return w.value;
        ADD_FAILURE() << aTag << " not written";
        return -1;
    }
};

const std::map<std::string, std::string> kMetric = {{"unit", "metric"}};
const std::map<std::string, std::string> kImperial = {{"unit", "imperial"}};

// Baseline reading; the tests override its type, serial or single values as they need.
Sensor performance()
{
    Sensor s;
    s.mac_address = "C4:7F:51:00:20:01";
    s.sensorType = "Performance";
    s.serial_number = "10015901";
    s.date_t = 1734500012;
    s.idx = 4501;
    return s;
}

// aLastIdx steers how a failed tag is handled: 0 stands for a PLC never written, a nonzero value
// for one that used to work.
PLC plcWith(int aLastIdx)
{
    PLC p;
    p.mac_address = "C4:7F:51:00:20:01";
    p.ip_address = "127.0.0.21";
    p.last_idx = aLastIdx;
    return p;
}

class TagMapping : public ::testing::Test {
protected:
    void SetUp() override { m_log.Start(); }
    LogCapture m_log;
};

}  // namespace

// Compares whole lists, so an extra, missing or reordered tag fails the test. The order matters
// because a failed tag can end an attempt, and the tags behind it are then not written.
TEST_F(TagMapping, NamesAndOrderPerType)
{
    struct Case {
        const char* type;
        const char* serial;
        std::vector<std::string> tags;
    };
    // The six Vexora tags are also the first six of Performance, which adds six more behind them.
    const Case cases[] = {
        {"Vexora", "23010042",
         {"_23010042_acc_rms", "_23010042_vel_rms", "_23010042_skin_temp", "_23010042_units",
          "_23010042_time", "_23010042_peak"}},
        {"Performance", "10015901",
         {"_10015901_acc_rms", "_10015901_vel_rms", "_10015901_skin_temp", "_10015901_units",
          "_10015901_time", "_10015901_peak", "_10015901_x_acc", "_10015901_y_acc",
          "_10015901_x_vel", "_10015901_y_vel", "_10015901_peak_freq", "_10015901_speed"}},
        {"Lubricator", "AB_CDEF_GHIJKL_MN",
         {"AB_CDEF_GHIJKL_MN_fill_level", "AB_CDEF_GHIJKL_MN_flags", "AB_CDEF_GHIJKL_MN_time",
          "AB_CDEF_GHIJKL_MN_schedule", "AB_CDEF_GHIJKL_MN_cartridge_size",
          "AB_CDEF_GHIJKL_MN_units"}},
        {"Breather", "AB_CDEFGH_IJ",
         {"AB_CDEFGH_IJ_breather_direction", "AB_CDEFGH_IJ_breather_life",
          "AB_CDEFGH_IJ_skin_temp", "AB_CDEFGH_IJ_time", "AB_CDEFGH_IJ_units"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Sensor s = performance();
        s.sensorType = c.type;
        s.serial_number = c.serial;
        Recorder r;
        EXPECT_TRUE(writeTagsToPlc(plcWith(0), s, kMetric, r.fn()));
        EXPECT_EQ(r.names(), c.tags);
        for (const Written& w : r.written)
            EXPECT_EQ(w.ip, "127.0.0.21");
    }
}

TEST_F(TagMapping, ValuesPerTypeAndUnit)
{
    Sensor vib = performance();
    vib.rms = 0.0123f;
    vib.rms_velocity = 4.56f;
    vib.temperature_bottom = 23.47f;
    // 1.2345 * 1000 = 1234.5 is rounded up to 1235 in metric units.
    vib.peak = 1.2345f;
    // x is rounded and y is cut: 12.6 becomes 13 for x_acc and 12 for y_acc.
    vib.x_acc = 0.0126f;
    vib.y_acc = 0.0126f;
    vib.x_vel = 2.2f;
    vib.y_vel = 2.05f;
    vib.peak_freq = 1480;
    // The speed loses its fraction without rounding, so 1497 is expected and not 1498.
    vib.speed = 1497.9f;
    Sensor cold = vib;
    // Cutting goes toward zero, so -55.5 tenths become -55 and not -56.
    cold.temperature_bottom = -5.55f;
    Sensor lub;
    lub.sensorType = "Lubricator";
    lub.serial_number = "AB_CDEF_GHIJKL_MN";
    lub.fill_level = 0.875f;
    lub.flags = 6;
    lub.misc = 0x123;
    lub.date_t = 1734490000;
    Sensor br;
    br.sensorType = "Breather";
    br.serial_number = "AB_CDEFGH_IJ";
    br.breather_direction = -1;
    // 42.5 percent, rounded to 43.
    br.breather_life = 0.425f;
    br.temperature_bottom = 23.47f;
    br.date_t = 1734500100;

    // Holds pointers to the sensors and settings above, which must stay alive while the cases run.
    struct Case {
        const Sensor* sensor;
        const std::map<std::string, std::string>* common;
        const char* tag;
        int value;
    };
    const Case cases[] = {
        {&vib, &kMetric, "_10015901_acc_rms", 12},
        {&vib, &kMetric, "_10015901_x_acc", 13},
        {&vib, &kMetric, "_10015901_y_acc", 12},
        {&vib, &kMetric, "_10015901_vel_rms", 4560},
        {&vib, &kImperial, "_10015901_vel_rms", 181},
        {&vib, &kMetric, "_10015901_skin_temp", 234},
        {&vib, &kImperial, "_10015901_skin_temp", 742},
        {&cold, &kMetric, "_10015901_skin_temp", -55},
        {&vib, &kMetric, "_10015901_units", 0},
        {&vib, &kImperial, "_10015901_units", 1},
        {&vib, &kMetric, "_10015901_time", 1734500012},
        {&vib, &kMetric, "_10015901_peak", 1235},
        {&vib, &kImperial, "_10015901_peak", 49},
        {&vib, &kImperial, "_10015901_x_vel", 87},
        {&vib, &kMetric, "_10015901_y_vel", 2050},
        {&vib, &kMetric, "_10015901_peak_freq", 1480},
        {&vib, &kMetric, "_10015901_speed", 1497},
        {&lub, &kMetric, "AB_CDEF_GHIJKL_MN_fill_level", 88},
        {&lub, &kMetric, "AB_CDEF_GHIJKL_MN_flags", 6},
        {&lub, &kMetric, "AB_CDEF_GHIJKL_MN_time", 1734490000},
        {&lub, &kMetric, "AB_CDEF_GHIJKL_MN_schedule", 18},
        {&lub, &kMetric, "AB_CDEF_GHIJKL_MN_cartridge_size", 1000},
        {&lub, &kImperial, "AB_CDEF_GHIJKL_MN_units", 1},
        {&br, &kMetric, "AB_CDEFGH_IJ_breather_direction", -1},
        {&br, &kMetric, "AB_CDEFGH_IJ_breather_life", 43},
        {&br, &kImperial, "AB_CDEFGH_IJ_skin_temp", 742},
        {&br, &kMetric, "AB_CDEFGH_IJ_time", 1734500100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // A fresh recorder per case, since valueOf returns the first match and would otherwise
        // find the value of an earlier case.
        Recorder r;
        EXPECT_TRUE(writeTagsToPlc(plcWith(0), *c.sensor, *c.common, r.fn()));
        EXPECT_EQ(r.valueOf(c.tag), c.value);
    }
}

// Pins down results for input where a plain cast would not do. C++ defines no result for
// converting NaN or a float outside the range of int32_t, so the conversions saturate at the
// limits and turn NaN into 0.
TEST_F(TagMapping, ConversionsWithoutADefinedResult)
{
    // Cartridge codes without a size give 0; the code is the low 4 bits.
    const int sizes[16] = {0, 500, 750, 1000, 1500, 2000, 60, 120, 250, 0, 0, 0, 0, 0, 0, 0};
    for (int code = 0; code < 16; ++code) {
        EXPECT_EQ(convertCartridgeSize(code), sizes[code]) << code;
        // Sets higher bits as well, to show that they do not affect the size: 0x7f3 gives 1000
        // just as 3 does.
        EXPECT_EQ(convertCartridgeSize(0x7f0 | code), sizes[code]) << code;
    }
    // The low 4 bits are dropped and the next 8 kept: 0x123 >> 4 is 0x12.
    EXPECT_EQ(convertSchedule(0x123), 0x12);
    EXPECT_EQ(convertSchedule(-1), 0xff);
    // 0x1ff0 >> 4 is 0x1ff, of which only the low 8 bits remain.
    EXPECT_EQ(convertSchedule(0x1ff0), 0xff);

    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float in;
        int32_t rounded, truncated;
    };
    // Halves round away from zero on both sides. 2147483648 is 2^31, one more than INT32_MAX,
    // while -2147483648 is exactly INT32_MIN.
    const Case cases[] = {
        {2.5f, 3, 2},
        {-2.5f, -3, -2},
        {2147483520.0f, 2147483520, 2147483520},  // the largest single below 2^31
        {2147483648.0f, INT32_MAX, INT32_MAX},
        {3.0e12f, INT32_MAX, INT32_MAX},
        {-2147483648.0f, INT32_MIN, INT32_MIN},
        {-3.0e12f, INT32_MIN, INT32_MIN},
        {inf, INT32_MAX, INT32_MAX},
        {-inf, INT32_MIN, INT32_MIN},
        {nan, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(RoundToInt32(c.in), c.rounded);
        EXPECT_EQ(TruncateToInt32(c.in), c.truncated);
    }

    // A corrupt reading writes saturated values and 0 for NaN.
    Sensor s = performance();
    // Scaling takes these far out of range: 5.0e9 * 1000 = 5.0e12 lies above INT32_MAX, and
    // -1.0e30 * 10 lies below INT32_MIN.
    s.rms = 5.0e9f;
    s.rms_velocity = nan;
    s.temperature_bottom = -1.0e30f;
    Recorder r;
    // Saturation is not a failure; the attempt succeeds as long as the writer accepts the tags.
    EXPECT_TRUE(writeTagsToPlc(plcWith(0), s, kMetric, r.fn()));
    EXPECT_EQ(r.valueOf("_10015901_acc_rms"), INT32_MAX);
    EXPECT_EQ(r.valueOf("_10015901_vel_rms"), 0);
    EXPECT_EQ(r.valueOf("_10015901_skin_temp"), INT32_MIN);
}

// One failed tag makes the result false whatever last_idx is. What last_idx decides is whether the
// remaining tags are still tried, and whether the warning says "no longer correct" or "not
// correctly created".
TEST_F(TagMapping, FailedTagEndsAnAttemptOnlyWhenThePlcUsedToWork)
{
    struct Case {
        const char* what;
        const char* type;
        int last_idx;
        std::vector<std::string> fail;
        size_t tags_tried;
        bool result;
        const char* warning;  ///< the one warning expected, or nullptr
        size_t warnings;
    };
    // Time is the fifth Vexora tag, so a PLC that used to work gets 5 tries and one never written
    // gets all 6. An unreachable PLC therefore costs six failed writes and six warnings if it was
    // never written, but only one of each if it used to work.
    const Case cases[] = {
        {"all good", "Performance", 7, {}, 12, true, nullptr, 0},
        {"time missing, used to work", "Vexora", 7, {"_10015901_time"}, 5, false,
         "Time tag is no longer correct for plc: 127.0.0.21 sensor's mac: C4:7F:51:00:20:01", 1},
        {"units missing, never written", "Vexora", 0, {"_10015901_units"}, 6, false,
         "Units tag not correctly created or plc unreachable for plc: 127.0.0.21 sensor's mac: "
         "C4:7F:51:00:20:01",
         1},
        {"first tag fails, later ones work", "Performance", 0, {"_10015901_acc_rms"}, 12, false,
         "rms tag not correctly created or plc unreachable", 1},
        {"an axis tag fails", "Performance", 0, {"_10015901_speed"}, 12, false,
         "Speed tag not correctly created", 1},
        {"unreachable, never written", "Vexora", 0,
         {"_10015901_acc_rms", "_10015901_vel_rms", "_10015901_skin_temp", "_10015901_units",
          "_10015901_time", "_10015901_peak"},
         6, false, "not correctly created or plc unreachable", 6},
        {"unreachable, used to work", "Performance", 3, {"_10015901_acc_rms"}, 1, false,
         "rms tag is no longer correct for plc: ", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sensor s = performance();
        // The serial stays that of performance(), so the Vexora cases use _10015901 names too.
        s.sensorType = c.type;
        Recorder r;
        r.fail = c.fail;
        // Discards earlier records, so the warnings counted below belong to this case alone.
        m_log.Take();
        EXPECT_EQ(writeTagsToPlc(plcWith(c.last_idx), s, kMetric, r.fn()), c.result);
        EXPECT_EQ(r.written.size(), c.tags_tried);
        std::string log = m_log.Take();
        EXPECT_EQ(CountOf(log, "warning"), c.warnings) << log;
        if (c.warning) {
            EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        }
    }
}

// With no tag to write, no tag can fail either, so the false result has to come from the unknown
// type itself. Returning true would report a reading as delivered that no PLC holds.
TEST_F(TagMapping, UnknownTypeWritesNothingAndIsNotCounted)
{
    Sensor s = performance();
    s.sensorType = "Thermometer";
    Recorder r;
    EXPECT_FALSE(writeTagsToPlc(plcWith(0), s, kMetric, r.fn()));
    EXPECT_TRUE(r.written.empty());
    EXPECT_NE(m_log.Take().find("Sensor type 'Thermometer' has no tags"), std::string::npos);
}

TEST_F(TagMapping, StopBetweenTagsEndsTheAttempt)
{
    Recorder r;
    int asked = 0;
    // Answers stop at the third question. Three tags are written by then, so the mapping asks
    // after a tag; asking before it would leave only two.
    StopFn stop = [&] { return ++asked >= 3; };
    // The three writes themselves succeed, yet the result is false, because an attempt cut short
    // has not delivered the whole reading.
    EXPECT_FALSE(writeTagsToPlc(plcWith(0), performance(), kMetric, r.fn(), stop));
    EXPECT_EQ(r.written.size(), 3u);
}
