/*
 * Matches a resolved Forward Open against the reserved connection points and hands out a
 * connection object owned by the matching point. The Configure functions fill three tables, and
 * GetIoConnectionForConnectionData asks them in turn until one yields a connection or a refusal.
 * The queries further down walk g_active_conns instead of the tables, so they see a connection
 * only while it is on that list. Points have to be reserved before a Forward Open can match them.
 */
#include "appcontype.h"

#include <memory>
#include <vector>

#include "app_hooks.h"
#include "cipconnectionmanager.h"
#include "config.h"
#include "trace.h"

namespace {

/// The three assembly ids of a point.
struct Triad {
    int output_assembly;
    int input_assembly;
    int config_assembly;
};

// Has a single connection, since an output assembly is owned by one originator at a time.
struct ExclusiveOwner : Triad {
    CipConn connection;
};

// Several originators can use the same point at once, each through a slot of its own.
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

// Appends a point to aTable. With aMost points already reserved the table stays as it is and the
// caller gets false. Ids that repeat an earlier point are not detected.
template <class Point>
bool addExpectation(std::vector<std::unique_ptr<Point>>& aTable, size_t aMost, int aOutput, int aInput,
                    int aConfig)
{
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

/// The first free slot of a point in *aConn, now Configuring; 0x011A when
/// all are in use.
template <class Point>
CipStatus alloc(Point& aPoint, CipConn** aConn)
{
    for (CipConn& conn : aPoint.connection) {
        if (conn.State() == kConnStateNonExistent) {
            // Marks the slot as taken. A caller that then fails to open the connection has to set
            // it back to NonExistent, or the slot is never handed out again.
            conn.SetState(kConnStateConfiguring);
            *aConn = &conn;
            return CipStatus();
        }
    }
    return CipStatus::ConnectionFailure(kConnMgrStatusTargetObjectOutOfConnections);
}

// The ids are read from the target's side: it consumes the output assembly and produces the input
// assembly.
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

// Each kind of point answers a resolved Forward Open with its connection
// object in *aConn, with a refusal, or with Ok and *aConn left null when
// none of its points matches, so that the next kind is asked.

CipStatus exclusiveOwnerConnection(const ConnectionData* aData, CipConn** aConn)
{
    for (auto& point : s_exclusive_owner) {
        // A point reserved with configuration -1 also takes a request without any configuration
        // path. Reserved as (150, 100, -1), it matches output 150 with input 100 alone, but not
        // the same request naming configuration 151.
        bool config_matches = point->config_assembly == configId(aData) ||
                              (point->config_assembly == -1 && !aData->ConfigPath().HasAny());
        // A difference in any id is no refusal here, so one output may be reserved with several
        // inputs, and the other kinds of point are still asked.
        if (point->output_assembly != consumingId(aData) || point->input_assembly != producingId(aData) ||
            !config_matches) {
            continue;
        }
        if (GetConnectedOutputAssembly(point->output_assembly)) {
            TESSEL_TRACE_INFO("%s:ERROR. Matching consuming assembly id:%d\n", "GetConnection",
                              point->output_assembly);
            return CipStatus::ConnectionFailure(kConnMgrStatusOwnershipConflict);
        }
        *aConn = &point->connection;
        return CipStatus();
    }
    return CipStatus();
}

/// The request's input and configuration against those of the point whose
/// output it names.
CipStatus checkInputAndConfig(const Triad& aPoint, const ConnectionData* aData)
{
    // The output has already matched, so a difference is final; the input is judged before the
    // configuration.
    if (aPoint.input_assembly != producingId(aData)) {
        return CipStatus::ConnectionFailure(kConnMgrStatusInvalidProducingApplicationPath);
    }
    if (aPoint.config_assembly != configId(aData)) {
        return CipStatus::ConnectionFailure(kConnMgrStatusInconsistentApplicationPathCombo);
    }
    return CipStatus();
}

CipStatus inputOnlyConnection(const ConnectionData* aData, CipConn** aConn)
{
    for (auto& point : s_input_only) {
        // The output id alone selects the point and the first hit decides, so a second input-only
        // point with the same output is never reached.
        if (point->output_assembly != consumingId(aData)) {
            continue;
        }
        CipStatus status = checkInputAndConfig(*point, aData);
        return status.Ok() ? alloc(*point, aConn) : status;
    }
    return CipStatus();
}

CipStatus listenOnlyConnection(const ConnectionData* aData, CipConn** aConn)
{
    // This test comes before the search, so a request that does not ask for multicast T->O is
    // refused here even when no listen-only point names its output.
    if (aData->ProducingNCP().ConnectionType() != kIOConnTypeMulticast) {
        return CipStatus::ConnectionFailure(kConnMgrStatusNonListenOnlyConnectionNotOpened);
    }
    for (auto& point : s_listen_only) {
        if (point->output_assembly != consumingId(aData)) {
            continue;
        }
        CipStatus status = checkInputAndConfig(*point, aData);
        if (!status.Ok()) {
            return status;
        }
        // A listener only joins a stream, so some other connection must already be producing this
        // input by multicast.
        if (!GetExistingProducerMulticastConnection(point->input_assembly)) {
            return CipStatus::ConnectionFailure(kConnMgrStatusNonListenOnlyConnectionNotOpened);
        }
        return alloc(*point, aConn);
    }
    return CipStatus();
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

CipStatus GetIoConnectionForConnectionData(const ConnectionData* aConnData, CipConn** aConn)
{
    // The order counts: listen only has to come last, because its search refuses requests that are
    // not multicast instead of passing them on.
    static const struct {
        CipStatus (*find)(const ConnectionData*, CipConn**);
        ConnInstanceType type;
    } kinds[] = {
        {exclusiveOwnerConnection, kConnInstanceTypeIoExclusiveOwner},
        {inputOnlyConnection, kConnInstanceTypeIoInputOnly},
        {listenOnlyConnection, kConnInstanceTypeIoListenOnly},
    };
    *aConn = nullptr;
    for (const auto& kind : kinds) {
        CipStatus status = kind.find(aConnData, aConn);
        if (!status.Ok()) {
            return status;
        }
        if (*aConn) {
            (*aConn)->SetInstanceType(kind.type);
            return status;
        }
    }
    return CipStatus::ConnectionFailure(kConnMgrStatusInconsistentApplicationPathCombo);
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
        // Close takes the connection off the list, so its successor is read beforehand.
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
    // Starts from the head each time, because closing a multicast producer can close listen-only
    // connections too, which would make a saved successor stale.
    while (CipConn* conn = g_active_conns.head) {
        conn->Close();
        // Close returns early for a connection that is already NonExistent and leaves it linked;
        // without this removal the loop would not end.
        if (g_active_conns.head == conn) {
            g_active_conns.Remove(conn);  // never left on the list
        }
    }
}

bool ConnectionWithSameConfigPointExists(int config_point)
{
    for (CipConn* conn : g_active_conns) {
        // A connection still being activated is not on the list yet, so it does not find itself
        // here.
        if (conn->ConfigPath().HasAny() && conn->ConfigPath().GetInstanceOrConnPt() == config_point) {
            return true;
        }
    }
    return false;
}

void ClearConnectionPoints()
{
    // The tables own the connection objects, so clearing them invalidates every pointer to a slot.
    s_exclusive_owner.clear();
    s_input_only.clear();
    s_listen_only.clear();
}
