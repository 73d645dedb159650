/*
 * Keeps three tables of reserved connection points and matches connection requests against them.
 * The Configure functions fill the tables; GetIoConnectionForConnectionData() then tries exclusive
 * owner, input only and listen only in that order, with the extended status deciding whether the
 * search goes on. The points own the connection objects they hand out, while g_active_conns links
 * those same objects, so connections must be closed before the points are cleared. The remaining
 * queries walk that active list.
 */
#include "appcontype.h"

#include <memory>
#include <vector>

#include "cipconnectionmanager.h"
#include "config.h"
#include "tessel_api.h"
#include "trace.h"

namespace {

/// The three assembly ids of a point.
struct Triad {
    int output_assembly;
    int input_assembly;
    int config_assembly;
};

struct ExclusiveOwner : Triad {
    CipConn connection;
};

struct InputOnlyConnSet : Triad {
    CipConn connection[TESSEL_CIP_NUM_INPUT_ONLY_CONNS_PER_CON_PATH];
};

struct ListenOnlyConnSet : Triad {
    CipConn connection[TESSEL_CIP_NUM_LISTEN_ONLY_CONNS_PER_CON_PATH];
};

// The connection objects are linked into the active list by address, so a
// point never moves once reserved.
std::vector<std::unique_ptr<ExclusiveOwner>> s_exclusive_owner;
std::vector<std::unique_ptr<InputOnlyConnSet>> s_input_only;
std::vector<std::unique_ptr<ListenOnlyConnSet>> s_listen_only;

template <class Point>
bool addExpectation(std::vector<std::unique_ptr<Point>>& aTable, size_t aMost, int aOutput, int aInput,
                    int aConfig)
{
    // Limits the points, not the connections: five input-only points with five slots each allow 25
    // connections.
    if (aTable.size() >= aMost) {
        return false;
    }
    std::unique_ptr<Point> point(new Point);
    point->output_assembly = aOutput;
    point->input_assembly = aInput;
    point->config_assembly = aConfig;
    aTable.push_back(std::move(point));
    return true;
}

/// The first free slot of a point, now Configuring; null when all are in use.
template <class Point>
CipConn* alloc(Point& aPoint)
{
    for (CipConn& conn : aPoint.connection) {
        if (conn.State() == kConnStateNonExistent) {
            // Marks the slot as taken at once, so the next request gets another one. It is free
            // again only when its state returns to kConnStateNonExistent.
            conn.SetState(kConnStateConfiguring);
            return &conn;
        }
    }
    return nullptr;
}

int consumingId(const ConnectionData* aData)
{
    return aData->ConsumingPath().GetInstanceOrConnPt();
}

int producingId(const ConnectionData* aData)
{
    return aData->ProducingPath().GetInstanceOrConnPt();
}

int configId(const ConnectionData* aData)
{
    return aData->ConfigPath().GetInstanceOrConnPt();
}

// Skips a point unless all three ids fit, so points may share an output assembly and differ in the
// others. Null with aExtError untouched means that no point matched.
CipConn* exclusiveOwnerConnection(ConnectionData* aData, ConnMgrStatus* aExtError)
{
    for (auto& point : s_exclusive_owner) {
        // For example, a point (150, 100, -1) accepts a request for 150 and 100 that carries no
        // configuration path.
        bool config_matches = point->config_assembly == configId(aData) ||
                              (point->config_assembly == -1 && !aData->ConfigPath().HasAny());
        if (point->output_assembly != consumingId(aData) || point->input_assembly != producingId(aData) ||
            !config_matches) {
            continue;
        }
        // A connected output already has its owner. The conflict status ends the whole search, so
        // the request cannot fall through to an input-only point.
        if (GetConnectedOutputAssembly(point->output_assembly)) {
            TESSEL_TRACE_INFO("%s:ERROR. Matching consuming assembly id:%d\n", "GetConnection",
                              point->output_assembly);
            *aExtError = kConnMgrStatusOwnershipConflict;
            return nullptr;
        }
        return &point->connection;
    }
    return nullptr;
}

// The output assembly alone selects the point; after that a wrong id is an error, not a reason to
// look further. With a single point (152, 100, 151), a request for 152, 101, 151 fails with the
// producing path status, while one for 153 returns null and leaves the status untouched.
CipConn* inputOnlyConnection(ConnectionData* aData, ConnMgrStatus* aExtError)
{
    for (auto& point : s_input_only) {
        if (point->output_assembly != consumingId(aData)) {
            continue;
        }
        if (point->input_assembly != producingId(aData)) {
            *aExtError = kConnMgrStatusInvalidProducingApplicationPath;
            return nullptr;
        }
        if (point->config_assembly != configId(aData)) {
            *aExtError = kConnMgrStatusInconsistentApplicationPathCombo;
            return nullptr;
        }
        CipConn* conn = alloc(*point);
        if (!conn) {
            *aExtError = kConnMgrStatusTargetObjectOutOfConnections;
        }
        return conn;
    }
    return nullptr;
}

CipConn* listenOnlyConnection(ConnectionData* aData, ConnMgrStatus* aExtError)
{
    // Checked before the table is searched, so a request that is not multicast gets this status
    // even when no listen-only point has its output assembly.
    if (aData->ProducingNCP().ConnectionType() != kIOConnTypeMulticast) {
        *aExtError = kConnMgrStatusNonListenOnlyConnectionNotOpened;
        return nullptr;
    }
    for (auto& point : s_listen_only) {
        if (point->output_assembly != consumingId(aData)) {
            continue;
        }
        if (point->input_assembly != producingId(aData)) {
            *aExtError = kConnMgrStatusInvalidProducingApplicationPath;
            return nullptr;
        }
        if (point->config_assembly != configId(aData)) {
            *aExtError = kConnMgrStatusInconsistentApplicationPathCombo;
            return nullptr;
        }
        // A listener never produces, so another connection must already be sending this input by
        // multicast and hold the socket.
        if (!GetExistingProducerMulticastConnection(point->input_assembly)) {
            *aExtError = kConnMgrStatusNonListenOnlyConnectionNotOpened;
            return nullptr;
        }
        CipConn* conn = alloc(*point);
        if (!conn) {
            *aExtError = kConnMgrStatusTargetObjectOutOfConnections;
        }
        return conn;
    }
    return nullptr;
}

/// Exclusive owners and input-only connections that produce input_point by
/// multicast (listen-only connections never produce).
bool producesByMulticast(const CipConn* aConn, int aInputPoint)
{
    return (aConn->InstanceType() == kConnInstanceTypeIoExclusiveOwner ||
            aConn->InstanceType() == kConnInstanceTypeIoInputOnly) &&
           aConn->ProducingPath().GetInstanceOrConnPt() == aInputPoint &&
           aConn->ProducingNCP().ConnectionType() == kIOConnTypeMulticast;
}

}  // namespace

