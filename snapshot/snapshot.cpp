/*
 * Writes a program's state as tab-separated lines and parses such files back. The writing side
 * calls Begin, then Counter, Gauge, Log or Start with its Fields, then Commit, and all of them
 * append to one fixed buffer. Text that does not fit sets m_full, which turns later appends into
 * no-ops and makes Commit return false, so a cut snapshot never replaces a whole one. Read takes
 * the lines in turn and hands out a Snapshot only when the version line comes first and an end
 * line comes last.
 */
#include "snapshot.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

namespace snapshot {

namespace {

const char* const kSuffix = ".status";
const char* const kVersion = "1";

/// Copies aText to aOut (size aSize); false when it does not fit.
bool copyText(char* aOut, size_t aSize, const std::string& aText)
{
    int n = snprintf(aOut, aSize, "%s", aText.c_str());
    return n >= 0 && size_t(n) < aSize;
}

// Keeps empty fields and returns at least one field, so Read may use f[0] even for an empty line.
// A line of a, tab, tab, b gives "a", "" and "b".
std::vector<std::string> splitFields(const std::string& aLine)
{
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
        size_t tab = aLine.find('\t', from);
        if (tab == std::string::npos) {
            fields.push_back(aLine.substr(from));
            return fields;
        }
        fields.push_back(aLine.substr(from, tab - from));
        from = tab + 1;
    }
}

bool toInt64(const std::string& aText, int64_t* aOut)
{
    if (aText.empty())
        return false;
    char* end = nullptr;
    // Cleared first because strtoll sets errno on overflow but does not reset it on success.
    errno = 0;
    long long v = strtoll(aText.c_str(), &end, 10);
    if (*end != '\0' || errno != 0)
        return false;
    *aOut = v;
    return true;
}

// Expects the whole line, type included: the fields gauge, temp, -, -, 21.5 give the name temp,
// the value 21.5 and an empty label.
bool toMetric(const std::vector<std::string>& aFields, Metric* aOut)
{
    if (aFields.size() != 5 || aFields[1].empty())
        return false;
    aOut->name = aFields[1];
    if (aFields[2] != "-") {
        aOut->label = aFields[2];
        aOut->label_value = aFields[3];
    }
    char* end = nullptr;
    aOut->value = strtod(aFields[4].c_str(), &end);
    return !aFields[4].empty() && *end == '\0';
}

}  // namespace

std::string PathFor(const std::string& aDir, const std::string& aProgram)
{
    return aDir + "/" + aProgram + kSuffix;
}

int64_t NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Builds the paths here, once, because PathFor returns std::string and may allocate; Begin, Commit
// and the calls between them use only the fixed arrays.
Writer::Writer(const std::string& aDir, const char* aProgram)
    : m_started_ms(NowMs()), m_pid(int(getpid()))
{
    m_bad_path = !copyText(m_dir, sizeof m_dir, aDir) ||
                 !copyText(m_path, sizeof m_path, PathFor(aDir, aProgram)) ||
                 !copyText(m_tmp, sizeof m_tmp, PathFor(aDir, aProgram) + ".tmp") ||
                 !copyText(m_program, sizeof m_program, aProgram);
}

void Writer::raw(const char* aText, size_t aLength)
{
    if (m_full)
        return;
    if (aLength > kCapacity - m_length) {
        m_full = true;
        return;
    }
    memcpy(m_buf + m_length, aText, aLength);
    m_length += aLength;
}

void Writer::format(const char* aFormat, ...)
{
    if (m_full)
        return;
    va_list args;
    va_start(args, aFormat);
    int n = vsnprintf(m_buf + m_length, kCapacity - m_length, aFormat, args);
    va_end(args);
    // vsnprintf needs a byte for its terminator, so a text that would exactly fill the rest counts
    // as too long. m_length then stays put, which leaves the cut bytes outside the snapshot.
    if (n < 0 || size_t(n) >= kCapacity - m_length)
        m_full = true;
    else
        m_length += size_t(n);
}

void Writer::Begin(const char* aState, const char* aMode)
{
    m_length = 0;
    m_full = false;
    m_fresh_record = false;
    format("snapshot\t%s\nprogram\t%s\npid\t%d\nstarted\t%lld\nwritten\t%lld\n", kVersion, m_program,
           m_pid, (long long)m_started_ms, (long long)NowMs());
    Start("state");
    Field(aState);
    Start("mode");
    Field(aMode && *aMode ? aMode : "-");
}

// Ends the previous record first, since its last field is known only when the next record starts.
// The header lines from Begin carry their own line ends, so the state record gets none in front.
void Writer::Start(const char* aType)
{
    if (m_length > 0 && m_fresh_record)
        raw("\n", 1);
    raw(aType, strlen(aType));
    m_fresh_record = true;
}

