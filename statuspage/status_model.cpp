/*
 * Keeps the latest database view, the two programs' snapshots and an hour of trend points, and
 * renders them as JSON for the page or as Prometheus text. The poller feeds it through
 * UpdateDatabase() and UpdateSnapshots(); the HTTP threads call Json() and Metrics(), which look
 * for newer snapshot files before rendering. These four hold m_mutex for their whole run, so an
 * answer does not mix two states, and refreshLocked(), mode() and running() rely on the caller
 * holding it. A failed database read keeps the old view, which is then shown beside the error.
 */
#include "status_model.h"

#include <errno.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <set>

#include "json_writer.h"

const char* const StatusModel::kAdapter = "eipadapter";
const char* const StatusModel::kTagWriter = "tagpusher";

namespace {

/// A snapshot older than this, from a program that is not in a cycle,
/// means that the program has not been seen (it writes one every second).
const int64_t kStaleMs = 3500;
/// The trend keeps the readings seen in the last hour, at most this many.
const int64_t kTrendMs = 3600 * 1000;
// 240 points cover the hour when a new reading comes every 15 s; faster readings push out the
// oldest points, and the trend then covers less.
const size_t kTrendPoints = 240;

std::string valueOf(const std::map<std::string, std::string>& aMap, const char* aKey)
{
    auto it = aMap.find(aKey);
    return it == aMap.end() ? std::string() : it->second;
}

bool processAlive(int aPid)
{
    if (aPid <= 0)
        return false;
    // Signal 0 delivers nothing and only tests that the process exists. EPERM means that it does
    // but belongs to another user, which counts as alive.
    return kill(aPid, 0) == 0 || errno == EPERM;
}

/// Seconds since the epoch of a local time stamp of the database.
int64_t epochOf(const DbTimestamp& aTs)
{
    std::tm tm = {};
    tm.tm_year = aTs.year - 1900;
    tm.tm_mon = aTs.month - 1;
    tm.tm_mday = aTs.day;
    tm.tm_hour = aTs.hours;
    tm.tm_min = aTs.minutes;
    tm.tm_sec = aTs.seconds;
    // -1 makes mktime() find out whether summer time applies; 0 would shift summer stamps by an
    // hour.
    tm.tm_isdst = -1;
    return int64_t(mktime(&tm));
}

/// k/n with k == n > 0, or "UP".
bool stateIsUp(const std::string& aState)
{
    if (aState == "UP")
        return true;
    // "3/3" is up; "2/3" and "0/0" are not, nor are "/3" and "3/", which lack a part. The parts
    // are compared as text, not as numbers.
    size_t slash = aState.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 >= aState.size())
        return false;
    std::string k = aState.substr(0, slash);
    std::string n = aState.substr(slash + 1);
    return k == n && n != "0";
}

