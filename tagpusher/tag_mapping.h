#ifndef TAGPUSHER_TAG_MAPPING_H_
#define TAGPUSHER_TAG_MAPPING_H_

/// One sensor's latest reading as the 32-bit integer tags of one PLC: the
/// tags of the sensor's type, named from its serial number, scaled and
/// written in a fixed order.

#include <stdint.h>

#include <functional>
#include <map>
#include <string>

#include <vector>

#include "plc.h"
#include "plc_handler.h"
#include "sensor.h"

/// Writes one integer tag and confirms it; PlcHandler::writeTag in the
/// program.
using TagWriteFn = std::function<bool(const std::string& ip_address,
                                      const std::string& tag_name, int value)>;

/// Asked between two tags; true ends the attempt (the result is then false).
using StopFn = std::function<bool()>;

/// Writes every tag of s's type to the PLC at plc.ip_address through aWrite
/// and returns true when each was written and read back unchanged. A failed
/// tag of a PLC that has received a reading before (last_idx not 0) ends the
/// attempt at once; for a PLC that never has, the remaining tags are still
/// tried. A sensor of an unknown type writes no tags and returns false.
bool writeTagsToPlc(const PLC& plc, const Sensor& s, const std::map<std::string, std::string>& common,
                    const TagWriteFn& aWrite, const StopFn& aStop = StopFn());

/// Appends the tags of s's type for plc to aJobs, in the order they are
/// written, as group aGroup; a PLC that has received a reading before
/// (last_idx not 0) ends the group at its first failed tag. Returns how many
/// were added; for an unknown type none, with a warning.
size_t AddTagJobs(const PLC& plc, const Sensor& s, const std::map<std::string, std::string>& common,
                  int aGroup, std::vector<TagJob>* aJobs);

/// The result of one sensor's jobs on plc (those AddTagJobs made, with their
/// outcomes), with the warnings of each failed tag: true when every tag was
/// confirmed. For a PLC that has received a reading before only the first
/// failed tag is reported. A stopped attempt is false without a warning.
bool ReportTagOutcomes(const PLC& plc, const Sensor& s, const TagJob* aJobs, size_t aCount);

/// The tag that carries the identity of s's reading (its "_time" tag) with
/// the value a PLC holds when it has the reading.
TagJob ReadingIdentityTag(const Sensor& s);

/// A velocity in thousandths, in the configured unit (imperial: × 0.0397);
/// prints "imperial vel" or "metric vel".
int convert_vel(float input, const std::map<std::string, std::string>& common);
/// The schedule in bits 4-11 of misc.
int convertSchedule(int val);
/// The cartridge size of the code in bits 0-3 of misc; 0 for the codes that
/// name no size (0 and 9-15).
int convertCartridgeSize(int val);

/// Rounded (halves away from zero) or truncated to a 32-bit integer; values
/// beyond the range saturate and NaN gives 0.
int32_t RoundToInt32(float aValue);
int32_t TruncateToInt32(float aValue);

#endif  // TAGPUSHER_TAG_MAPPING_H_