void Writer::Field(const char* aText, size_t aLength)
{
    raw("\t", 1);
    for (size_t i = 0; i < aLength; ++i) {
        char c = aText[i];
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
        raw(&c, 1);
    }
}

void Writer::Field(const char* aText)
{
    Field(aText ? aText : "", aText ? strlen(aText) : 0);
}

void Writer::Field(int64_t aValue)
{
    format("\t%lld", (long long)aValue);
}

void Writer::Field(double aValue)
{
    // Fifteen digits print 0.1 as 0.1, where seventeen would give 0.10000000000000001; in
    // exchange, the last bits of a value may be lost.
    format("\t%.15g", aValue);
}

void Writer::Counter(const char* aName, const char* aLabel, const char* aLabelValue, uint64_t aValue)
{
    Start("counter");
    Field(aName);
    Field(aLabel ? aLabel : "-");
    Field(aLabel ? aLabelValue : "-");
    format("\t%llu", (unsigned long long)aValue);
}

void Writer::Gauge(const char* aName, const char* aLabel, const char* aLabelValue, double aValue)
{
    Start("gauge");
    Field(aName);
    Field(aLabel ? aLabel : "-");
    Field(aLabel ? aLabelValue : "-");
    Field(aValue);
}

// The callback runs under aLog's mutex. Logging a warning from inside it, through a sink that
// feeds aLog, would wait for that same mutex forever.
void Writer::Log(const RecentLog& aLog)
{
    aLog.ForEach([this](const RecentLog::Entry& aEntry) {
        Start("log");
        Field(aEntry.ms);
        Field(aEntry.level);
        Field(aEntry.text);
    });
}

bool Writer::Commit()
{
    Start("end");
    raw("\n", 1);
    m_fresh_record = false;
    if (m_full || m_bad_path)
        return false;
    int fd = open(m_tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Makes only the last directory level; with a missing parent mkdir fails and fd stays
    // negative.
    if (fd < 0 && errno == ENOENT && mkdir(m_dir, 0755) == 0)
        fd = open(m_tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < m_length) {
        ssize_t n = write(fd, m_buf + done, m_length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    // close comes first in the condition so that the descriptor is released even after a short
    // write; its own failure counts as a failed write too.
    bool ok = close(fd) == 0 && done == m_length;
    if (ok)
        ok = rename(m_tmp, m_path) == 0;
    if (!ok)
        unlink(m_tmp);
    return ok;
}

ReadResult Read(const std::string& aPath, Snapshot* aOut)
{
    std::ifstream in(aPath);
    if (!in)
        return errno == ENOENT ? ReadResult::kMissing : ReadResult::kBad;
    // Filled aside, so that *aOut stays untouched unless kOk is returned.
    Snapshot s;
    std::string line;
    bool versioned = false;
    bool ended = false;
    while (std::getline(in, line)) {
        // Nothing may follow the end record. The line end that Commit writes after it does not
        // make getline deliver another line.
        if (ended)
            return ReadResult::kBad;
        std::vector<std::string> f = splitFields(line);
        const std::string& type = f[0];
        if (!versioned) {
            if (type != "snapshot" || f.size() != 2 || f[1] != kVersion)
                return ReadResult::kBad;
            versioned = true;
            continue;
        }
        int64_t number = 0;
        if (type == "end") {
            ended = true;
        }
        else if (type == "program" && f.size() == 2) {
            s.program = f[1];
        }
        else if (type == "pid" && f.size() == 2 && toInt64(f[1], &number)) {
            s.pid = int(number);
        }
        else if (type == "started" && f.size() == 2 && toInt64(f[1], &number)) {
            s.started_ms = number;
        }
        else if (type == "written" && f.size() == 2 && toInt64(f[1], &number)) {
            s.written_ms = number;
        }
        else if (type == "state" && f.size() == 2) {
            s.state = f[1];
        }
        else if (type == "mode" && f.size() == 2) {
            // Undoes the "-" that Begin writes for a null or empty mode.
            s.mode = f[1] == "-" ? "" : f[1];
        }
        else if (type == "counter" || type == "gauge") {
            Metric m;
            if (!toMetric(f, &m))
                return ReadResult::kBad;
            (type == "counter" ? s.counters : s.gauges).push_back(m);
        }
        else {
            Record r;
            r.type = type;
            r.fields.assign(f.begin() + 1, f.end());
            (type == "log" ? s.log : s.records).push_back(std::move(r));
        }
    }
    if (!ended || s.program.empty() || s.written_ms == 0)
        return ReadResult::kBad;
    *aOut = std::move(s);
    return ReadResult::kOk;
}

}  // namespace snapshot
