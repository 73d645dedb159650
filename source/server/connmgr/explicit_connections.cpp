#include "explicit_connections.h"

#include "cipconnectionmanager.h"
#include "cpf.h"
#include "trace.h"

CipConn g_explicit_connections[TESSEL_CIP_NUM_EXPLICIT_CONNS];

namespace {

CipConn* getFreeExplicitConnection()
{
    for (CipConn& conn : g_explicit_connections) {
        if (conn.State() == kConnStateNonExistent) {
            return &conn;
        }
    }
    return nullptr;
}

}  // namespace

CipStatus ExplicitConnections::OpenConnection(TargetConnectionData* aConnData, Cpf* aCpf)
{
    CipConn* conn = getFreeExplicitConnection();
    if (!conn) {
        return CipStatus::ConnectionFailure(kConnMgrStatusNoMoreConnectionsAvailable);
    }
    conn->GeneralConfiguration(aConnData, kConnInstanceTypeExplicit);
    TESSEL_ASSERT(aCpf->TcpPeerAddr());
    conn->openers_address = *aCpf->TcpPeerAddr();
    conn->SetSessionHandle(aCpf->SessionHandle());
    g_active_conns.Insert(conn);
    conn->SetState(kConnStateEstablished);
    return CipStatus();
}
