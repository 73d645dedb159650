#ifndef TAGPUSHER_UPDATE_CYCLE_H_
#define TAGPUSHER_UPDATE_CYCLE_H_

/// One update cycle of the tag writer: read the settings table, follow the
/// mode it selects, and in tag mode bring every PLC of every published
/// sensor up to date with the sensor's latest reading, recording per PLC
/// which reading it holds and per sensor how many of its PLCs hold it.
///
/// The PLCs are served in parallel, each by a thread of the cycle (at most
/// plcs_in_parallel at once), so that a PLC that answers slowly or not at
/// all holds back no other. A PLC's sensors go in windows of
/// sensors_in_flight: the tags of a window are written as one batch, every
/// operation started before any is waited for. A PLC whose marks say it
/// holds a sensor's reading is asked first for the tag that carries the
/// reading's identity (its time); a PLC that no longer holds it (restarted,
/// or given a new program) is written again. Each PLC's marks of a cycle
/// are recorded in one transaction as soon as the PLC is done.

#include <memory>
#include <vector>

#include "db_outage.h"
#include "gateway_mode.h"
#include "settings.h"
#include "tag_mapping.h"

class DbHandler;

/// What a cycle spent on recording its marks (the plc rows' reading and
/// time stamp), for benchmarks.
struct CycleStats {
    double marks_wall_s = 0;  ///< wall time of the mark updates
    double marks_cpu_s = 0;   ///< CPU time of the thread that made them
    int marks = 0;            ///< plc rows whose marks were written
};

/// Writes (and confirms) or checks a batch of one PLC's tags, setting each
/// job's outcome: PlcHandler::writeTags and checkTags in the program.
using TagBatchFn = std::function<void(const std::string& ip_address, std::vector<TagJob*>& jobs,
                                      const StopFn& stop)>;

/// The batch functions of aPlc.
TagBatchFn TagWriterOf(PlcHandler& aPlc);
TagBatchFn TagCheckerOf(PlcHandler& aPlc);

struct CycleConfig {
    DatabaseSettings database;
    TagBatchFn write;  ///< writes and confirms a batch of tags
    TagBatchFn check;  ///< reads the identity tags; unset: the marks are believed
    StopFn stop;       ///< true once the process is asked to stop
    CycleStats* stats = nullptr;  ///< added to when set
    int plcs_in_parallel = 8;     ///< PLCs served at once
    int sensors_in_flight = 50;   ///< sensors of one PLC written as one batch
};

/// The tag writer's database connection, kept from one cycle to the next:
/// the database client library keeps a little memory of every connection it
/// ever made until the process ends, so a connection per cycle would grow
/// the daemon without end. A cycle in which a database call failed drops
/// the connection, and the next cycle connects again.
struct CycleDatabase {
    CycleDatabase();
    ~CycleDatabase();
    std::unique_ptr<DbHandler> handler;
    /// Tells once per outage why the database cannot be used, and when it can again.
    std::unique_ptr<sensordb::OutageWatch> outage;
};

/// Runs one cycle on aDb's connection, connecting first when there is none.
void updateTags(ModeState& aMode, const CycleConfig& aConfig, CycleDatabase& aDb);

/// Runs one cycle on a connection of its own.
void updateTags(ModeState& aMode, const CycleConfig& aConfig);

#endif  // TAGPUSHER_UPDATE_CYCLE_H_
