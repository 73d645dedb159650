#include "cipconnectionmanager.h"

#include <stdexcept>

#include "app_hooks.h"
#include "cipassembly.h"
#include "cipcommon.h"
#include "cipidentity.h"
#include "cipmessagerouter.h"
#include "cippathresolve.h"
#include "cipunconnectedsend.h"
#include "cpf.h"
#include "explicit_connections.h"
#include "stackcounters.h"
#include "trace.h"
#include "udp_socket_pool.h"

// The links are members of the connections themselves, so the list allocates nothing, and a
// connection can stand on it only once.
CipConnBox g_active_conns;

namespace {

CipConnMgrClass::SessionCloser s_session_closer;

}  // namespace

//----- the list of active connections ----------------------------------------

bool CipConnBox::Insert(CipConn* aConn)
{
    // Inserting a listed connection again would corrupt the links: if it were already the head,
    // its next would point to itself and every walk would loop forever.
    if (aConn->on_list) {
        TESSEL_TRACE_WARN("%s<%d>: called with aConn already on list\n", "Insert", aConn->instance_id);
        return false;
    }
    aConn->prev = nullptr;
    // New connections go to the front, so a search that stops at the first match finds the most
    // recently inserted one.
    aConn->next = head;
    if (head) {
        head->prev = aConn;
    }
    head = aConn;
    aConn->on_list = true;
    aConn->opened_usecs = g_current_usecs;
    return true;
}

// Unlinks a connection without freeing it. One that is not on the list is left alone and reported
// with false, since its null links would otherwise make it look like the head and empty the list.
bool CipConnBox::Remove(CipConn* aConn)
{
    if (!aConn->on_list) {
        TESSEL_TRACE_WARN("%s<%d>: called with aConn not on list\n", "Remove", aConn->instance_id);
        return false;
    }
    // No predecessor means this is the head, so the head itself has to move on.
    if (aConn->prev) {
        aConn->prev->next = aConn->next;
    }
    else {
        head = aConn->next;
    }
    if (aConn->next) {
        aConn->next->prev = aConn->prev;
    }
    // Because the links are cleared here, a loop that may close connections must read next before
    // it does so.
    aConn->next = aConn->prev = nullptr;
    aConn->on_list = false;
    return true;
}

//----- the class object ------------------------------------------------------

CipConnMgrClass::CipConnMgrClass() : CipClass(kCipConnectionManagerClass, "Connection Manager", 0xCE, 1)
{
    inst_getable_all_mask = 0xC6;
    // ServiceRemove hands the removed service over to the caller, so it is deleted here. Instances
    // then no longer offer the setting of single attributes.
    delete ServiceRemove(kInstanceLevel, kSetAttributeSingle);
    ServiceInsert(kInstanceLevel, kForwardOpen, forward_open_service, "ForwardOpen");
    // Both open services end in forward_open and differ only in the flag that selects how the
    // fixed part is decoded.
    ServiceInsert(kInstanceLevel, kLargeForwardOpen, large_forward_open_service, "LargeForwardOpen");
    ServiceInsert(kInstanceLevel, kForwardClose, forward_close_service, "ForwardClose");
    InsertUnconnectedSendService(this);
}

CipInstance* CipConnMgrClass::CreateInstance(int aInstanceId)
{
    return InsertNewInstance<CipInstance>(aInstanceId);
}

EipStatus ConnectionManagerInit()
{
    // An explicit write to an assembly that a connection produces is refused.
    CipAssemblyClass::SetConnectedInputCheck(IsConnectedInputAssembly);
    return CipClass::RegisterOnce<CipConnMgrClass>(kCipConnectionManagerClass, [](CipConnMgrClass* aClass) {
        aClass->CreateInstance(aClass->InstanceCount() + 1);
        return kEipStatusOk;
    });
}

//----- Forward Open ----------------------------------------------------------

CipStatus CipConnMgrClass::forward_open_service(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                                                CipMessageRouterResponse* aResponse)
{
    return forward_open(aInstance, aRequest, aResponse, false);
}

