/*
 * Counts tag outcomes per PLC address and the course of the update cycles, and publishes both as a
 * snapshot. The function made by Counting() feeds the tallies, while the cycle methods update
 * their own figures and publish through write(). One mutex guards the tallies, the cycle figures
 * and the snapshot writer. CycleStarted() must come before its CycleEnded(), which measures
 * against the start time and failure count stored there.
 */
#include "status_report.h"

#include "plc_handler.h"
#include "sensor_db.h"

namespace {

const int kSnapshotPeriodMs = 1000;

const char* modeName(const ModeState& aMode)
{
    return aMode.runningIndicator == 1 ? "cip" : "eip";
}

}  // namespace

StatusReport::StatusReport(const std::string& aRuntimeDir) : m_writer(aRuntimeDir, "tagpusher")
{
    snapshot::KeepRecentWarnings(m_log);
}

TagBatchFn StatusReport::Counting(TagBatchFn aWrite)
{
    // The returned function keeps a pointer to this object, so the report must outlive it. The
    // batch runs before the lock is taken, so slow writes to one PLC don't hold up counting for
    // another.
    return [this, aWrite](const std::string& aIp, std::vector<TagJob*>& aJobs, const StopFn& aStop) {
        aWrite(aIp, aJobs, aStop);
        const int64_t now = snapshot::NowMs();
        std::lock_guard<std::mutex> lock(m_mutex);
        Tally& t = m_plcs[aIp];
        for (const TagJob* job : aJobs) {
            if (job->outcome == TagOutcome::kConfirmed) {
                ++t.written;
                t.last_ok_ms = now;
            }
            else if (job->outcome == TagOutcome::kFailed) {
                ++t.failed;
                t.last_error_ms = now;
                t.last_error = "tag " + job->tag_name + " not written";
            }
        }
    };
}

void StatusReport::CycleStarted(const ModeState& aMode)
{
    {
        // This scope must end before write() takes the same non-recursive mutex, or the call would
        // deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cycle_start_ms = snapshot::NowMs();
        m_failures_at_start = sensordb::FailureCount();
    }
    write("cycle", aMode);
}

void StatusReport::CycleEnded(const ModeState& aMode)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int64_t now = snapshot::NowMs();
        ++m_cycles;
        m_cycle_seconds = double(now - m_cycle_start_ms) / 1000.0;
        // With 7 failures counted at the start, 7 now records a good end; 8 keeps the older time.
        if (sensordb::FailureCount() == m_failures_at_start)
            m_last_good_end_s = double(now) / 1000.0;
    }
    write("running", aMode);
}

void StatusReport::BetweenCycles(const ModeState& aMode)
{
    int64_t last;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        last = m_written_ms;
    }
    // Every write() restarts the period: after one at 5000 ms, a call at 5900 writes nothing and
    // one at 6000 does.
    if (snapshot::NowMs() - last >= kSnapshotPeriodMs)
        write("running", aMode);
}

void StatusReport::Stopped(const ModeState& aMode)
{
    write("stopped", aMode);
}

void StatusReport::write(const char* aState, const ModeState& aMode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writer.Begin(aState, modeName(aMode));
    m_writer.Counter("cycles_total", nullptr, nullptr, m_cycles);
    m_writer.Counter("database_failures_total", nullptr, nullptr, sensordb::FailureCount());
    for (const auto& it : m_plcs) {
        m_writer.Counter("tags_written_total", "plc", it.first.c_str(), it.second.written);
        m_writer.Counter("tags_failed_total", "plc", it.first.c_str(), it.second.failed);
    }
    // Left out until a cycle has ended, so that no duration of 0 is published.
    if (m_cycles > 0)
        m_writer.Gauge("cycle_duration_seconds", nullptr, nullptr, m_cycle_seconds);
    if (m_last_good_end_s > 0)
        m_writer.Gauge("last_successful_cycle_timestamp_seconds", nullptr, nullptr, m_last_good_end_s);
    for (const auto& it : m_plcs) {
        // plc  ADDRESS  WRITTEN  FAILED  LAST-OK-MS  LAST-ERROR-MS  LAST-ERROR
        m_writer.Start("plc");
        m_writer.Field(it.first.c_str());
        m_writer.Field(int64_t(it.second.written));
        m_writer.Field(int64_t(it.second.failed));
        m_writer.Field(it.second.last_ok_ms);
        m_writer.Field(it.second.last_error_ms);
        m_writer.Field(it.second.last_error.c_str());
    }
    m_writer.Log(m_log);
    m_writer.Commit();
    m_written_ms = snapshot::NowMs();
}
