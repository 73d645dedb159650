#include "update_cycle.h"

#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

#include "db_handler.h"
#include "service_notify.h"

namespace {

std::string valueOf(const std::map<std::string, std::string>& aCommon, const char* aKey)
{
    auto it = aCommon.find(aKey);
    return it == aCommon.end() ? std::string() : it->second;
}

void announce(const char* aText)
{
    printf("%s\n", aText);
    fflush(stdout);
    spdlog::info("{}", aText);
}

/// Steps 2-6 of a cycle: the unit line, the mode and its switch messages.
void followMode(ModeState& m, const std::map<std::string, std::string>& aCommon)
{
    printf("AAA: %s\n", valueOf(aCommon, "unit").c_str());
    if (const char* text = ModeChangeText(FollowMode(m, aCommon)))
        announce(text);
}

double clockSeconds(clockid_t aClock)
{
    timespec t;
    clock_gettime(aClock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

/// Adds the time from its making to its end to the marks' figures.
class MarkTimer {
public:
    explicit MarkTimer(CycleStats* aStats)
        : m_stats(aStats),
          m_wall(aStats ? clockSeconds(CLOCK_MONOTONIC) : 0),
          m_cpu(aStats ? clockSeconds(CLOCK_THREAD_CPUTIME_ID) : 0)
    {
    }
    ~MarkTimer()
    {
        if (!m_stats)
            return;
        m_stats->marks_wall_s += clockSeconds(CLOCK_MONOTONIC) - m_wall;
        m_stats->marks_cpu_s += clockSeconds(CLOCK_THREAD_CPUTIME_ID) - m_cpu;
    }
    MarkTimer(const MarkTimer&) = delete;
    MarkTimer& operator=(const MarkTimer&) = delete;

private:
    CycleStats* m_stats;
    double m_wall, m_cpu;
};

bool stopping(const CycleConfig& aConfig)
{
    return aConfig.stop && aConfig.stop();
}

/// One sensor on one PLC, and what the cycle made of it.
struct Pair {
    enum class Result { kNotDone, kHeld, kWritten, kFailed };
    const Sensor* sensor;
    const PLC* plc;
    size_t sensorIndex;     ///< into the cycle's sensors with PLCs
    bool marked;            ///< the marks name the sensor's reading
    Result result = Result::kNotDone;
};

/// The pairs of one PLC address, in the order of the sensors.
struct PlcWork {
    std::string ip;
    std::vector<Pair> pairs;
};

/// Asks the PLC for the identity tag of every pair whose marks name the
/// reading: a pair that holds it is done, one that does not is to be
/// written (marked false).
void checkHeld(PlcWork& w, const CycleConfig& aConfig)
{
    std::vector<size_t> marked;
    for (size_t i = 0; i < w.pairs.size(); ++i)
        if (w.pairs[i].marked)
            marked.push_back(i);
    const size_t chunk = size_t(std::max(1, aConfig.sensors_in_flight)) * 8;
    for (size_t from = 0; from < marked.size(); from += chunk) {
        if (stopping(aConfig))
            return;
        size_t to = std::min(marked.size(), from + chunk);
        std::vector<TagJob> jobs;
        for (size_t k = from; k < to; ++k)
            jobs.push_back(ReadingIdentityTag(*w.pairs[marked[k]].sensor));
        if (aConfig.check) {
            std::vector<TagJob*> batch;
            for (TagJob& j : jobs)
                batch.push_back(&j);
            aConfig.check(w.ip, batch, aConfig.stop);
        }
        for (size_t k = from; k < to; ++k) {
            Pair& p = w.pairs[marked[k]];
            TagOutcome outcome = aConfig.check ? jobs[k - from].outcome : TagOutcome::kConfirmed;
            if (outcome == TagOutcome::kNotTried)
                continue;  // stopped
            if (outcome == TagOutcome::kConfirmed) {
                p.result = Pair::Result::kHeld;
                spdlog::info("Tags up to date for plc: {} sensor: {}", w.ip, p.sensor->mac_address);
                continue;
            }
            p.marked = false;
            spdlog::info("The reading of sensor {} is no longer held by plc: {}",
                         p.sensor->mac_address, w.ip);
        }
    }
}

/// Writes the pairs of aWindow as batches: the first tag of each PLC that
/// used to work alone (a PLC that stopped answering costs one tag per
/// sensor), then every other tag.
void writeWindow(PlcWork& w, const std::vector<Pair*>& aWindow,
                 const std::map<std::string, std::string>& common, const CycleConfig& aConfig)
{
    std::vector<std::vector<TagJob>> jobs(aWindow.size());
    for (size_t k = 0; k < aWindow.size(); ++k) {
        const Pair& p = *aWindow[k];
        spdlog::info("Updated info found for plc: {} sensor: {}", w.ip, p.sensor->mac_address);
        AddTagJobs(*p.plc, *p.sensor, common, int(k), &jobs[k]);
    }
    std::vector<TagJob*> first, rest;
    for (std::vector<TagJob>& sensorJobs : jobs)
        for (size_t i = 0; i < sensorJobs.size(); ++i)
            (i > 0 && sensorJobs[i].ends_group ? rest : first).push_back(&sensorJobs[i]);
    if (!first.empty())
        aConfig.write(w.ip, first, aConfig.stop);
    std::vector<TagJob*> next;
    for (TagJob* j : rest)
        if (jobs[size_t(j->group)][0].outcome == TagOutcome::kConfirmed)
            next.push_back(j);
    if (!next.empty() && !stopping(aConfig))
        aConfig.write(w.ip, next, aConfig.stop);
    for (size_t k = 0; k < aWindow.size(); ++k) {
        Pair& p = *aWindow[k];
        bool ok = ReportTagOutcomes(*p.plc, *p.sensor, jobs[k].data(), jobs[k].size());
        p.result = ok ? Pair::Result::kWritten : Pair::Result::kFailed;
    }
}

/// Brings one PLC up to date (in a thread of its own).
void servePlc(PlcWork& w, const std::map<std::string, std::string>& common,
              const CycleConfig& aConfig)
{
    checkHeld(w, aConfig);
    std::vector<Pair*> toWrite;
    for (Pair& p : w.pairs)
        if (!p.marked)
            toWrite.push_back(&p);
    const size_t window = size_t(std::max(1, aConfig.sensors_in_flight));
    for (size_t from = 0; from < toWrite.size(); from += window) {
        if (stopping(aConfig))
            return;
        std::vector<Pair*> part(toWrite.begin() + long(from),
                                toWrite.begin() + long(std::min(toWrite.size(), from + window)));
        writeWindow(w, part, common, aConfig);
    }
}

/// Records what one PLC now holds: the marks of the readings written, with
/// the time of their attempt, in one transaction; then the time of every
/// other attempt (and of those whose marks could not be recorded). False
/// when a database call failed.
bool recordMarks(DbHandler& db, const PlcWork& w, const CycleConfig& aConfig)
{
    std::vector<DbHandler::ReadingMark> marks;
    std::vector<std::pair<std::string, std::string>> attempts;
    for (const Pair& p : w.pairs) {
        if (p.result == Pair::Result::kWritten)
            marks.push_back({p.plc->mac_address, p.plc->ip_address, p.sensor->date_t, p.sensor->idx});
        else if (p.result == Pair::Result::kFailed)
            attempts.emplace_back(p.plc->mac_address, p.plc->ip_address);
    }
    MarkTimer timer(aConfig.stats);
    DbTimestamp now = DbTimestamp::Now();
    bool ok = true;
    if (!marks.empty() && !db.updatePLCsLastWritten(marks, now)) {
        ok = false;
        for (const DbHandler::ReadingMark& m : marks)
            attempts.emplace_back(m.mac, m.ip);
        marks.clear();
    }
    if (!attempts.empty())
        ok = db.updatePLCsTimestamp(attempts, now) && ok;
    if (aConfig.stats)
        aConfig.stats->marks += int(marks.size());
    return ok;
}

/// One sensor with its PLCs.
struct SensorPlcs {
    const Sensor* sensor;
    std::vector<PLC> plcs;
    int held = 0;  ///< PLCs that hold the reading
};

/// Serves every PLC of aWork, at most aConfig.plcs_in_parallel at once, and
/// records each PLC's marks as soon as it is done. False when a database
/// call failed.
bool serveAll(DbHandler& db, std::vector<PlcWork>& aWork,
              const std::map<std::string, std::string>& common, const CycleConfig& aConfig)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<size_t> done;
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i = next++; i < aWork.size(); i = next++) {
            try {
                servePlc(aWork[i], common, aConfig);
            }
            catch (const std::exception& e) {
                spdlog::error("Writing the tags of plc {} failed: {}", aWork[i].ip, e.what());
            }
            std::lock_guard<std::mutex> lock(mutex);
            done.push_back(i);
            changed.notify_one();
        }
    };
    size_t threads = std::min(aWork.size(), size_t(std::max(1, aConfig.plcs_in_parallel)));
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t)
        pool.emplace_back(worker);
    bool dbOk = true;
    for (size_t recorded = 0; recorded < aWork.size(); ++recorded) {
        size_t i;
        {
            // The PLCs' threads move on or fail by their time-outs: the cycle
            // is alive while it waits for them.
            std::unique_lock<std::mutex> lock(mutex);
            while (!changed.wait_for(lock, std::chrono::milliseconds(250),
                                     [&] { return !done.empty(); }))
                servicenotify::Alive();
            i = done.front();
            done.pop_front();
        }
        servicenotify::Alive();
        dbOk = recordMarks(db, aWork[i], aConfig) && dbOk;
    }
    for (std::thread& t : pool)
        t.join();
    return dbOk;
}