CipStatus CipConnMgrClass::large_forward_open_service(CipInstance* aInstance,
                                                      CipMessageRouterRequest* aRequest,
                                                      CipMessageRouterResponse* aResponse)
{
    return forward_open(aInstance, aRequest, aResponse, true);
}

// Compares the identifying triad with established connections only, so one that lingers on the
// list in another state neither blocks a new open nor can be closed by request. Forward Open uses
// a match to refuse a duplicate, Forward Close to find its target.
CipConn* CipConnMgrClass::FindExistingMatchingConnection(const ConnectionData& aConnData)
{
    for (CipConn* conn : g_active_conns) {
        if (conn->State() == kConnStateEstablished && conn->TriadEquals(aConnData)) {
            return conn;
        }
    }
    return nullptr;
}

namespace {

/// An RPI that is not a whole number of ticks is rounded down; false (with
/// 0x111) when that leaves nothing.
bool checkRpi(CipUdint* aRpi, const char* aTooSmall, const char* aAdjusted)
{
    // Zero also counts as a whole number of ticks and passes unchanged.
    if (*aRpi % kTesselTimerTickInMicroSeconds == 0) {
        return true;
    }
    // Integer division drops the remainder. If the tick were 10000 usecs, 25000 would become
    // 20000, while 7000 would become 0 and be refused. The rounded value replaces the requested
    // one, so the reply reports the rate really used.
    CipUdint rounded = *aRpi / kTesselTimerTickInMicroSeconds * kTesselTimerTickInMicroSeconds;
    if (rounded == 0) {
        TESSEL_TRACE_ERR(aTooSmall, "forward_open", int(*aRpi), int(kTesselTimerTickInMicroSeconds));
        return false;
    }
    TESSEL_TRACE_INFO(aAdjusted, "forward_open", int(rounded));
    *aRpi = rounded;
    return true;
}

/// Opens the connection that a resolved Forward Open asks of its target
/// class: an I/O connection of an assembly, an explicit one of the message
/// router; any other class is asked itself (CipClass::OpenConnection).
CipStatus openOnTarget(CipClass* aClass, TargetConnectionData* aData, Cpf* aCpf)
{
    switch (aClass->ClassId()) {
    case kCipAssemblyClass: return CipConnectionClass::OpenIO(aData, aCpf);
    case kCipMessageRouterClass: return ExplicitConnections::OpenConnection(aData, aCpf);
    default: return aClass->OpenConnection(aData, aCpf);
    }
}

/// The parameters of a Forward Open that no object of this device decides:
/// no established connection of the same triad, the timeout multiplier, the
/// connection types, the transport trigger and both RPIs.
CipStatus checkParameters(TargetConnectionData* aData)
{
    static const char* const fn = "forward_open";
    if (CipConnMgrClass::FindExistingMatchingConnection(*aData)) {
        return CipStatus::ConnectionFailure(kConnMgrStatusConnectionInUse);
    }
    if (aData->connection_timeout_multiplier_value > 7) {
        return CipStatus::ConnectionFailure(kConnMgrStatusConnectionTimeoutMultiplierNotAcceptable);
    }
    TESSEL_TRACE_INFO("%s: ConnSerNo:%x VendorId:%x OriginatorSerNum:%x CID:0x%08x PID:0x%08x\n", fn,
                      unsigned(aData->connection_serial_number), unsigned(aData->originator_vendor_id),
                      unsigned(aData->originator_serial_number), unsigned(aData->consuming_connection_id),
                      unsigned(aData->producing_connection_id));
    if (aData->consuming_ncp.ConnectionType() == kIOConnTypeInvalid) {
        return CipStatus::ConnectionFailure(kConnMgrStatusInvalidOToTConnectionType);
    }
    if (aData->producing_ncp.ConnectionType() == kIOConnTypeInvalid) {
        return CipStatus::ConnectionFailure(kConnMgrStatusInvalidTToOConnectionType);
    }
    if (aData->trigger.Bits() & 0x4C) {
        return CipStatus::ConnectionFailure(kConnMgrStatusTransportTriggerNotSupported);
    }
    if (!checkRpi(&aData->consuming_RPI_usecs, "%s: consuming_RPI of %d is less than minimum of %d usecs\n",
                  "%s: consuming_RPI was adjusted downward to %d usecs\n") ||
        !checkRpi(&aData->producing_RPI_usecs, "%s: producing_RPI of %d is less than minimum of %d usecs\n",
                  "%s: producing_RPI was adjusted downward to %d usecs\n")) {
        return CipStatus::ConnectionFailure(kConnMgrStatusRPINotSupported);
    }
    return CipStatus();
}

/// The connection path, which must be all of aRest (aPathBytes long), read
/// into aData, and its electronic key checked.
CipStatus readConnectionPath(TargetConnectionData* aData, BufReader aRest, int aPathBytes)
{
    static const char* const fn = "forward_open";
    if (aPathBytes < aRest.size()) {
        return CipStatus(kCipErrorTooMuchData);
    }
    if (aPathBytes > aRest.size()) {
        return CipStatus(kCipErrorNotEnoughData);
    }
    try {
        aData->DeserializeConnectionPath(aRest);
    }
    catch (const std::exception& e) {
        TESSEL_TRACE_INFO("%s: %s\n", fn, e.what());
        return CipStatus::ConnectionFailure(kConnMgrStatusSuccess);
    }
    if (aData->conn_path.port_segs.HasKey()) {
        ConnMgrStatus status = CheckElectronicKey(aData->conn_path.port_segs.Key());
        if (status != kConnMgrStatusSuccess) {
            TESSEL_TRACE_ERR("%s: checkElectronicKeyData failed\n", fn);
            return CipStatus::ConnectionFailure(status);
        }
    }
    return CipStatus();
}

/// The parameters of a resolved Forward Open, a trace line each.
void traceParameters(const TargetConnectionData& aData)
{
    static const char* const fn = "forward_open";
    TESSEL_TRACE_INFO("%s: trigger_class:%d\n", fn, int(aData.trigger.Class()));
    TESSEL_TRACE_INFO("%s: o_t RPI_usecs:%u\n", fn, unsigned(aData.consuming_RPI_usecs));
    TESSEL_TRACE_INFO("%s: o_t size:%d\n", fn, aData.consuming_ncp.ConnectionSize());
    TESSEL_TRACE_INFO("%s: o_t priority:%d\n", fn, int(aData.consuming_ncp.Priority()));
    TESSEL_TRACE_INFO("%s: o_t type:%s\n", fn, aData.consuming_ncp.ShowConnectionType());
    TESSEL_TRACE_INFO("%s: t_o RPI_usecs:%u\n", fn, unsigned(aData.producing_RPI_usecs));
    TESSEL_TRACE_INFO("%s: t_o size:%d\n", fn, aData.producing_ncp.ConnectionSize());
    TESSEL_TRACE_INFO("%s: t_o priority:%d\n", fn, int(aData.producing_ncp.Priority()));
    TESSEL_TRACE_INFO("%s: t_o type:%s\n", fn, aData.producing_ncp.ShowConnectionType());
}

/// The steps of a Forward Open after its fixed part: the reply's status.
CipStatus openRequested(TargetConnectionData* aData, BufReader aRest, int aPathBytes, Cpf* aCpf)
{
    static const char* const fn = "forward_open";
    CipStatus result = checkParameters(aData);
    if (!result.Ok()) {
        return result;
    }
    result = readConnectionPath(aData, aRest, aPathBytes);
    if (!result.Ok()) {
        return result;
    }
    result = aData->ResolveInstances();
    if (!result.Ok()) {
        return result;
    }
    traceParameters(*aData);

    CipClass* clazz = CipClass::Get(aData->mgmnt_class);
    if (!clazz) {
        return CipStatus::ConnectionFailure(kConnMgrStatusInconsistentApplicationPathCombo);
    }
    result = openOnTarget(clazz, aData, aCpf);
    if (result.Ok()) {
        TESSEL_TRACE_INFO("%s: OpenConnection() succeeded\n", fn);
    }
    return result;
}

/// A refusal for a request of the wrong size carries the general status
/// alone.
bool isSizeRefusal(CipError aStatus)
{
    return aStatus == kCipErrorNotEnoughData || aStatus == kCipErrorTooMuchData;
}

/// Writes the reply data of a Forward Open that ended in aResult: the ids,
/// triad and intervals of an open connection, or the triad of a refusal.
/// Returns the reply's status: a refusal carries its extended status (the
/// size that would do for a wrong connection size) unless the request had
/// the wrong size.
CipStatus writeForwardOpenReply(const TargetConnectionData& aData, const CipStatus& aResult,
                                CipMessageRouterResponse* aResponse)
{
    static const char* const fn = "forward_open";
    const CipError status = aResult.General();
    const ConnMgrStatus ext = aResult.Extended();

    CipStatus reply(status);
    BufWriter out = aResponse->Writer();
    uint8_t* begin = out.data();
    if (status == kCipErrorSuccess) {
        TESSEL_TRACE_INFO("%s: sending success response\n", fn);
        out.put32(aData.consuming_connection_id).put32(aData.producing_connection_id);
        out.put16(aData.connection_serial_number)
            .put16(aData.originator_vendor_id)
            .put32(aData.originator_serial_number);
        out.put32(aData.consuming_RPI_usecs).put32(aData.producing_RPI_usecs);
        out.put8(0).put8(0);
    }
    else {
        TESSEL_TRACE_INFO("%s: sending error response\n gen_status:0x%x\n ext_status:0x%x (%s)\n", fn,
                          unsigned(status), unsigned(ext), ExtStatusStr(ext));
        out.put16(aData.connection_serial_number)
            .put16(aData.originator_vendor_id)
            .put32(aData.originator_serial_number);
        out.put8(0).put8(0);
        if (!isSizeRefusal(status)) {
            // The router writes the extended status as the first additional
            // status word; a refusal without a named reason carries the
            // word 0 all the same, a wrong size the size that would do.
            reply = aResult;
            if (ext == kConnMgrStatusSuccess) {
                aResponse->AddAdditionalSts(CipUint(ext));
            }
            else if (ext == kConnMgrStatusInvalidOToTConnectionSize) {
                aResponse->AddAdditionalSts(aData.corrected_consuming_size);
            }
            else if (ext == kConnMgrStatusInvalidTToOConnectionSize) {
                aResponse->AddAdditionalSts(aData.corrected_producing_size);
            }
        }
    }
    aResponse->SetWrittenSize(int(out.data() - begin));
    return reply;
}

}  // namespace

