#ifndef SENSOR_GATEWAY_MODE_H_
#define SENSOR_GATEWAY_MODE_H_

// The rules both programs read from the settings table ("common"): which of
// them serves the readings, and the unit system of the values.

#include <map>
#include <string>

/// The mode carried from one cycle to the next. common["server"] "cip":
/// the adapter serves the readings, "eip": the tag writer writes them to the
/// PLCs; any other value keeps the mode.
struct ModeState {
    int initialIndicator = 0;   ///< 0 until the first cycle has finished
    int runningIndicator = 0;   ///< 1: the adapter serves ("cip"), 0: tag mode ("eip")
    int previousIndicator = 0;  ///< whether "server" was "cip" when last recorded
};

/// What a cycle's "server" value changed.
enum class ModeChange {
    kNone,
    kCipToEip,
    kEipToCip,
};

/// One cycle's step of aMode with the settings aCommon; returns the change
/// to announce. A first cycle announces nothing.
ModeChange FollowMode(ModeState& aMode, const std::map<std::string, std::string>& aCommon);

/// The announcement of aChange ("Switching from CIP to EtherNet/IP..."),
/// nullptr for kNone.
const char* ModeChangeText(ModeChange aChange);

/// True when common["unit"] is "imperial".
bool IsImperial(const std::map<std::string, std::string>& aCommon);

#endif  // SENSOR_GATEWAY_MODE_H_