std::string labelEscape(const std::string& aText)
{
    // Escapes the three characters that the Prometheus text format reserves inside a quoted label
    // value; a raw line break would split the sample in two.
    std::string out;
    for (char c : aText) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

bool metricName(const std::string& aName)
{
    // Accepts lower-case letters, digits and underscores with no digit in front, because the name
    // goes into the metrics text without escaping.
    if (aName.empty())
        return false;
    for (char c : aName)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return !(aName[0] >= '0' && aName[0] <= '9');
}

const char* helpOf(const std::string& aName)
{
    static const std::map<std::string, const char*> kHelp = {
        {"requests_total", "Explicit messaging requests the adapter answered."},
        {"sessions_opened_total", "Encapsulation sessions registered."},
        {"sessions_closed_total", "Encapsulation sessions the adapter closed, by reason (ageing, eviction)."},
        {"forward_opens_total", "Forward Open requests, by result (granted or the extended status of the refusal)."},
        {"connection_timeouts_total", "Connections closed because their peer's datagrams stopped."},
        {"malformed_datagrams_total", "Datagrams or messages dropped as malformed."},
        {"database_failures_total", "Failed calls to the sensor database."},
        {"tags_written_total", "PLC tags written and confirmed, per PLC."},
        {"tags_failed_total", "PLC tags that could not be written, per PLC."},
        {"cycles_total", "Cycles run."},
        {"sessions", "Encapsulation sessions open."},
        {"connections", "Connections open."},
        {"cycle_duration_seconds", "Duration of the last cycle (publisher or tag writer)."},
        {"last_successful_cycle_timestamp_seconds", "Wall-clock time of the end of the last cycle without a failure."},
    };
    auto it = kHelp.find(aName);
    return it == kHelp.end() ? "Reported by the program." : it->second;
}

void writeAge(JsonWriter& aJson, const char* aKey, int64_t aNowMs, int64_t aThenMs)
{
    aJson.Key(aKey);
    // A time of 0 or less means that there is no such event to date, and gives null. Otherwise
    // 10500 and 8000 give 2.5 seconds.
    if (aThenMs <= 0)
        aJson.Null();
    else
        aJson.Number(double(aNowMs - aThenMs) / 1000.0, 1);
}

double fieldNumber(const snapshot::Record& aRecord, size_t aField)
{
    // A record with fewer fields than expected gives 0 instead of reading past the end; text that
    // does not start with a number also gives 0.
    if (aField >= aRecord.fields.size())
        return 0;
    return strtod(aRecord.fields[aField].c_str(), nullptr);
}

std::string fieldText(const snapshot::Record& aRecord, size_t aField)
{
    return aField < aRecord.fields.size() ? aRecord.fields[aField] : std::string();
}

double counterValue(const snapshot::Snapshot& aSnap, const char* aName)
{
    double sum = 0;
    for (const snapshot::Metric& m : aSnap.counters)
        if (m.name == aName)
            sum += m.value;
    return sum;
}

}  // namespace

std::vector<ReadingValue> DecodeReading(const Sensor& s, bool aImperial, const std::string& aMode)
{
    // As published: the adapter converts velocities by 0.03937, the tag
    // writer by 0.0397 (inches per second); both give temperatures in F.
    const double velFactor = !aImperial ? 1.0 : aMode == "eip" ? 0.0397 : 0.03937;
    const char* velUnit = aImperial ? "in/s" : "mm/s";
    const char* tempUnit = aImperial ? "\xc2\xb0" "F" : "\xc2\xb0" "C";
    auto temp = [&](float c) { return aImperial ? double(c) * 9.0 / 5.0 + 32.0 : double(c); };
    // The order matters: the first value pushed is the one that UpdateDatabase() keeps as the
    // sensor's trend and Json() names in trend_name. A type that matches no branch gives an empty
    // list.
    std::vector<ReadingValue> v;
    if (s.sensorType == kSensorTypeVexora || s.sensorType == kSensorTypePerformance) {
        v.push_back({"Velocity RMS", s.rms_velocity * velFactor, 3, velUnit});
        v.push_back({"Acceleration RMS", s.rms, 3, "g"});
        v.push_back({"Peak", s.peak, 3, "g"});
        v.push_back({"Temperature", temp(s.temperature_bottom), 1, tempUnit});
        if (s.sensorType == kSensorTypePerformance) {
            v.push_back({"X acceleration", s.x_acc, 3, "g"});
            v.push_back({"Y acceleration", s.y_acc, 3, "g"});
            v.push_back({"X velocity", s.x_vel * velFactor, 3, velUnit});
            v.push_back({"Y velocity", s.y_vel * velFactor, 3, velUnit});
            v.push_back({"Peak frequency", double(s.peak_freq), 0, "Hz"});
            v.push_back({"Speed", s.speed, 1, "rpm"});
            v.push_back({"Battery", double(s.battery_percentage), 0, "%"});
        }
    }
    else if (s.sensorType == kSensorTypeLubricator) {
        // misc packs two numbers: the low 4 bits choose the cartridge and the next 8 the schedule.
        // 0x123 gives index 3, 1000 ml, and schedule 0x12, which is 18. The table has 16 entries
        // to cover the whole index range; those without a listed size are 0.
        static const int kCartridge[16] = {0, 500, 750, 1000, 1500, 2000, 60, 120, 250};
        v.push_back({"Fill level", s.fill_level, 1, "%"});
        v.push_back({"Schedule", double((s.misc >> 4) & 0xff), 0, ""});
        v.push_back({"Cartridge", double(kCartridge[s.misc & 0xf]), 0, "ml"});
        v.push_back({"Flags", double(s.flags), 0, ""});
    }
    else if (s.sensorType == kSensorTypeBreather) {
        v.push_back({"Remaining life", s.breather_life, 1, "%"});
        v.push_back({"Direction", double(s.breather_direction), 0, ""});
        v.push_back({"Temperature", temp(s.temperature_bottom), 2, tempUnit});
    }
    return v;
}