CipStatus CipConnMgrClass::forward_open(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                                        CipMessageRouterResponse* aResponse, bool isLarge)
{
    static const char* const fn = "forward_open";
    (void)aInstance;
    TargetConnectionData data;
    BufReader rest = aRequest->Data();
    int path_bytes;
    try {
        rest += size_t(data.DeserializeForwardOpenRequest(rest, isLarge));
        path_bytes = 2 * rest.get8();
    }
    catch (const std::exception&) {
        return CipStatus::NoReply();  // too short for its fixed part
    }

    CipStatus result;
    try {
        result = openRequested(&data, rest, path_bytes, aResponse->CPF());
    }
    catch (const std::exception& e) {
        TESSEL_TRACE_INFO("%s: %s\n", fn, e.what());
        result = CipStatus::ConnectionFailure(kConnMgrStatusSuccess);
    }
    CipStatus reply = writeForwardOpenReply(data, result, aResponse);
    g_stack_counters.CountForwardOpen(uint8_t(result.General()),
                                      isSizeRefusal(result.General()) ? 0 : uint16_t(result.Extended()));
    return reply;
}

//----- Forward Close ---------------------------------------------------------

CipStatus CipConnMgrClass::forward_close_service(CipInstance* aInstance, CipMessageRouterRequest* aRequest,
                                                 CipMessageRouterResponse* aResponse)
{
    static const char* const fn = "forward_close_service";
    (void) aInstance;
    ConnectionData data;
    BufReader rest = aRequest->Data();
    int path_bytes;
    try {
        rest += size_t(data.DeserializeForwardCloseRequest(rest));
        path_bytes = 2 * rest.get8();
        rest.get8();  // reserved
    }
    catch (const std::exception&) {
        return CipStatus::NoReply();
    }

    CipError status = kCipErrorConnectionFailure;
    ConnMgrStatus ext = kConnMgrStatusSuccess;
    if (path_bytes < rest.size()) {
        status = kCipErrorTooMuchData;
    }
    else if (path_bytes > rest.size()) {
        status = kCipErrorNotEnoughData;
    }
    else {
        TESSEL_TRACE_INFO("%s: ConnSerNo:%x VendorId:%x OriginatorSerNum:%x\n", fn,
                          unsigned(data.connection_serial_number), unsigned(data.originator_vendor_id),
                          unsigned(data.originator_serial_number));
        CipConn* conn = FindExistingMatchingConnection(data);
        if (!conn) {
            ext = kConnMgrStatusConnectionNotFoundAtTargetApplication;
            TESSEL_TRACE_INFO("%s: no match\n", fn);
        }
        else if (aResponse->CPF() && aResponse->CPF()->TcpPeerAddr()->Addr() == conn->openers_address.Addr()) {
            TESSEL_TRACE_INFO("%s: CID:0x%08x PID:0x%08x\n", fn, unsigned(conn->ConsumingConnectionId()),
                              unsigned(conn->ProducingConnectionId()));
            conn->Close();
            status = kCipErrorSuccess;
        }
        else {
            status = kCipErrorPrivilegeViolation;
        }
    }

    BufWriter out = aResponse->Writer();
    uint8_t* begin = out.data();
    out.put16(data.connection_serial_number).put16(data.originator_vendor_id).put32(data.originator_serial_number);
    out.put8(0).put8(0);
    aResponse->SetWrittenSize(int(out.data() - begin));
    return CipStatus(status, ext);
}

