/*
 * Assembles the adapter's status snapshot from the stack's counters, the publisher's cycle
 * figures, the session slots and the connection list. Pass() limits the rate by the stack clock,
 * while Stopped() goes straight through; both end in write(), which fills the one snapshot::Writer
 * from Begin to Commit: counters and gauges first, then a row per session and connection, and the
 * recent log last. Connection rows come from a callback that gets the writer through an untyped
 * context pointer.
 */
#include "adapter_status.h"

#include <stdio.h>

#include "recent_log.h"
#include "sensor_db.h"
#include "sensor_publisher.h"
#include "snapshot.h"
#include "tessel_api.h"

namespace {

const uint64_t kPeriodUSecs = 1000000;

// Any kind without a case of its own is shown as explicit, so a further I/O kind needs a case
// here.
const char* kindOf(const ConnectionView& aConn)
{
    switch (aConn.kind) {
    case kConnInstanceTypeIoExclusiveOwner: return "I/O exclusive owner";
    case kConnInstanceTypeIoInputOnly: return "I/O input only";
    case kConnInstanceTypeIoListenOnly: return "I/O listen only";
    default: return "explicit (class 3)";
    }
}

/// "a.b.c.d" or "a.b.c.d:port" into aOut.
void addressText(char* aOut, size_t aSize, unsigned aAddr, int aPort)
{
    // A negative port means "no port". The address is taken apart from its highest byte down:
    // 0x7F000001 gives 127.0.0.1.
    if (aPort >= 0)
        snprintf(aOut, aSize, "%u.%u.%u.%u:%d", aAddr >> 24, (aAddr >> 16) & 0xff, (aAddr >> 8) & 0xff,
                 aAddr & 0xff, aPort);
    else
        snprintf(aOut, aSize, "%u.%u.%u.%u", aAddr >> 24, (aAddr >> 16) & 0xff, (aAddr >> 8) & 0xff,
                 aAddr & 0xff);
}

// Whole milliseconds since aSinceUSecs, rounded down: 2500900 µs give 2500. A start of 0, or one
// later than now, gives 0; without that check the unsigned subtraction would wrap to a huge age.
int64_t ageMs(uint64_t aSinceUSecs)
{
    const uint64_t now = StackUSecs();
    return aSinceUSecs && now >= aSinceUSecs ? int64_t((now - aSinceUSecs) / 1000) : 0;
}

/// One "connection" row: KIND  POINT  RPI-USECS  ORIGINATOR  PRODUCED  AGE-MS.
void connectionRow(const ConnectionView& aConn, void* aWriter)
{
    // Must match the type of the pointer that write() hands to VisitConnections.
    snapshot::Writer& w = *static_cast<snapshot::Writer*>(aWriter);
    char text[48];
    w.Start("connection");
    w.Field(kindOf(aConn));
    // Both branches write exactly two fields, which keeps the later columns in place. The interval
    // shown is the producing one for I/O and the consuming one otherwise.
    if (aConn.io) {
        snprintf(text, sizeof text, "%d/%d/%d", aConn.consuming_point, aConn.producing_point,
                 aConn.config_point);
        w.Field(text);
        w.Field(int64_t(aConn.producing_rpi_usecs));
    }
    else {
        w.Field("message router");
        w.Field(int64_t(aConn.consuming_rpi_usecs));
    }
    addressText(text, sizeof text, aConn.originator.Addr(), -1);
    w.Field(text);
    w.Field(int64_t(aConn.produced));
    w.Field(ageMs(aConn.opened_usecs));
}

}  // namespace

struct AdapterStatus::Impl {
    explicit Impl(const std::string& aDir) : writer(aDir, "eipadapter") {}
    snapshot::Writer writer;
    snapshot::RecentLog log;
    uint64_t last_usecs = 0;
    // Lets the first Pass() write at once, even while the stack clock is still below one period;
    // last_usecs means nothing until this is true.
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
    if (m_impl->written && StackUSecs() - m_impl->last_usecs < kPeriodUSecs)
        return;
    m_impl->written = true;
    m_impl->last_usecs = StackUSecs();
    write("running", aAdapterMode);
}

void AdapterStatus::Stopped(bool aAdapterMode)
{
    // Not held back by the period, so the final state is written even just after a regular
    // snapshot.
    write("stopped", aAdapterMode);
}

void AdapterStatus::write(const char* aState, bool aAdapterMode)
{
    snapshot::Writer& w = m_impl->writer;
    const StackCounters& c = StackCounts();
    w.Begin(aState, aAdapterMode ? "cip" : "eip");
    w.Counter("requests_total", nullptr, nullptr, c.requests_served);
    w.Counter("sessions_opened_total", nullptr, nullptr, c.sessions_opened);
    w.Counter("sessions_closed_total", "reason", "ageing", c.sessions_aged);
    w.Counter("sessions_closed_total", "reason", "eviction", c.sessions_evicted);
    w.Counter("forward_opens_total", "result", "granted", c.forward_opens_granted);
    // One series per refusal kind, labelled with the extended status if it is non-zero, else with
    // the general one: extended 0x0106 gives "0x0106", extended 0 with general 1 gives "general
    // 0x01".
    for (int i = 0; i < c.refusal_kinds; ++i) {
        char status[24];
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
    // The publisher stores a cycle's duration before it raises the count, so a non-zero count
    // guarantees a measured duration.
    if (cycles.cycles > 0)
        w.Gauge("cycle_duration_seconds", nullptr, nullptr, cycles.duration_s);
    // Stays 0 until a cycle succeeds; the gauge is then left out rather than showing 1970.
    if (cycles.last_good_end_s > 0)
        w.Gauge("last_successful_cycle_timestamp_seconds", nullptr, nullptr, cycles.last_good_end_s);

    char text[48];
    int sessions = 0;
    for (int i = 0; i < kSessionSlots; ++i)
        if (SessionSlot(i).open)
            ++sessions;
    // Called without a visitor, just for the count it returns.
    int connections = VisitConnections(nullptr, nullptr);
    w.Gauge("sessions", nullptr, nullptr, double(sessions));
    w.Gauge("connections", nullptr, nullptr, double(connections));

    // session  PEER  AGE-MS
    for (int i = 0; i < kSessionSlots; ++i) {
        const SessionSlotView s = SessionSlot(i);
        if (!s.open)
            continue;
        addressText(text, sizeof text, s.peer.Addr(), int(s.peer.Port()));
        w.Start("session");
        w.Field(text);
        w.Field(ageMs(s.opened_usecs));
    }
    // connection  KIND  POINT  RPI-USECS  ORIGINATOR  PRODUCED  AGE-MS
    VisitConnections(connectionRow, &w);
    w.Log(m_impl->log);
    w.Commit();
}
