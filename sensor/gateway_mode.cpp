/*
 * Steps the serving mode once per cycle from the settings map and tells what changed. The caller
 * keeps one ModeState across the cycles; FollowMode compares its two indicators, and
 * ModeChangeText gives the words for the result. A missing key is never inserted into the map.
 */
#include "gateway_mode.h"

namespace {

std::string valueOf(const std::map<std::string, std::string>& aCommon, const char* aKey)
{
    auto it = aCommon.find(aKey);
    return it == aCommon.end() ? std::string() : it->second;
}

}  // namespace

ModeChange FollowMode(ModeState& aMode, const std::map<std::string, std::string>& aCommon)
{
    const std::string server = valueOf(aCommon, "server");
    const int serverIsCip = server == "cip" ? 1 : 0;
    // The first cycle starts from its own value, so "cip" compares 1 with 1 and "eip" 0 with 0,
    // and no change results.
    if (aMode.initialIndicator == 0)
        aMode.previousIndicator = serverIsCip;
    if (server == "cip")
        aMode.runningIndicator = 1;
    else if (server == "eip")
        aMode.runningIndicator = 0;
    ModeChange change = ModeChange::kNone;
    if (aMode.previousIndicator == 1 && aMode.runningIndicator == 0)
        change = ModeChange::kCipToEip;
    else if (aMode.previousIndicator == 0 && aMode.runningIndicator == 1)
        change = ModeChange::kEipToCip;
    // Recorded only after the comparison: for "cip" then "eip", previous is still 1 when running
    // is 0, which gives kCipToEip.
    if (aMode.initialIndicator == 1)
        aMode.previousIndicator = serverIsCip;
    else
        aMode.initialIndicator = 1;
    return change;
}

const char* ModeChangeText(ModeChange aChange)
{
    switch (aChange) {
    case ModeChange::kCipToEip:
        return "Switching from CIP to EtherNet/IP...";
    case ModeChange::kEipToCip:
        return "Switching from EtherNet/IP to CIP...";
    case ModeChange::kNone:
        break;
    }
    return nullptr;
}

bool IsImperial(const std::map<std::string, std::string>& aCommon)
{
    auto unit = aCommon.find("unit");
    return unit != aCommon.end() && unit->second == "imperial";
}