//----- the tick --------------------------------------------------------------

EipStatus CipConnMgrClass::ManageConnections()
{
    static const char* const fn = "ManageConnections";

    CipConn* conn = g_active_conns.head;
    while (conn) {
        CipConn* following = conn->next;
        if (conn->State() == kConnStateEstablished) {
            if (conn->HasInactivityWatchDogTimer() && conn->InactivityWatchDogTimerUSecs() <= 0) {
                if (conn->Transport().Class() == kConnTransportClass3) {
                    TESSEL_TRACE_INFO("%s<%d>: >>> c-class:%d timeOut@%u on session id:%d\n", fn, conn->instance_id,
                                      int(conn->Transport().Class()), CurrentUSecs32(), int(conn->SessionHandle()));
                }
                else {
                    TESSEL_TRACE_INFO("%s<%d>: >>> c-class:%d timeOut@%u\n", fn, conn->instance_id,
                                      int(conn->Transport().Class()), CurrentUSecs32());
                }
                conn->timeOut();
            }
            if (conn->State() == kConnStateEstablished && !conn->Transport().IsServer() &&
                conn->ExpectedPacketRateUSecs() != 0 && conn->ProducingUdp() &&
                conn->TransmissionTriggerTimerUSecs() <= 0) {
                if (conn->SendConnectedData() == kEipStatusError) {
                    TESSEL_TRACE_ERR("%s<%d>: ERROR sending UDP\n", fn, conn->instance_id);
                }
                conn->BumpTransmissionTriggerTimerUSecs(conn->ProducingRPI());
                if (conn->Transport().Trigger() != kConnTriggerTypeCyclic) {
                    conn->SetProductionInhibitTimerUSecs(conn->GetPIT_USecs());
                }
            }
        }
        conn = following;
    }
    return kEipStatusOk;
}

