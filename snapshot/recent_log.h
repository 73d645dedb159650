#ifndef SNAPSHOT_RECENT_LOG_H_
#define SNAPSHOT_RECENT_LOG_H_

/// The last warnings and errors a program logged, kept in memory for its
/// status snapshot. Fixed storage: adding and reading never allocate.

#include <stddef.h>
#include <stdint.h>

#include <mutex>

namespace snapshot {

class RecentLog {
public:
    static const int kEntries = 20;
    static const size_t kTextSize = 240;

    struct Entry {
        int64_t ms = 0;       ///< wall clock, ms since the epoch
        char level[12] = {};  ///< "warning", "error" or "critical"
        char text[kTextSize] = {};
    };

    /// Keeps a record; the oldest goes when kEntries are kept. The text is
    /// cut at kTextSize - 1 bytes.
    void Add(int64_t aMs, const char* aLevel, const char* aText, size_t aLength);

    /// Calls aVisit(entry) for each kept record, oldest first, under the lock.
    template <typename Visit>
    void ForEach(Visit aVisit) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int i = 0; i < m_count; ++i)
            aVisit(m_entries[(m_next - m_count + i + kEntries) % kEntries]);
    }

private:
    mutable std::mutex m_mutex;
    Entry m_entries[kEntries];
    int m_next = 0;
    int m_count = 0;
};

/// Adds a sink to the default application logger (spdlog's) that keeps its
/// warnings and errors in aLog. Call once, before other threads log.
void KeepRecentWarnings(RecentLog& aLog);

}  // namespace snapshot

#endif  // SNAPSHOT_RECENT_LOG_H_