/// The cycle on db; false when a database call failed.
bool runCycle(DbHandler& db, ModeState& aMode, const CycleConfig& aConfig)
{
    auto common = db.getCommon();
    // The first read of the database has been tried: a unit of Type=notify
    // counts as started.
    servicenotify::Ready();
    if (!common)
        return false;  // without the settings nothing is known about mode or unit
    followMode(aMode, *common);
    if (aMode.runningIndicator == 1)
        return true;
    auto sensorsList = db.getAllSensorsFromDatabase();
    if (!sensorsList)
        return false;
    spdlog::info("{} sensors added to the plc configuration", sensorsList->size());
    bool dbOk = true;
    std::vector<SensorPlcs> sensors;
    for (const Sensor& sensor : *sensorsList) {
        if (stopping(aConfig))
            return dbOk;
        servicenotify::Alive();
        auto plcs = db.getPLCsByMac(sensor.mac_address);
        if (!plcs) {
            dbOk = false;  // not read: the sensor's state stays until a cycle can read it
            continue;
        }
        if (plcs->empty()) {
            if (sensor.plc_state != "0/0") {
                dbOk = db.updateSensorPLCState(sensor.mac_address, "0/0") && dbOk;
                std::string text = "Sensor " + sensor.mac_address + " plc state updated to 0/0";
                printf("%s\n", text.c_str());
                spdlog::info("{}", text);
            }
            continue;
        }
        sensors.push_back(SensorPlcs{&sensor, std::move(*plcs), 0});
    }
    // Each PLC's pairs, in the order of the sensors.
    std::vector<PlcWork> work;
    std::map<std::string, size_t> workOf;
    for (size_t si = 0; si < sensors.size(); ++si) {
        const Sensor& s = *sensors[si].sensor;
        for (const PLC& plc : sensors[si].plcs) {
            auto it = workOf.emplace(plc.ip_address, work.size()).first;
            if (it->second == work.size())
                work.push_back(PlcWork{plc.ip_address, {}});
            bool marked = s.idx == plc.last_idx && s.date_t == plc.last_date_t;
            work[it->second].pairs.push_back(Pair{&s, &plc, si, marked});
        }
    }
    dbOk = serveAll(db, work, *common, aConfig) && dbOk;
    if (stopping(aConfig))
        return dbOk;
    for (const PlcWork& w : work)
        for (const Pair& p : w.pairs)
            if (p.result == Pair::Result::kHeld || p.result == Pair::Result::kWritten)
                ++sensors[p.sensorIndex].held;
    // The sensors' states of the cycle, in one transaction.
    std::vector<std::pair<std::string, std::string>> states;
    for (const SensorPlcs& sp : sensors) {
        std::string sensorPlcstate =
            std::to_string(sp.held) + "/" + std::to_string(sp.plcs.size());
        if (sp.sensor->plc_state != sensorPlcstate)
            states.emplace_back(sp.sensor->mac_address, sensorPlcstate);
    }
    if (states.empty())
        return dbOk;
    servicenotify::Alive();
    dbOk = db.updateSensorsPLCState(states) && dbOk;
    for (const auto& st : states) {
        std::string text = "Sensor " + st.first + " plc state updated to " + st.second;
        spdlog::info("{}", text);
        printf("%s\n", text.c_str());
    }
    return dbOk;
}

}  // namespace