void StatusModel::UpdateDatabase(bool aOk, DatabaseView aView, const std::string& aError, int64_t aNowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_db_read = true;
    m_db_ok = aOk;
    // Only the error and the failure count change: the old view, its time and the trends stay, so
    // the page can still show the last known state while last_read_age_s keeps growing.
    if (!aOk) {
        m_db_error = aError;
        ++m_db_failures;
        return;
    }
    m_db_error.clear();
    m_db_ok_ms = aNowMs;
    // mode() reads m_view, so the new view has to be in place before the readings are decoded.
    m_view = std::move(aView);
    const bool imperial = valueOf(m_view.common, "unit") == "imperial";
    std::set<std::string> present;
    for (const Sensor& s : m_view.sensors) {
        present.insert(s.mac_address);
        std::vector<ReadingValue> values = DecodeReading(s, imperial, mode());
        std::deque<TrendPoint>& trend = m_trends[s.mac_address];
        // Drops points over an hour old and, at the limit, one more to make room for the push
        // below, so the deque stays within kTrendPoints.
        while (!trend.empty() && (aNowMs - trend.front().seen_ms > kTrendMs || trend.size() >= kTrendPoints))
            trend.pop_front();
        if (values.empty())
            continue;
        // date_t and idx together mark a reading. The database is polled every second, so without
        // this test the same reading would be added again on every pass.
        if (trend.empty() || trend.back().date_t != s.date_t || trend.back().idx != s.idx)
            trend.push_back({aNowMs, s.date_t, s.idx, values[0].value});
    }
    // Sensors no longer published lose their trend; otherwise the map would keep an entry for
    // every sensor ever seen.
    for (auto it = m_trends.begin(); it != m_trends.end();)
        it = present.count(it->first) ? std::next(it) : m_trends.erase(it);
}

void StatusModel::refreshLocked(Program& aProgram, const char* aName)
{
    const std::string path = snapshot::PathFor(m_config.runtime_dir, aName);
    struct stat st;
    uint64_t key[4] = {0, 0, 0, 0};
    // Inode, size and modification time stand for the file's content. They are taken before the
    // read: if the file is replaced in between, the next call sees a different key and reads
    // again.
    if (stat(path.c_str(), &st) == 0) {
        key[0] = uint64_t(st.st_ino);
        key[1] = uint64_t(st.st_size);
        key[2] = uint64_t(st.st_mtim.tv_sec);
        key[3] = uint64_t(st.st_mtim.tv_nsec);
    }
    // A failed stat() leaves the inode at 0, so a file that cannot be found is never taken as
    // unchanged.
    if (memcmp(key, aProgram.file_key, sizeof key) == 0 && key[0] != 0)
        return;
    // Built afresh so that nothing of the previous snapshot survives a failed read.
    Program fresh;
    fresh.result = snapshot::Read(path, &fresh.snap);
    memcpy(fresh.file_key, key, sizeof key);
    aProgram = std::move(fresh);
}

void StatusModel::UpdateSnapshots()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refreshLocked(m_adapter, kAdapter);
    refreshLocked(m_tagwriter, kTagWriter);
}

