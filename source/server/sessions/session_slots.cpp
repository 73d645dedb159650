// How the session table keeps room for scanners: connections that never
// register and silent peers without connections give their slots up, so
// that up to five other peers cannot lock a scanner out. Every connection
// the stack closes on its own goes through CloseForReason.

#include <string>

#include "app_hooks.h"
#include "cipcommon.h"
#include "cipconnectionmanager.h"
#include "ciptcpipinterface.h"
#include "encap.h"
#include "stackcounters.h"
#include "strprint.h"
#include "trace.h"

uint64_t SessionMgr::register_timeout_usecs = 10000000;
uint64_t SessionMgr::takeover_idle_usecs = 10000000;

namespace {

/// True when a class-1 or class-3 connection of the session is open: such a
/// session is working even while its TCP connection is silent.
bool ownsConnection(CipUdint aSessionHandle)
{
    for (CipConn* conn : g_active_conns) {
        if (conn->SessionHandle() == aSessionHandle)
            return true;
    }
    return false;
}

std::string reasonText(const EncapSession& aSession, SessionCloseReason aReason)
{
    uint64_t silent_ms = (g_current_usecs - aSession.m_last_activity_usecs) / 1000u;
    switch (aReason) {
    case SessionCloseReason::kNeverRegistered:
        return StrPrintf("no RegisterSession within %u ms", unsigned(SessionMgr::register_timeout_usecs / 1000u));
    case SessionCloseReason::kInactive:
        return StrPrintf("nothing received for %u s (inactivity timeout)",
                         unsigned(CipTCPIPInterfaceInstance::inactivity_timeout_secs));
    case SessionCloseReason::kTakenOver:
        break;
    }
    return StrPrintf("silent for %u ms with no open connection, its slot goes to a new connection",
                     unsigned(silent_ms));
}

}  // namespace

void SessionMgr::CloseForReason(EncapSession& aSession, SessionCloseReason aReason)
{
    int index = int(&aSession - sessions);
    std::string who = aSession.m_is_registered ? StrPrintf("session %d", index + 1)
                                               : std::string("an unregistered connection");
    std::string line = StrPrintf("closing %s of %s:%u: %s", who.c_str(), aSession.m_peeraddr.AddrStr().c_str(),
                                 unsigned(aSession.m_peeraddr.Port()), reasonText(aSession, aReason).c_str());
    TESSEL_TRACE_STATE("%s[%d]: %s\n", __func__, aSession.m_socket, line.c_str());
    if (aReason == SessionCloseReason::kTakenOver)
        ++g_stack_counters.sessions_evicted;
    else
        ++g_stack_counters.sessions_aged;
    SessionClosedByStack(aReason, line.c_str());
    aSession.Close();
}

void SessionMgr::closeUnregistered()
{
    for (EncapSession& session : sessions) {
        if (session.m_socket == kSocketInvalid || session.m_is_registered)
            continue;
        if (g_current_usecs - session.m_opened_usecs >= register_timeout_usecs)
            CloseForReason(session, SessionCloseReason::kNeverRegistered);
    }
}

int SessionMgr::takeIdleSlot()
{
    int chosen = -1;
    uint64_t longest = 0;
    for (int i = 0; i < int(sizeof sessions / sizeof sessions[0]); ++i) {
        const EncapSession& session = sessions[i];
        if (session.m_socket == kSocketInvalid)
            return i;
        uint64_t silent = g_current_usecs - session.m_last_activity_usecs;
        if (silent < takeover_idle_usecs || silent < longest)
            continue;
        if (ownsConnection(CipUdint(i + 1)))
            continue;
        chosen = i;
        longest = silent;
    }
    if (chosen >= 0)
        CloseForReason(sessions[chosen], SessionCloseReason::kTakenOver);
    return chosen;
}