TagBatchFn TagWriterOf(PlcHandler& aPlc)
{
    return [&aPlc](const std::string& aIp, std::vector<TagJob*>& aJobs, const StopFn& aStop) {
        aPlc.writeTags(aIp, aJobs, aStop);
    };
}

TagBatchFn TagCheckerOf(PlcHandler& aPlc)
{
    return [&aPlc](const std::string& aIp, std::vector<TagJob*>& aJobs, const StopFn& aStop) {
        aPlc.checkTags(aIp, aJobs, aStop);
    };
}

CycleDatabase::CycleDatabase() = default;
CycleDatabase::~CycleDatabase() = default;

void updateTags(ModeState& aMode, const CycleConfig& aConfig, CycleDatabase& aDb)
{
    if (!aDb.outage)
        aDb.outage = std::make_unique<sensordb::OutageWatch>(aConfig.database);
    aDb.outage->BeginCycle();
    if (!aDb.handler)
        aDb.handler = std::make_unique<DbHandler>(aConfig.database);
    bool dbOk = runCycle(*aDb.handler, aMode, aConfig);
    fflush(stdout);
    // A failed call may have left the connection unusable (a server that
    // died or restarted): the next cycle starts on a new one.
    if (!dbOk)
        aDb.handler.reset();
    aDb.outage->EndCycle(dbOk);
}

void updateTags(ModeState& aMode, const CycleConfig& aConfig)
{
    CycleDatabase db;
    updateTags(aMode, aConfig, db);
}