//----- receiving I/O data ----------------------------------------------------

EipStatus CipConnMgrClass::RecvConnectedData(UdpSocket* aSocket, const SockAddr& aFromAddr, BufReader aCommand)
{
    static const char* const fn = "RecvConnectedData";
    try {
        Cpf cpf(aFromAddr, 0);
        int parsed;
        try {
            // The inner handler exists to name the decoding step in the trace. It returns at once,
            // so a bad datagram is counted as malformed once and not again by the outer handler.
            parsed = cpf.DeserializeCpf(aCommand);
        }
        catch (const std::exception& e) {
            TESSEL_TRACE_ERR("%s[%d]: exception: %s in DeserializeCpf()\n", fn, aSocket->h(), e.what());
            ++g_stack_counters.malformed;
            return kEipStatusError;
        }
        if (parsed <= 0) {
            TESSEL_TRACE_ERR("%s[%d]: unable to DeserializeCpf()\n", fn, aSocket->h());
            ++g_stack_counters.malformed;
            return kEipStatusError;
        }
        // A well-formed packet with other item types is ignored quietly: it is neither an error
        // nor counted as malformed.
        if ((cpf.AddrType() != kCpfIdConnectedAddress && cpf.AddrType() != kCpfIdSequencedAddress) ||
            cpf.DataType() != kCpfIdConnectedDataItem) {
            return kEipStatusOk;
        }
        CipUdint cid = cpf.AddrConnId();
        uint32_t seq = cpf.AddrEncapSeqNum();
        TESSEL_TRACE_INFO("%s[%d]@%u CID:0x%08x len:%-3zd src:%s:%d seq:%d\n", fn, aSocket->h(), CurrentUSecs32(),
                          unsigned(cid), size_t(aCommand.size()), aFromAddr.AddrStr().c_str(), int(aFromAddr.Port()),
                          int(seq));

        // Only I/O connections consume datagrams; an explicit connection's id
        // is as unknown here as any other.
        CipConn* conn = GetConnectionByConsumingId(int(cid));
        if (!conn || !conn->IsIOConnection()) {
            TESSEL_TRACE_INFO("%s[%d]: no existing connection for CID:0x%x\n", fn, aSocket->h(), unsigned(cid));
            return kEipStatusError;
        }
        // A matching connection id is not enough; the sender's address must be the expected one
        // too. The port is not compared.
        if (aFromAddr.Addr() != conn->recv_address.Addr()) {
            TESSEL_TRACE_WARN("%s[%d]: I/O data received with wrong originator address.\n from:%s  originator:%s for "
                              "matching CID\n",
                              fn, aSocket->h(), aFromAddr.AddrStr().c_str(), conn->recv_address.AddrStr().c_str());
            return kEipStatusError;
        }
        // The first frame may start at any number. Setting the last number to seq - 1 makes the
        // difference 1, so the test below accepts it; this holds for seq 0 as well, since the
        // unsigned value wraps to 0xFFFFFFFF.
        if (conn->eip_level_sequence_count_consuming_first) {
            conn->eip_level_sequence_count_consuming = seq - 1;
            conn->eip_level_sequence_count_consuming_first = false;
        }
        // The signed difference keeps the order right when the counter wraps: after 0xFFFFFFFF, a
        // frame numbered 1 differs by 2 and is accepted, while a repeated frame gives 0 and an
        // older one a negative value. The watchdog restarts only inside this branch, so stale
        // frames cannot keep a connection alive.
        if (int32_t(seq - conn->eip_level_sequence_count_consuming) > 0) {
            conn->SetInactivityWatchDogTimerUSecs(conn->RxTimeoutUSecs());
            conn->eip_level_sequence_count_consuming = seq;
            return conn->HandleReceivedIoConnectionData(cpf.DataItemPayload());
        }
        TESSEL_TRACE_INFO("%s[%d]: received encap_sequence number was not greater, ignoring frame\n received:%08x   "
                          "connection seqn:%08x\n",
                          fn, aSocket->h(), unsigned(seq), unsigned(conn->eip_level_sequence_count_consuming));
        // A late or repeated frame is normal with UDP, so dropping it is not reported as an error.
        return kEipStatusOk;
    }
    catch (const std::exception& e) {
        // A short or malformed datagram never goes further than here.
        TESSEL_TRACE_ERR("%s[%d]: exception: %s\n", fn, aSocket->h(), e.what());
        ++g_stack_counters.malformed;
        return kEipStatusError;
    }
}

