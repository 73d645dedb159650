#ifndef TAGPUSHER_STATUS_REPORT_H_
#define TAGPUSHER_STATUS_REPORT_H_

/// What the tag writer tells the status page, in its snapshot (see
/// snapshot.h): its mode, whether it is in a cycle, the duration and end of
/// its last cycles, database failures, tags written and failed per PLC, and
/// its recent warnings and errors. Written at the start and end of every
/// cycle and once a second between cycles; writing never waits for the
/// status page.

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>

#include "snapshot.h"
#include "update_cycle.h"

class StatusReport {
public:
    explicit StatusReport(const std::string& aRuntimeDir);

    /// aWrite, counting per PLC each tag it confirmed or failed; the result
    /// may be called from several threads at once.
    TagBatchFn Counting(TagBatchFn aWrite);

    void CycleStarted(const ModeState& aMode);
    void CycleEnded(const ModeState& aMode);
    /// Rewrites the snapshot when the last one is a second old; called
    /// often while the tag writer waits for its next cycle.
    void BetweenCycles(const ModeState& aMode);
    void Stopped(const ModeState& aMode);

private:
    struct Tally {
        uint64_t written = 0;
        uint64_t failed = 0;
        int64_t last_ok_ms = 0;
        int64_t last_error_ms = 0;
        std::string last_error;
    };
    void write(const char* aState, const ModeState& aMode);

    snapshot::Writer m_writer;
    snapshot::RecentLog m_log;
    std::mutex m_mutex;
    std::map<std::string, Tally> m_plcs;
    uint64_t m_cycles = 0;
    int64_t m_cycle_start_ms = 0;
    double m_cycle_seconds = 0;
    double m_last_good_end_s = 0;
    uint64_t m_failures_at_start = 0;
    int64_t m_written_ms = 0;
};

#endif  // TAGPUSHER_STATUS_REPORT_H_
