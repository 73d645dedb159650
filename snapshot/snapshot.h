#ifndef SNAPSHOT_SNAPSHOT_H_
#define SNAPSHOT_SNAPSHOT_H_

/// The status snapshot of a daemon: a small text file in the runtime
/// directory that the daemon rewrites about once a second and the status
/// page reads. The daemon never waits for its reader: the file is written
/// aside and renamed over the previous one, so a reader sees either the old
/// or the new snapshot, never half of one.
///
/// The file holds one record per line, fields separated by tabs:
///
///     snapshot  1                                 format version
///     program   NAME
///     pid       N
///     started   MS                                wall clock, ms since the epoch
///     written   MS
///     state     running | cycle | stopped
///     mode      cip | eip | -
///     counter   NAME  LABEL  LABEL-VALUE  VALUE   LABEL "-" when there is none
///     gauge     NAME  LABEL  LABEL-VALUE  VALUE
///     log       MS  LEVEL  TEXT                   recent warnings and errors
///     ...       records of the program's own
///     end
///
/// Texts never hold tabs or line ends (the writer replaces them by blanks).

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "recent_log.h"

namespace snapshot {

/// The file of aProgram's snapshot in aDir.
std::string PathFor(const std::string& aDir, const std::string& aProgram);

/// Milliseconds since the epoch, wall clock.
int64_t NowMs();

/// Builds a snapshot in a buffer of its own and writes it. After the
/// constructor nothing allocates: a daemon may use it on any thread,
/// including a network loop that must not allocate.
class Writer {
public:
    static const size_t kCapacity = 32768;

    Writer(const std::string& aDir, const char* aProgram);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    /// Starts a new snapshot with the header records.
    void Begin(const char* aState, const char* aMode);
    void Counter(const char* aName, const char* aLabel, const char* aLabelValue, uint64_t aValue);
    void Gauge(const char* aName, const char* aLabel, const char* aLabelValue, double aValue);
    /// The warnings and errors aLog holds, oldest first.
    void Log(const RecentLog& aLog);

    /// A record of the program's own: Start, then its fields, one by one.
    void Start(const char* aType);
    void Field(const char* aText);
    void Field(const char* aText, size_t aLength);
    void Field(int64_t aValue);
    void Field(double aValue);

    /// Ends the snapshot and replaces the file. False when the file could
    /// not be written (the directory is missing and cannot be made, the
    /// disk is full) or the snapshot did not fit the buffer.
    bool Commit();

    /// The wall-clock time at which the program started writing snapshots.
    int64_t StartedMs() const { return m_started_ms; }

private:
    void raw(const char* aText, size_t aLength);
    void format(const char* aFormat, ...) __attribute__((format(printf, 2, 3)));

    char m_dir[256];
    char m_path[320];
    char m_tmp[336];
    char m_program[32];
    int64_t m_started_ms;
    int m_pid;
    bool m_bad_path = false;
    bool m_full = false;
    bool m_fresh_record = false;
    size_t m_length = 0;
    char m_buf[kCapacity];
};

/// A counter or gauge as read back.
struct Metric {
    std::string name;
    std::string label;        ///< empty when there is none
    std::string label_value;
    double value = 0;
};

/// A record as read back: its type and fields.
struct Record {
    std::string type;
    std::vector<std::string> fields;
};

struct Snapshot {
    std::string program;
    int pid = 0;
    int64_t started_ms = 0;
    int64_t written_ms = 0;
    std::string state;
    std::string mode;
    std::vector<Metric> counters;
    std::vector<Metric> gauges;
    std::vector<Record> log;      ///< fields: ms, level, text
    std::vector<Record> records;  ///< the program's own records
};

enum class ReadResult { kOk, kMissing, kBad };

/// Reads the snapshot at aPath. kMissing when there is no file, kBad when
/// it is not a complete snapshot of this format.
ReadResult Read(const std::string& aPath, Snapshot* aOut);

}  // namespace snapshot

#endif  // SNAPSHOT_SNAPSHOT_H_
