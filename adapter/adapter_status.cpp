/*
 * Turns the stack's counters, its live sessions and connections and the publisher's cycle figures
 * into one snapshot. Pass limits this to once per kPeriodUSecs, while Stopped writes at once; both
 * end in write, which opens with Begin, adds counters, gauges, rows and the log, and finishes with
 * Commit. The session and connection lists are walked without a lock, so write belongs on the
 * thread that changes them.
 */
#include "adapter_status.h"

#include <stdio.h>

#include "cipcommon.h"
#include "cipconnection.h"
#include "cipconnectionmanager.h"
#include "encap.h"
#include "recent_log.h"
#include "sensor_db.h"
#include "sensor_publisher.h"
#include "snapshot.h"
#include "stackcounters.h"

namespace {

const uint64_t kPeriodUSecs = 1000000;

// Any instance type other than the three I/O ones is labelled explicit, so a new I/O type needs
// its own case here.
const char* kindOf(const CipConn& aConn)
{
    switch (aConn.InstanceType()) {
    case kConnInstanceTypeIoExclusiveOwner: return "I/O exclusive owner";
    case kConnInstanceTypeIoInputOnly: return "I/O input only";
    case kConnInstanceTypeIoListenOnly: return "I/O listen only";
    default: return "explicit (class 3)";
    }
}

/// "a.b.c.d" or "a.b.c.d:port" into aOut.
void addressText(char* aOut, size_t aSize, unsigned aAddr, int aPort)
{
    // A negative port means "no port"; port 0 is still printed.
    if (aPort >= 0)
        snprintf(aOut, aSize, "%u.%u.%u.%u:%d", aAddr >> 24, (aAddr >> 16) & 0xff, (aAddr >> 8) & 0xff,
                 aAddr & 0xff, aPort);
    else
        snprintf(aOut, aSize, "%u.%u.%u.%u", aAddr >> 24, (aAddr >> 16) & 0xff, (aAddr >> 8) & 0xff,
                 aAddr & 0xff);
}

int64_t ageMs(uint64_t aSinceUSecs)
{
    // Gives 0 for a start that was never set or lies ahead of the stack clock, where the unsigned
    // subtraction would wrap to a huge age. A start of 5000000 read at 7500000 gives 2500 ms.
    return aSinceUSecs && g_current_usecs >= aSinceUSecs ? int64_t((g_current_usecs - aSinceUSecs) / 1000) : 0;
}

}  // namespace

struct AdapterStatus::Impl {
    explicit Impl(const std::string& aDir) : writer(aDir, "eipadapter") {}
    snapshot::Writer writer;
    snapshot::RecentLog log;
    uint64_t last_usecs = 0;
    bool written = false;
};

AdapterStatus::AdapterStatus(const std::string& aRuntimeDir) : m_impl(new Impl(aRuntimeDir))
{
    snapshot::KeepRecentWarnings(m_impl->log);
}

AdapterStatus::~AdapterStatus()
{
    delete m_impl;
}

void AdapterStatus::Pass(bool aAdapterMode)
{
    // The written flag lets the first pass through whatever the clock shows; after that the
    // unsigned difference decides.
    if (m_impl->written && g_current_usecs - m_impl->last_usecs < kPeriodUSecs)
        return;
    m_impl->written = true;
    m_impl->last_usecs = g_current_usecs;
    write("running", aAdapterMode);
}

void AdapterStatus::Stopped(bool aAdapterMode)
{
    // Skips the period check, so the final state is written even right after a regular snapshot.
    write("stopped", aAdapterMode);
}