std::string StatusModel::mode() const
{
    // Another value, or none, gives an empty mode, in which Json() names neither program as
    // serving.
    std::string server = valueOf(m_view.common, "server");
    if (server == "cip" || server == "eip")
        return server;
    return "";
}

std::string StatusModel::programStatus(const Program& aProgram, int64_t aNowMs, int64_t* aAgeMs) const
{
    *aAgeMs = -1;
    // The order of the tests decides the answer. A snapshot that says stopped is believed without
    // looking at the process, whose pid may by now belong to another one. A live program in a
    // cycle is exempt from the age limit. Only then does age count: 3500 ms is still running, 3501
    // ms is not seen.
    if (aProgram.result != snapshot::ReadResult::kOk)
        return "not running";
    const snapshot::Snapshot& s = aProgram.snap;
    *aAgeMs = aNowMs - s.written_ms;
    if (s.state == "stopped")
        return "stopped";
    if (!processAlive(s.pid))
        return "not running";
    if (s.state == "cycle")
        return "in a cycle";
    if (*aAgeMs > kStaleMs)
        return "not seen";
    return "running";
}

bool StatusModel::running(const Program& aProgram, int64_t aNowMs) const
{
    int64_t age;
    std::string status = programStatus(aProgram, aNowMs, &age);
    return status == "running" || status == "in a cycle";
}

