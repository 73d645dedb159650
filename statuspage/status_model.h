#ifndef STATUSPAGE_STATUS_MODEL_H_
#define STATUSPAGE_STATUS_MODEL_H_

/// What the status page knows: the latest read of the sensor database, the
/// daemons' snapshots and the trend of each sensor's readings over the last
/// hour; and the texts made from it (the JSON of /api/status and the
/// Prometheus text of /metrics). Updated by the poller thread, read by the
/// HTTP threads.

#include <stdint.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "snapshot.h"
#include "status_db.h"

struct ModelConfig {
    std::string runtime_dir;
    int old_reading_minutes = 15;
};

class StatusModel {
public:
    /// The programs whose snapshots the page shows.
    static const char* const kAdapter;    // "eipadapter"
    static const char* const kTagWriter;  // "tagpusher"

    explicit StatusModel(const ModelConfig& aConfig) : m_config(aConfig) {}

    /// A read of the database: aView when aOk, else the reason aError.
    void UpdateDatabase(bool aOk, DatabaseView aView, const std::string& aError, int64_t aNowMs);
    /// Reads both snapshots again where their files changed; Json() and
    /// Metrics() do this first, so that they show what the daemons wrote
    /// last.
    void UpdateSnapshots();

    std::string Json(int64_t aNowMs);
    std::string Metrics(int64_t aNowMs);

    /// One HTTP request answered (counted in /metrics).
    void CountRequest() { m_requests.fetch_add(1, std::memory_order_relaxed); }

private:
    struct TrendPoint {
        int64_t seen_ms;
        int32_t date_t;
        int32_t idx;
        double value;
    };
    struct Program {
        snapshot::ReadResult result = snapshot::ReadResult::kMissing;
        snapshot::Snapshot snap;
        /// What the file looked like when it was read (inode, size, time).
        uint64_t file_key[4] = {0, 0, 0, 0};
    };
    void refreshLocked(Program& aProgram, const char* aName);
    /// "running", "in a cycle", "not seen", "stopped" or "not running".
    std::string programStatus(const Program& aProgram, int64_t aNowMs, int64_t* aAgeMs) const;
    bool running(const Program& aProgram, int64_t aNowMs) const;
    std::string mode() const;

    ModelConfig m_config;
    mutable std::mutex m_mutex;
    bool m_db_ok = false;
    bool m_db_read = false;
    std::string m_db_error;
    int64_t m_db_ok_ms = 0;
    DatabaseView m_view;
    std::map<std::string, std::deque<TrendPoint>> m_trends;
    Program m_adapter;
    Program m_tagwriter;
    std::atomic<uint64_t> m_requests{0};
    uint64_t m_db_failures = 0;
};

/// One decoded value of a reading: what, how much, in which unit.
struct ReadingValue {
    const char* name;
    double value;
    int decimals;
    const char* unit;
};

/// The values of aSensor as published in aMode ("cip" or "eip") with
/// aImperial units; the first one of a type with a trend is its trend value.
std::vector<ReadingValue> DecodeReading(const Sensor& aSensor, bool aImperial, const std::string& aMode);

#endif  // STATUSPAGE_STATUS_MODEL_H_