bool ConfigureExclusiveOwnerConnectionPoint(int output_assembly, int input_assembly, int config_assembly)
{
    return addExpectation(s_exclusive_owner, TESSEL_CIP_NUM_EXCLUSIVE_OWNER_CONNS, output_assembly, input_assembly,
                          config_assembly);
}

bool ConfigureInputOnlyConnectionPoint(int output_assembly, int input_assembly, int config_assembly)
{
    return addExpectation(s_input_only, TESSEL_CIP_NUM_INPUT_ONLY_CONNS, output_assembly, input_assembly,
                          config_assembly);
}

bool ConfigureListenOnlyConnectionPoint(int output_assembly, int input_assembly, int config_assembly)
{
    return addExpectation(s_listen_only, TESSEL_CIP_NUM_LISTEN_ONLY_CONNS, output_assembly, input_assembly,
                          config_assembly);
}

CipConn* GetIoConnectionForConnectionData(ConnectionData* aConnData, ConnMgrStatus* aExtError)
{
    *aExtError = kConnMgrStatusSuccess;
    // Null alone is ambiguous: with the status still kConnMgrStatusSuccess this kind had no
    // matching point, with another status it refused the request. Only the first case goes on to
    // the next kind.
    CipConn* conn = exclusiveOwnerConnection(aConnData, aExtError);
    if (conn) {
        conn->SetInstanceType(kConnInstanceTypeIoExclusiveOwner);
        return conn;
    }
    if (*aExtError == kConnMgrStatusSuccess) {
        conn = inputOnlyConnection(aConnData, aExtError);
        if (conn) {
            conn->SetInstanceType(kConnInstanceTypeIoInputOnly);
            return conn;
        }
    }
    if (*aExtError == kConnMgrStatusSuccess) {
        conn = listenOnlyConnection(aConnData, aExtError);
        if (conn) {
            conn->SetInstanceType(kConnInstanceTypeIoListenOnly);
            return conn;
        }
    }
    // No kind matched or objected, so the success status must be replaced before null is returned.
    if (*aExtError == kConnMgrStatusSuccess) {
        *aExtError = kConnMgrStatusInconsistentApplicationPathCombo;
    }
    return nullptr;
}

CipConn* GetExistingProducerMulticastConnection(int input_point)
{
    for (CipConn* conn : g_active_conns) {
        if (producesByMulticast(conn, input_point) && conn->ProducingUdp()) {
            return conn;
        }
    }
    return nullptr;
}

CipConn* GetNextNonControlMasterConnection(int input_point)
{
    for (CipConn* conn : g_active_conns) {
        // The missing producing socket sets a candidate apart from the current control master,
        // which passes the same multicast test.
        if (producesByMulticast(conn, input_point) && !conn->ProducingUdp()) {
            return conn;
        }
    }
    return nullptr;
}

void CloseAllConnectionsForInputWithSameType(int input_point, ConnInstanceType aType)
{
    CipConn* conn = g_active_conns.head;
    while (conn) {
        // Read before Close(), so that the walk does not depend on the links of a closed
        // connection.
        CipConn* following = conn->next;
        if (conn->InstanceType() == aType && conn->ProducingPath().GetInstanceOrConnPt() == input_point) {
            NotifyIoConnectionEvent(conn, kIoConnectionEventClosed);
            conn->Close();
        }
        conn = following;
    }
}

void CloseAllConnections()
{
    while (CipConn* conn = g_active_conns.head) {
        conn->Close();
        // Without this, a connection still at the head after Close() would be picked again
        // forever.
        if (g_active_conns.head == conn) {
            g_active_conns.Remove(conn);  // never left on the list
        }
    }
}

bool ConnectionWithSameConfigPointExists(int config_point)
{
    for (CipConn* conn : g_active_conns) {
        // HasAny() comes first so that a connection without a configuration path never counts as a
        // match.
        if (conn->ConfigPath().HasAny() && conn->ConfigPath().GetInstanceOrConnPt() == config_point) {
            return true;
        }
    }
    return false;
}

void ClearConnectionPoints()
{
    // Destroys the connection objects along with their points, so pointers obtained from
    // GetIoConnectionForConnectionData() are invalid from here on.
    s_exclusive_owner.clear();
    s_input_only.clear();
    s_listen_only.clear();
}