std::string StatusModel::Json(int64_t aNowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The poller looks at the files only once a second; looking again here gives the request the
    // newest snapshot, and costs just a stat() when nothing changed.
    refreshLocked(m_adapter, kAdapter);
    refreshLocked(m_tagwriter, kTagWriter);
    JsonWriter j;
    const std::string mode = this->mode();
    const bool imperial = valueOf(m_view.common, "unit") == "imperial";
    j.BeginObject();
    j.Key("now").Int(aNowMs);
    j.Key("mode").String(mode);
    j.Key("unit").String(imperial ? "imperial" : "metric");
    j.Key("serving").String(mode == "cip" ? kAdapter : mode == "eip" ? kTagWriter : "");
    j.Key("old_reading_minutes").Int(m_config.old_reading_minutes);

    j.Key("database").BeginObject();
    j.Key("ok").Bool(m_db_ok);
    j.Key("read").Bool(m_db_read);
    j.Key("error").String(m_db_error);
    writeAge(j, "last_read_age_s", aNowMs, m_db_ok_ms);
    j.EndObject();

    j.Key("programs").BeginArray();
    for (const Program* p : {&m_adapter, &m_tagwriter}) {
        const char* name = p == &m_adapter ? kAdapter : kTagWriter;
        int64_t age;
        std::string status = programStatus(*p, aNowMs, &age);
        // The same rule as in running(); the two must change together.
        const bool isRunning = status == "running" || status == "in a cycle";
        j.BeginObject();
        j.Key("name").String(name);
        j.Key("running").Bool(isRunning);
        j.Key("status").String(status);
        j.Key("seen_age_s");
        if (age < 0)
            j.Null();
        else
            j.Number(double(age) / 1000.0, 1);
        j.Key("mode").String(p->result == snapshot::ReadResult::kOk ? p->snap.mode : "");
        j.Key("pid").Int(p->result == snapshot::ReadResult::kOk ? p->snap.pid : 0);
        // Each key once (a JSON object with a key twice is left to the
        // reader's taste): the gauges are looked up first.
        const snapshot::Metric* duration = nullptr;
        const snapshot::Metric* lastGood = nullptr;
        for (const snapshot::Metric& m : p->snap.gauges) {
            if (m.name == "cycle_duration_seconds")
                duration = &m;
            else if (m.name == "last_successful_cycle_timestamp_seconds" && m.value > 0)
                lastGood = &m;
        }
        j.Key("cycle_duration_s");
        if (duration)
            j.Number(duration->value, 3);
        else
            j.Null();
        j.Key("last_good_cycle_age_s");
        if (lastGood)
            j.Number(double(aNowMs) / 1000.0 - lastGood->value, 1);
        else
            j.Null();
        j.EndObject();
    }
    j.EndArray();

    const int64_t oldS = int64_t(m_config.old_reading_minutes) * 60;
    j.Key("sensors").BeginArray();
    for (const Sensor& s : m_view.sensors) {
        j.BeginObject();
        j.Key("mac").String(s.mac_address);
        j.Key("serial").String(s.serial_number);
        j.Key("type").String(s.sensorType);
        j.Key("state").String(s.plc_state);
        j.Key("up").Bool(stateIsUp(s.plc_state));
        j.Key("date_t").Int(s.date_t);
        j.Key("idx").Int(s.idx);
        const int64_t age = aNowMs / 1000 - s.date_t;
        j.Key("age_s").Int(age);
        // With a limit of 10 minutes oldS is 600: a reading aged 600 s is not yet old, one aged
        // 601 s is.
        j.Key("old").Bool(age > oldS);
        j.Key("values").BeginArray();
        std::vector<ReadingValue> values = DecodeReading(s, imperial, mode);
        for (const ReadingValue& v : values) {
            j.BeginObject();
            j.Key("name").String(v.name);
            j.Key("value").Number(v.value, v.decimals);
            j.Key("unit").String(v.unit);
            char text[64];
            // A space goes in only when there is a unit: "37.5 %" for a fill level, but "18" for a
            // schedule. A value that is not finite shows as "-", while its number above becomes
            // null.
            snprintf(text, sizeof text, "%.*f%s%s", v.decimals, v.value, *v.unit ? " " : "", v.unit);
            j.Key("text").String(isfinite(v.value) ? text : "-");
            j.EndObject();
        }
        j.EndArray();
        j.Key("trend_name").String(values.empty() ? "" : values[0].name);
        j.Key("trend").BeginArray();
        auto it = m_trends.find(s.mac_address);
        // Filtered again because UpdateDatabase() prunes only after a successful read; while the
        // database fails, old points stay in the deque.
        if (it != m_trends.end())
            for (const TrendPoint& t : it->second)
                if (aNowMs - t.seen_ms <= kTrendMs)
                    j.Number(t.value, 4);
        j.EndArray();
        j.EndObject();
    }
    j.EndArray();

    // Rows of table plc for the published sensors, with what the tag writer
    // last saw of each PLC.
    std::map<std::string, const snapshot::Record*> plcReports;
    // Reports are looked up by the PLC's address, field 0; a later record for the same address
    // replaces an earlier one. The pointers lead into m_tagwriter.snap, so they hold only while
    // the lock is kept and no refresh runs.
    if (m_tagwriter.result == snapshot::ReadResult::kOk)
        for (const snapshot::Record& r : m_tagwriter.snap.records)
            if (r.type == "plc" && !r.fields.empty())
                plcReports[r.fields[0]] = &r;
    j.Key("plcs").BeginArray();
    for (const Sensor& s : m_view.sensors) {
        for (const PlcRow& p : m_view.plcs) {
            if (p.mac_address != s.mac_address)
                continue;
            // The PLC is up to date when its marks equal those of the sensor's latest reading; the
            // last attempt then counts as the confirming write. Otherwise a time of 0 makes
            // confirmed_age_s null.
            const bool holds = p.last_idx == s.idx && p.last_date_t == s.date_t;
            const int64_t attempt = p.has_last_update ? epochOf(p.last_update) * 1000 : 0;
            j.BeginObject();
            j.Key("ip").String(p.ip_address);
            j.Key("mac").String(s.mac_address);
            j.Key("serial").String(s.serial_number);
            j.Key("state").String(s.plc_state);
            j.Key("holds_latest").Bool(holds);
            j.Key("last_date_t").Int(p.last_date_t);
            j.Key("last_idx").Int(p.last_idx);
            writeAge(j, "last_attempt_age_s", aNowMs, attempt);
            writeAge(j, "confirmed_age_s", aNowMs, holds ? attempt : 0);
            auto rep = plcReports.find(p.ip_address);
            const snapshot::Record* r = rep == plcReports.end() ? nullptr : rep->second;
            // Fields read here: 1 tags written, 2 tags failed, 4 time of the last error in ms, 5
            // its text. The tag writer's records must keep this order.
            j.Key("tags_written").Int(r ? int64_t(fieldNumber(*r, 1)) : 0);
            j.Key("tags_failed").Int(r ? int64_t(fieldNumber(*r, 2)) : 0);
            j.Key("last_error").String(r ? fieldText(*r, 5) : "");
            writeAge(j, "last_error_age_s", aNowMs, r ? int64_t(fieldNumber(*r, 4)) : 0);
            j.EndObject();
        }
    }
    j.EndArray();

    j.Key("scanners").BeginObject();
    // Sessions and connections are live state, so they are listed only while the adapter runs; a
    // snapshot left by a dead one would show peers that are gone. The refusals and time-outs below
    // are totals and need just a readable snapshot.
    const bool adapterUp = running(m_adapter, aNowMs);
    j.Key("sessions").BeginArray();
    if (adapterUp)
        for (const snapshot::Record& r : m_adapter.snap.records)
            if (r.type == "session") {
                j.BeginObject();
                j.Key("peer").String(fieldText(r, 0));
                j.Key("age_s").Number(fieldNumber(r, 1) / 1000.0, 1);
                j.EndObject();
            }
    j.EndArray();
    j.Key("connections").BeginArray();
    if (adapterUp)
        for (const snapshot::Record& r : m_adapter.snap.records)
            if (r.type == "connection") {
                j.BeginObject();
                j.Key("kind").String(fieldText(r, 0));
                j.Key("point").String(fieldText(r, 1));
                // The field counts microseconds: 10000 gives 10.0 ms.
                j.Key("rpi_ms").Number(fieldNumber(r, 2) / 1000.0, 1);
                j.Key("originator").String(fieldText(r, 3));
                j.Key("produced").Int(int64_t(fieldNumber(r, 4)));
                j.Key("age_s").Number(fieldNumber(r, 5) / 1000.0, 1);
                j.EndObject();
            }
    j.EndArray();
    j.Key("refused").BeginArray();
    if (m_adapter.result == snapshot::ReadResult::kOk)
        for (const snapshot::Metric& m : m_adapter.snap.counters)
            if (m.name == "forward_opens_total" && m.label_value != "granted") {
                j.BeginObject();
                j.Key("status").String(m.label_value);
                j.Key("count").Int(int64_t(m.value));
                j.EndObject();
            }
    j.EndArray();
    j.Key("timeouts").Int(m_adapter.result == snapshot::ReadResult::kOk
                              ? int64_t(counterValue(m_adapter.snap, "connection_timeouts_total"))
                              : 0);
    j.EndObject();

    struct LogLine {
        int64_t ms;
        const char* program;
        const snapshot::Record* record;
    };
    std::vector<LogLine> lines;
    for (const Program* p : {&m_adapter, &m_tagwriter})
        if (p->result == snapshot::ReadResult::kOk)
            for (const snapshot::Record& r : p->snap.log)
                lines.push_back({int64_t(fieldNumber(r, 0)), p == &m_adapter ? kAdapter : kTagWriter, &r});
    // Sorting comes before the cut, so the 20 lines kept are the newest of both programs together.
    // Lines with equal times stay in the order they were collected, the adapter's before the tag
    // writer's.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const LogLine& a, const LogLine& b) { return a.ms > b.ms; });
    if (lines.size() > 20)
        lines.resize(20);
    j.Key("log").BeginArray();
    for (const LogLine& l : lines) {
        j.BeginObject();
        j.Key("program").String(l.program);
        j.Key("ms").Int(l.ms);
        j.Key("level").String(fieldText(*l.record, 1));
        j.Key("text").String(fieldText(*l.record, 2));
        j.EndObject();
    }
    j.EndArray();
    j.EndObject();
    return j.Text();
}

