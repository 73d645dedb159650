/*
 * Turns a sensor reading into named, scaled integer tags and judges how writing them went.
 * tagsFor() picks the tags by sensor type, and AddTagJobs() evaluates them at once into jobs that
 * a writer fills with outcomes. ReportTagOutcomes() then reduces those outcomes to one result and
 * its warnings. writeTagsToPlc() runs the whole path for one sensor, tag by tag, while a batch
 * writer can use the two halves separately. A PLC's last_idx decides throughout whether one failed
 * tag ends the attempt.
 */
#include "tag_mapping.h"

#include <stdio.h>

#include <cmath>
#include <functional>
#include <vector>

#include <spdlog/spdlog.h>

#include "gateway_mode.h"

namespace {

/// One tag: its name suffix, how its value is formed (when it is written),
/// and the label of its warnings.
struct Tag {
    const char* suffix;
    std::function<int32_t()> value;
    const char* label;
};

// Brings a whole float into range before the cast, because converting NaN or an out-of-range float
// to int32_t is undefined behaviour. NaN needs its own test, as it compares false with both
// limits. The lower test is strict because -2^31 itself fits.
int32_t saturate(float aWhole)
{
    if (std::isnan(aWhole))
        return 0;
    // 2^31 is exact in single precision; everything below it fits.
    if (aWhole >= 2147483648.0f)
        return INT32_MAX;
    if (aWhole < -2147483648.0f)
        return INT32_MIN;
    return int32_t(aWhole);
}

// Tenths of a degree, cut towards zero. 21.57 °C gives 215 in metric; in imperial it becomes
// 70.826 °F and gives 708.
int32_t skinTemperature(float aCelsius, bool aImperial)
{
    if (aImperial)
        return TruncateToInt32((aCelsius * 9.0f / 5.0f + 32.0f) * 10.0f);
    return TruncateToInt32(aCelsius * 10.0f);
}

/// The tags of s's type in the order they are written; empty for an
/// unknown type. The values refer to s and common.
std::vector<Tag> tagsFor(const Sensor& s, const std::map<std::string, std::string>& common)
{
    // The order matters beyond the PLC's view: for a PLC that has had a reading, the batch writer
    // in the update cycle sends a sensor's first tag ahead and sends the rest only if that one was
    // confirmed.
    if (s.sensorType == kSensorTypeVexora || s.sensorType == kSensorTypePerformance) {
        std::vector<Tag> tags = {
            {"_acc_rms", [&s, &common] { return int32_t(RoundToInt32(s.rms * 1000.0f)); }, "rms"},
            {"_vel_rms", [&s, &common] { return int32_t(convert_vel(s.rms_velocity, common)); }, "Vel_rms"},
            {"_skin_temp", [&s, &common] { return int32_t(skinTemperature(s.temperature_bottom, IsImperial(common))); }, "Skin_temp"},
            {"_units", [&s, &common] { return int32_t(IsImperial(common) ? 1 : 0); }, "Units"},
            {"_time", [&s, &common] { return s.date_t; }, "Time"},
            {"_peak", [&s, &common] { return int32_t(convert_vel(s.peak, common)); }, "Peak"},
        };
        // The additional tags go behind the shared ones, so both vibration types start with the
        // same sequence.
        if (s.sensorType == kSensorTypePerformance) {
            tags.push_back({"_x_acc", [&s, &common] { return int32_t(RoundToInt32(s.x_acc * 1000.0f)); }, "X axis acceleration"});
            tags.push_back({"_y_acc", [&s, &common] { return int32_t(TruncateToInt32(s.y_acc * 1000.0f)); }, "Y axis acceleration"});
            tags.push_back({"_x_vel", [&s, &common] { return int32_t(convert_vel(s.x_vel, common)); }, "X axis velocity"});
            tags.push_back({"_y_vel", [&s, &common] { return int32_t(convert_vel(s.y_vel, common)); }, "Y axis velocity"});
            tags.push_back({"_peak_freq", [&s, &common] { return int32_t(s.peak_freq); }, "Peak frequency"});
            tags.push_back({"_speed", [&s, &common] { return int32_t(TruncateToInt32(s.speed)); }, "Speed"});
        }
        return tags;
    }
    if (s.sensorType == kSensorTypeLubricator)
        return {
            {"_fill_level", [&s, &common] { return int32_t(RoundToInt32(s.fill_level * 100.0f)); }, "Fill level"},
            {"_flags", [&s, &common] { return int32_t(s.flags); }, "Flags"},
            {"_time", [&s, &common] { return s.date_t; }, "Time"},
            {"_schedule", [&s, &common] { return int32_t(convertSchedule(s.misc)); }, "Schedule"},
            {"_cartridge_size", [&s, &common] { return int32_t(convertCartridgeSize(s.misc)); }, "Cartridge size"},
            {"_units", [&s, &common] { return int32_t(IsImperial(common) ? 1 : 0); }, "Units"},
        };
    if (s.sensorType == kSensorTypeBreather)
        return {
            {"_breather_direction", [&s, &common] { return int32_t(s.breather_direction); }, "Breather direction"},
            {"_breather_life", [&s, &common] { return int32_t(RoundToInt32(s.breather_life * 100.0f)); }, "Breather life"},
            {"_skin_temp", [&s, &common] { return int32_t(skinTemperature(s.temperature_bottom, IsImperial(common))); }, "Skin_temp"},
            {"_time", [&s, &common] { return s.date_t; }, "Time"},
            {"_units", [&s, &common] { return int32_t(IsImperial(common) ? 1 : 0); }, "Units"},
        };
    // AddTagJobs() takes an empty list as the sign of an unknown type.
    return {};
}

/// Vibration sensors' tag names start with '_'; the others' serial numbers
/// are already normalised by the reader.
std::string tagStem(const Sensor& s)
{
    if (s.sensorType == kSensorTypeVexora || s.sensorType == kSensorTypePerformance)
        return "_" + s.serial_number;
    return s.serial_number;
}

}  // namespace