void AdapterStatus::write(const char* aState, bool aAdapterMode)
{
    snapshot::Writer& w = m_impl->writer;
    const StackCounters& c = g_stack_counters;
    w.Begin(aState, aAdapterMode ? "cip" : "eip");
    w.Counter("requests_total", nullptr, nullptr, c.requests_served);
    w.Counter("sessions_opened_total", nullptr, nullptr, c.sessions_opened);
    w.Counter("sessions_closed_total", "reason", "ageing", c.sessions_aged);
    w.Counter("sessions_closed_total", "reason", "eviction", c.sessions_evicted);
    w.Counter("forward_opens_total", "result", "granted", c.forward_opens_granted);
    for (int i = 0; i < c.refusal_kinds; ++i) {
        char status[24];
        // An extended status identifies the refusal when there is one; 0 falls back to the general
        // status. Extended 0x0106 becomes "0x0106", while general 5 without an extended status
        // becomes "general 0x05".
        if (c.refusals[i].extended)
            snprintf(status, sizeof status, "0x%04X", unsigned(c.refusals[i].extended));
        else
            snprintf(status, sizeof status, "general 0x%02X", unsigned(c.refusals[i].general));
        w.Counter("forward_opens_total", "result", status, c.refusals[i].count);
    }
    if (c.refusals_of_other_kinds)
        w.Counter("forward_opens_total", "result", "other", c.refusals_of_other_kinds);
    w.Counter("connection_timeouts_total", nullptr, nullptr, c.connection_timeouts);
    w.Counter("malformed_datagrams_total", nullptr, nullptr, c.malformed);
    w.Counter("database_failures_total", nullptr, nullptr, sensordb::FailureCount());

    const PublisherCycles cycles = LastPublisherCycles();
    w.Counter("cycles_total", nullptr, nullptr, cycles.cycles);
    // Before the first counted cycle the duration is left out rather than shown as 0; the
    // timestamp below is likewise left out until a cycle has succeeded.
    if (cycles.cycles > 0)
        w.Gauge("cycle_duration_seconds", nullptr, nullptr, cycles.duration_s);
    if (cycles.last_good_end_s > 0)
        w.Gauge("last_successful_cycle_timestamp_seconds", nullptr, nullptr, cycles.last_good_end_s);

    char text[48];
    int sessions = 0;
    // Uses the same test as the session rows further down, so the gauge equals the number of rows;
    // change both together.
    for (const EncapSession& s : SessionMgr::sessions)
        if (s.m_socket != kSocketInvalid && s.m_is_registered)
            ++sessions;
    int connections = 0;
    for (CipConn* conn : g_active_conns) {
        (void)conn;
        ++connections;
    }
    w.Gauge("sessions", nullptr, nullptr, double(sessions));
    w.Gauge("connections", nullptr, nullptr, double(connections));

    // session  PEER  AGE-MS
    for (const EncapSession& s : SessionMgr::sessions) {
        if (s.m_socket == kSocketInvalid || !s.m_is_registered)
            continue;
        addressText(text, sizeof text, s.m_peeraddr.Addr(), int(s.m_peeraddr.Port()));
        w.Start("session");
        w.Field(text);
        w.Field(ageMs(s.m_opened_usecs));
    }
    // connection  KIND  POINT  RPI-USECS  ORIGINATOR  PRODUCED  AGE-MS
    for (CipConn* conn : g_active_conns) {
        w.Start("connection");
        w.Field(kindOf(*conn));
        // An I/O connection shows its consuming, producing and configuration points, for example
        // 150/100/151, and the interval at which it produces. An explicit connection has a fixed
        // label instead and shows its consuming interval.
        if (conn->IsIOConnection()) {
            snprintf(text, sizeof text, "%d/%d/%d", conn->ConsumingPath().GetInstanceOrConnPt(),
                     conn->ProducingPath().GetInstanceOrConnPt(),
                     conn->conn_path.ConfigPath().GetInstanceOrConnPt());
            w.Field(text);
            w.Field(int64_t(conn->ProducingRPI()));
        }
        else {
            w.Field("message router");
            w.Field(int64_t(conn->ConsumingRPI()));
        }
        addressText(text, sizeof text, conn->openers_address.Addr(), -1);
        w.Field(text);
        w.Field(int64_t(conn->eip_level_sequence_count_producing));
        w.Field(ageMs(conn->opened_usecs));
    }
    w.Log(m_impl->log);
    w.Commit();
}