//----- sessions --------------------------------------------------------------

void CipConnMgrClass::CheckForTimedOutConnectionsAndCloseTCPConnections(CipUdint aSessionHandle)
{
    for (CipConn* conn : g_active_conns) {
        if (conn->SessionHandle() == aSessionHandle) {
            return;
        }
    }
    TESSEL_TRACE_INFO("%s: killing session:%d\n", "CheckForTimedOutConnectionsAndCloseTCPConnections",
                      int(aSessionHandle));
    if (s_session_closer) {
        s_session_closer(aSessionHandle);
    }
}

void CipConnMgrClass::SetSessionCloser(SessionCloser aCloser)
{
    s_session_closer = aCloser;
}

// Closes the class 3 connections bound to one session and leaves I/O connections alone. The
// successor is saved first because Close() may unlink the current one.
void CipConnMgrClass::CloseClass3Connections(CipUdint aSessionHandle)
{
    CipConn* conn = g_active_conns.head;
    while (conn) {
        CipConn* following = conn->next;
        if (conn->Transport().Class() == kConnTransportClass3 && conn->SessionHandle() == aSessionHandle) {
            TESSEL_TRACE_INFO("%s: closing class 3 on session:%d\n", "CloseClass3Connections", int(aSessionHandle));
            conn->Close();
        }
        conn = following;
    }
}

