#ifndef TAGPUSHER_UPDATE_CYCLE_H_
#define TAGPUSHER_UPDATE_CYCLE_H_

/// One update cycle of the tag writer: read the settings table, follow the
/// mode it selects, and in tag mode bring every PLC of every published
/// sensor up to date with the sensor's latest reading, recording per PLC
/// which reading it holds and per sensor how many of its PLCs hold it.

#include "settings.h"
#include "tag_mapping.h"

/// The mode carried from one cycle to the next.
struct ModeState {
    int initialIndicator = 0;   ///< 0 until the first cycle has finished
    int runningIndicator = 0;   ///< 1: the adapter serves ("cip"), 0: tag mode ("eip")
    int previousIndicator = 0;  ///< whether "server" was "cip" when last recorded
};

struct CycleConfig {
    DatabaseSettings database;
    TagWriteFn write;  ///< writes and confirms one tag
    StopFn stop;       ///< true once the process is asked to stop
};

/// Runs one cycle on a connection of its own.
void updateTags(ModeState& aMode, const CycleConfig& aConfig);

#endif  // TAGPUSHER_UPDATE_CYCLE_H_