int32_t RoundToInt32(float aValue)
{
    return saturate(std::round(aValue));
}

int32_t TruncateToInt32(float aValue)
{
    return saturate(std::trunc(aValue));
}

// The result is in thousandths: an input of 10 gives 10000 in metric and, through the factor
// 0.0397, 397 in imperial. Values too large for 32 bits saturate in RoundToInt32().
int convert_vel(float input, const std::map<std::string, std::string>& common)
{
    if (IsImperial(common)) {
        printf("imperial vel\n");
        return RoundToInt32(input * 0.0397f * 1000.0f);
    }
    printf("metric vel\n");
    return RoundToInt32(input * 1000.0f);
}

// The mask also removes the sign bits that shifting a negative value brings in, so the result
// stays within 0 to 255. For 0x234 the shift leaves 0x23, which is 35.
int convertSchedule(int val)
{
    return (val >> 4) & 0xff;
}

int convertCartridgeSize(int val)
{
    static const int kSizes[16] = {0, 500, 750, 1000, 1500, 2000, 60, 120, 250,
                                   0, 0,   0,   0,    0,    0,    0};
    // The mask keeps the index within the 16 entries for every input, negative ones included.
    // 0x234 has the low bits 4 and gives 1500.
    return kSizes[val & 0xf];
}

size_t AddTagJobs(const PLC& plc, const Sensor& s, const std::map<std::string, std::string>& common,
                  int aGroup, std::vector<TagJob>* aJobs)
{
    std::vector<Tag> tags = tagsFor(s, common);
    if (tags.empty()) {
        spdlog::warn("Sensor type '{}' has no tags, nothing written for plc: {} sensor's mac: {}",
                     s.sensorType, plc.ip_address, s.mac_address);
        return 0;
    }
    std::string stem = tagStem(s);
    for (const Tag& tag : tags) {
        TagJob job;
        job.tag_name = stem + tag.suffix;
        // The value is computed here, while s and common are certain to exist; the functions in
        // tags hold references to both.
        job.value = tag.value();
        job.label = tag.label;
        job.group = aGroup;
        // A PLC with last_idx 0 has no earlier reading, so its tags may be missing one by one and
        // each is worth trying. With any other value a failure ends the group.
        job.ends_group = plc.last_idx != 0;
        aJobs->push_back(std::move(job));
    }
    return tags.size();
}

bool ReportTagOutcomes(const PLC& plc, const Sensor& s, const TagJob* aJobs, size_t aCount)
{
    // Without this test a sensor that has no tags would fall through the loop and count as fully
    // written.
    if (aCount == 0)
        return false;
    bool result = true;
    for (size_t i = 0; i < aCount; ++i) {
        const TagJob& job = aJobs[i];
        if (job.outcome == TagOutcome::kConfirmed)
            continue;
        result = false;
        if (job.outcome == TagOutcome::kNotTried)
            continue;  // stopped, or after a failure that ended the attempt
        // With two failed tags, a PLC whose last_idx is 0 gets two warnings, and one whose
        // last_idx is 12 gets only the first. Both give false.
        if (plc.last_idx != 0) {
            spdlog::warn("{} tag is no longer correct for plc: {} sensor's mac: {}", job.label,
                         plc.ip_address, s.mac_address);
            return false;
        }
        spdlog::warn("{} tag not correctly created or plc unreachable for plc: {} sensor's mac: {}",
                     job.label, plc.ip_address, s.mac_address);
    }
    return result;
}

// Name and value must stay the same as those of the "_time" tag from tagsFor(). Otherwise the
// check of a PLC that holds the reading would fail and its tags would be written again.
TagJob ReadingIdentityTag(const Sensor& s)
{
    TagJob job;
    job.tag_name = tagStem(s) + "_time";
    job.value = s.date_t;
    job.label = "Time";
    return job;
}

bool writeTagsToPlc(const PLC& plc, const Sensor& s, const std::map<std::string, std::string>& common,
                    const TagWriteFn& aWrite, const StopFn& aStop)
{
    std::vector<TagJob> jobs;
    AddTagJobs(plc, s, common, 0, &jobs);
    for (size_t i = 0; i < jobs.size(); ++i) {
        // The stop is not asked before the first tag, so an attempt tries at least one. Jobs after
        // a break keep the outcome they were created with.
        if (i > 0 && aStop && aStop())
            break;
        TagJob& job = jobs[i];
        bool r = aWrite(plc.ip_address, job.tag_name, job.value);
        job.outcome = r ? TagOutcome::kConfirmed : TagOutcome::kFailed;
        if (!r && job.ends_group)
            break;
    }
    return ReportTagOutcomes(plc, s, jobs.data(), jobs.size());
}