void CipConnMgrClass::SessionClosed(CipUdint aSessionHandle)
{
    // Zero marks a connection that belongs to no session, as set below, so it must not be treated
    // as a handle to match.
    if (aSessionHandle == 0) {
        return;
    }
    // This has to come before the loop below, because the class 3 connections are found by the
    // handle that the loop wipes out.
    CloseClass3Connections(aSessionHandle);
    // The handle may be given to another scanner's session next: no I/O
    // connection that outlives this session may close that one.
    for (CipConn* conn : g_active_conns) {
        if (conn->SessionHandle() == aSessionHandle) {
            conn->SetSessionHandle(0);
        }
    }
}

//----- lookups ---------------------------------------------------------------

CipConn* GetConnectionByConsumingId(int aConnId)
{
    for (CipConn* conn : g_active_conns) {
        // The id arrives as a signed int, so it is cast back to unsigned; ids from 0x80000000
        // upward would otherwise be negative in the caller's hands.
        if (conn->State() == kConnStateEstablished && conn->ConsumingConnectionId() == CipUdint(aConnId)) {
            return conn;
        }
    }
    return nullptr;
}

CipConn* GetConnectedOutputAssembly(int output_assembly_id)
{
    for (CipConn* conn : g_active_conns) {
        // The path is tested for content first, so a connection without a consuming path is not
        // matched by the number an empty path happens to return.
        if (conn->State() == kConnStateEstablished && conn->IsIOConnection() && conn->ConsumingPath().HasAny() &&
            conn->ConsumingPath().GetInstanceOrConnPt() == output_assembly_id) {
            return conn;
        }
    }
    return nullptr;
}

namespace {

/// True when the path aPathOf gives (the consuming or the producing one) of
/// an I/O connection on the active list names the assembly aInstanceId.
bool ioConnectionNames(const CipAppPath& (ConnectionData::*aPathOf)() const, int aInstanceId)
{
    for (CipConn* conn : g_active_conns) {
        const CipAppPath& path = (conn->*aPathOf)();
        if (conn->IsIOConnection() && path.HasAny() && path.GetInstanceOrConnPt() == aInstanceId) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool IsConnectedInputAssembly(int aInstanceId)
{
    return ioConnectionNames(&ConnectionData::ProducingPath, aInstanceId);
}

bool IsConnectedOutputAssembly(int aInstanceId)
{
    return ioConnectionNames(&ConnectionData::ConsumingPath, aInstanceId);
}

// Requests a send on the first connection that matches both assemblies; if that one does not use
// the application trigger, the call fails without looking further. Nothing is sent here.
EipStatus TriggerConnections(int aOutputAssembly, int aInputAssembly)
{
    for (CipConn* conn : g_active_conns) {
        if (conn->ConsumingPath().GetInstanceOrConnPt() == aOutputAssembly &&
            conn->ProducingPath().GetInstanceOrConnPt() == aInputAssembly) {
            if (conn->Transport().Trigger() != kConnTriggerTypeApplication) {
                return kEipStatusError;
            }
            // The send is due when the remaining inhibit time has run out. With 3000 usecs left it
            // waits that long; with none left, ManageConnections can send on its next pass.
            conn->setTransmissionTriggerTimerUSecs(conn->productionInhibitTimerUSecs());
            return kEipStatusOk;
        }
    }
    return kEipStatusError;
}