std::string StatusModel::Metrics(int64_t aNowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refreshLocked(m_adapter, kAdapter);
    refreshLocked(m_tagwriter, kTagWriter);
    struct Family {
        const char* type;
        std::string help;
        std::vector<std::string> samples;
    };
    // Collected by name first because the Prometheus text format wants a family's samples together
    // under one HELP and TYPE, while the loop below produces them program by program.
    std::map<std::string, Family> families;
    auto add = [&](const std::string& aName, const char* aType, const std::string& aHelp,
                   const std::string& aLabels, double aValue) {
        Family& f = families[aName];
        if (!f.type) {
            f.type = aType;
            f.help = aHelp;
        }
        char value[64];
        // Whole numbers below 1e15 are printed in full, so a counter of 1234567 stays 1234567
        // without an exponent; others get up to 15 significant digits, as in 0.25.
        if (aValue == floor(aValue) && fabs(aValue) < 1e15)
            snprintf(value, sizeof value, "%.0f", aValue);
        else
            snprintf(value, sizeof value, "%.15g", aValue);
        f.samples.push_back(aName + "{" + aLabels + "} " + value);
    };

    for (const Program* p : {&m_adapter, &m_tagwriter}) {
        const std::string name = p == &m_adapter ? kAdapter : kTagWriter;
        const bool up = running(*p, aNowMs);
        const std::string program = "program=\"" + name + "\"";
        add("kestrel_up", "gauge", "Whether the program is running (1) or not (0), from its snapshot.",
            program, up ? 1 : 0);
        // A program that is not running contributes only kestrel_up 0, so its old counters do not
        // appear as current ones.
        if (!up)
            continue;
        for (int kind = 0; kind < 2; ++kind) {
            for (const snapshot::Metric& m : kind == 0 ? p->snap.counters : p->snap.gauges) {
                // Names come from the snapshot and are written unescaped, so one bad name would
                // spoil the text for the scraper; such a metric is left out.
                if (!metricName(m.name) || (!m.label.empty() && !metricName(m.label)))
                    continue;
                std::string labels = program;
                if (!m.label.empty())
                    labels += "," + m.label + "=\"" + labelEscape(m.label_value) + "\"";
                add("kestrel_" + m.name, kind == 0 ? "counter" : "gauge", helpOf(m.name), labels, m.value);
            }
        }
    }
    add("kestrel_database_up", "gauge", "Whether the status page's last read of the sensor database worked.",
        "", m_db_ok ? 1 : 0);
    add("kestrel_statuspage_database_failures_total", "counter",
        "Reads of the sensor database by the status page that failed.", "", double(m_db_failures));
    add("kestrel_statuspage_requests_total", "counter", "HTTP requests the status page answered.", "",
        double(m_requests.load(std::memory_order_relaxed)));
    for (const Sensor& s : m_view.sensors) {
        add("kestrel_sensor_reading_age_seconds", "gauge",
            "Seconds since the time stamp of the sensor's latest reading.",
            "mac=\"" + labelEscape(s.mac_address) + "\",serial=\"" + labelEscape(s.serial_number) + "\"",
            double(aNowMs / 1000 - s.date_t));
    }

    std::string out;
    for (const auto& it : families) {
        const std::string& family = it.first;
        out += "# HELP " + family + " " + it.second.help + "\n";
        out += "# TYPE " + family + " " + it.second.type + "\n";
        for (const std::string& sample : it.second.samples) {
            // "name{} value" has no labels.
            std::string line = sample;
            // "kestrel_database_up{} 1" becomes "kestrel_database_up 1": erasing two characters
            // takes the braces and leaves the space.
            size_t empty = line.find("{} ");
            if (empty != std::string::npos)
                line.erase(empty, 2);
            out += line + "\n";
        }
    }
    return out;
}
