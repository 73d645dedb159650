/*
 * Keeps the latest warnings and errors in a fixed ring. KeepRecentWarnings hangs a sink on
 * spdlog's default logger; the sink turns a record into milliseconds, a level word and its text,
 * and Add stores these, over the oldest entry once the ring is full. Add and ForEach share one
 * mutex, so a reader never meets a half-written entry.
 */
#include "recent_log.h"

#include <string.h>

#include <chrono>
#include <memory>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace snapshot {

void RecentLog::Add(int64_t aMs, const char* aLevel, const char* aText, size_t aLength)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry& e = m_entries[m_next];
    e.ms = aMs;
    snprintf(e.level, sizeof e.level, "%s", aLevel);
    // One byte is held back for the terminator: a 300-byte message keeps its first 239 bytes.
    size_t n = aLength < kTextSize - 1 ? aLength : kTextSize - 1;
    memcpy(e.text, aText, n);
    e.text[n] = '\0';
    m_next = (m_next + 1) % kEntries;
    if (m_count < kEntries)
        ++m_count;
}

namespace {

class RecentSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit RecentSink(RecentLog& aLog) : m_log(aLog) {}

protected:
    void sink_it_(const spdlog::details::log_msg& aMsg) override
    {
        const char* level = aMsg.level == spdlog::level::warn    ? "warning"
                            : aMsg.level == spdlog::level::err   ? "error"
                                                                 : "critical";
        int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         aMsg.time.time_since_epoch())
                         .count();
        m_log.Add(ms, level, aMsg.payload.data(), aMsg.payload.size());
    }
    void flush_() override {}

private:
    RecentLog& m_log;
};

}  // namespace

// The sink holds aLog by reference and the logger keeps the sink, so aLog must outlive all logging
// through it.
void KeepRecentWarnings(RecentLog& aLog)
{
    auto sink = std::make_shared<RecentSink>(aLog);
    sink->set_level(spdlog::level::warn);
    spdlog::default_logger()->sinks().push_back(sink);
}

}  // namespace snapshot
