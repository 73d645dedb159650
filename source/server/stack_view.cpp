// The program's read-only view of what the stack holds: its clock, counters,
// session table and active connections.

#include "cipcommon.h"
#include "cipconnectionmanager.h"
#include "encap.h"
#include "stackcounters.h"
#include "tessel_api.h"

uint64_t StackUSecs()
{
    return g_current_usecs;
}

const StackCounters& StackCounts()
{
    return g_stack_counters;
}

SessionSlotView SessionSlot(int aIndex)
{
    TESSEL_ASSERT(aIndex >= 0 && aIndex < kSessionSlots);
    const EncapSession& session = SessionMgr::sessions[aIndex];
    SessionSlotView view;
    view.open = session.m_socket != kSocketInvalid && session.m_is_registered;
    view.generation = session.m_generation;
    view.peer = session.m_peeraddr;
    view.opened_usecs = session.m_opened_usecs;
    return view;
}

int VisitConnections(void (*aVisit)(const ConnectionView& aConnection, void* aContext), void* aContext)
{
    int count = 0;
    for (CipConn* conn : g_active_conns) {
        ++count;
        if (!aVisit)
            continue;
        ConnectionView view;
        view.kind = conn->InstanceType();
        view.io = conn->IsIOConnection();
        view.consuming_point = conn->ConsumingPath().GetInstanceOrConnPt();
        view.producing_point = conn->ProducingPath().GetInstanceOrConnPt();
        view.config_point = conn->conn_path.ConfigPath().GetInstanceOrConnPt();
        view.consuming_rpi_usecs = conn->ConsumingRPI();
        view.producing_rpi_usecs = conn->ProducingRPI();
        view.originator = conn->openers_address;
        view.produced = conn->eip_level_sequence_count_producing;
        view.opened_usecs = conn->opened_usecs;
        aVisit(view, aContext);
    }
    return count;
}
