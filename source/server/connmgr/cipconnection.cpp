/*
 * Takes a connection from Forward Open to close and moves its I/O data in between. OpenIO checks
 * the request, obtains a reserved slot and runs GeneralConfiguration and then Activate, which
 * applies configuration data, opens the UDP channels and only then links the connection into
 * g_active_conns. Incoming data goes through HandleReceivedIoConnectionData into an assembly;
 * SendConnectedData builds outgoing frames in the shared reply buffer. Connections that produce
 * one input by multicast share a stream whose socket is held by one of them and handed on when
 * that one ends. A closed slot returns to NonExistent and can be reserved again.
 */
#include "cipconnection.h"

#include <string.h>

#include "app_hooks.h"
#include "appcontype.h"
#include "cipassembly.h"
#include "cipcommon.h"
#include "cipconnectionmanager.h"
#include "ciptcpipinterface.h"
#include "cpf.h"
#include "stackcounters.h"
#include "strprint.h"
#include "trace.h"
#include "udp_socket_pool.h"

// Source of instance_id, which Clear leaves alone, so a slot keeps its number in the traces
// however often it is reused.
int CipConn::constructed_count;

namespace {

// Upper 16 bits of the connection ids generated here, already shifted into place by Init.
uint32_t s_incarnation_id;
uint16_t s_connection_counter = 18;

/// The first watchdog deadline: a new connection has at least this long to
/// deliver its first datagram.
const uint64_t kFirstWatchdogUSecs = 10000000;

}  // namespace

//----- construction, ids, state ---------------------------------------------

CipConn::CipConn() : consuming_header(7), instance_id(++constructed_count)
{
    Clear(false);
}

// Forgets sockets and list links without releasing or unlinking them, so a connection that is open
// has to go through Close first.
void CipConn::Clear(bool doConnectionDataToo)
{
    if (doConnectionDataToo) {
        TargetConnectionData::Clear();
    }
    watchdog_timeout_action = kWatchdogTimeoutActionTransitionToTimedOut;
    eip_level_sequence_count_producing = 0;
    eip_level_sequence_count_consuming = 0;
    eip_level_sequence_count_consuming_first = true;
    sequence_count_producing = 0;
    sequence_count_consuming = 0;
    send_address = SockAddr();
    recv_address = SockAddr();
    openers_address = SockAddr();
    instance_type = kConnInstanceTypeExplicit;
    state = kConnStateNonExistent;
    expected_packet_rate_usecs = 0;
    // The timers are deadlines on the stack clock, so the present time stands for no time left.
    inactivity_watchdog_timer_usecs = now();
    transmission_trigger_timer_usecs = now();
    production_inhibit_timer_usecs = now();
    consuming_socket = nullptr;
    producing_socket = nullptr;
    encap_session = 0;
    next = prev = nullptr;
    on_list = false;
}

uint64_t CipConn::now()
{
    return g_current_usecs;
}

// Time until aDeadline, negative once it has passed: deadline 5000 at clock 7000 gives -2000. The
// result is clamped to 32 bits, so a deadline 3,600,000,000 microseconds away reads as
// 2,147,483,647.
int32_t CipConn::left(uint64_t aDeadline)
{
    int64_t remaining = int64_t(aDeadline - g_current_usecs);
    if (remaining > INT32_MAX) {
        return INT32_MAX;
    }
    if (remaining < INT32_MIN) {
        return INT32_MIN;
    }
    return int32_t(remaining);
}

// Restarts the id sequence. An id of 0 is replaced, so the upper half of generated connection ids
// is never zero.
EipStatus CipConn::Init(uint16_t unique_connection_id)
{
    s_incarnation_id = uint32_t(unique_connection_id ? unique_connection_id : 0xC0DE) << 16;
    s_connection_counter = 18;
    return CipClass::RegisterOnce<CipConnectionClass>(kCipConnectionClass);
}

// Joins the incarnation with the stepped counter: after Init(0x1234) the first id is 0x12340013,
// as the counter goes from 18 to 19 before use. The counter has 16 bits and wraps, so ids repeat
// after 65536 calls.
uint32_t CipConn::NewConnectionId()
{
    ++s_connection_counter;
    return s_incarnation_id | s_connection_counter;
}

const char* CipConn::ShowState(ConnState aState)
{
    switch (aState) {
    case kConnStateNonExistent: return "NonExistent";
    case kConnStateConfiguring: return "Configuring";
    case kConnStateWaitingForConnectionId: return "WaitingForConnectionID";
    case kConnStateEstablished: return "Established";
    case kConnStateTimedOut: return "TimedOut";
    case kConnStateDeferredDelete: return "DeferredDelete";
    case kConnStateClosing: return "Closing";
    }
    // One buffer serves all calls, so this text holds only until the next unknown state is shown.
    static char unknown[16];
    snprintf(unknown, sizeof unknown, "?=0x%x", unsigned(aState));
    return unknown;
}

const char* CipConn::ShowInstanceType(ConnInstanceType aType)
{
    switch (aType) {
    case kConnInstanceTypeExplicit: return "Explicit";
    case kConnInstanceTypeIoExclusiveOwner: return "IoExclusiveOwner";
    case kConnInstanceTypeIoInputOnly: return "IoInputOnly";
    case kConnInstanceTypeIoListenOnly: return "IoListenOnly";
    }
    return "???";
}

// Records and traces the state, nothing more; sockets and the active list are the business of
// Activate and Close.
void CipConn::SetState(ConnState aState)
{
    state = aState;
    TESSEL_TRACE_INFO("CipConn::%s<%d>(%s)\n", "SetState", instance_id, ShowState(aState));
}

void CipConn::SetInstanceType(ConnInstanceType aType)
{
    instance_type = aType;
    TESSEL_TRACE_INFO("%s<%d>(%s)\n", "SetInstanceType", instance_id, ShowInstanceType(aType));
}

// Rounds up to whole stack ticks: 25000 becomes 30000, 30000 stays, and 0 stays 0. The sum is
// formed in 64 bits so that it cannot wrap; 4294967295 would round to 4294970000 and is stored as
// 4294960000 instead.
void CipConn::SetExpectedPacketRateUSecs(uint32_t aUSecs)
{
    uint64_t rounded = (uint64_t(aUSecs) + kTesselTimerTickInMicroSeconds - 1) / kTesselTimerTickInMicroSeconds *
                       kTesselTimerTickInMicroSeconds;
    // The largest whole tick below 2^32 where rounding up would not fit.
    if (rounded > UINT32_MAX) {
        rounded = uint64_t(UINT32_MAX) / kTesselTimerTickInMicroSeconds * kTesselTimerTickInMicroSeconds;
    }
    expected_packet_rate_usecs = uint32_t(rounded);
    TESSEL_TRACE_INFO("%s( %d ) adjusted=%d\n", "SetExpectedPacketRateUSecs", int(aUSecs),
                      int(expected_packet_rate_usecs));
}

//----- configuring and activating --------------------------------------------

void CipConn::GeneralConfiguration(TargetConnectionData* aConnData, ConnInstanceType aType)
{
    static const char* const fn = "GeneralConfiguration";
    // Takes over the request's connection data unless it is this very object. This has to precede
    // the drawing of new ids, which it would overwrite.
    if (aConnData != this) {
        *this = *aConnData;
    }
    // The consumer chooses the id of a point-to-point connection and the producer that of a
    // multicast one, so the target draws ids for just these two cases. Each is also written to
    // aConnData, which keeps the caller's copy in step.
    if (consuming_ncp.ConnectionType() == kIOConnTypePointToPoint) {
        consuming_connection_id = NewConnectionId();
        TESSEL_TRACE_INFO("%s<%d>: new PointToPoint CID:0x%x\n", fn, instance_id, unsigned(consuming_connection_id));
        aConnData->SetConsumingConnectionId(consuming_connection_id);
    }
    // This id is provisional: if the input already has a multicast producer,
    // openProducingMulticastConnection replaces it with the id of that stream.
    if (producing_ncp.ConnectionType() == kIOConnTypeMulticast) {
        producing_connection_id = NewConnectionId();
        TESSEL_TRACE_INFO("%s<%d>: new Multicast PID:0x%x\n", fn, instance_id, unsigned(producing_connection_id));
        aConnData->SetProducingConnectionId(producing_connection_id);
    }

    eip_level_sequence_count_producing = 0;
    sequence_count_producing = 0;
    eip_level_sequence_count_consuming = 0;
    sequence_count_consuming = 0;
    eip_level_sequence_count_consuming_first = true;
    watchdog_timeout_action = kWatchdogTimeoutActionAutoDelete;

    if (!trigger.IsServer()) {
        SetTransmissionTriggerTimerUSecs(0);
    }
    SetExpectedPacketRateUSecs(consuming_RPI_usecs);
    SetProductionInhibitTimerUSecs(0);
    SetPIT_USecs(0);

    uint64_t rx_timeout = RxTimeoutUSecs();
    if (rx_timeout) {
        // The longer of the two times is armed: a time-out of 400 ms starts out as 10 s, while one
        // of 32 s stays 32 s. A zero time-out arms nothing.
        SetInactivityWatchDogTimerUSecs(rx_timeout > kFirstWatchdogUSecs ? rx_timeout : kFirstWatchdogUSecs);
    }
    else {
        TESSEL_TRACE_INFO("%s<%d>: no inactivity/Watchdog activated; epected_packet_rate is zero\n", fn,
                          instance_id);
    }
    SetInstanceType(aType);
}

// Brings a configured connection into service. On any failure it returns before the connection is
// linked or announced, so the caller only has to give the slot back.
CipStatus CipConn::Activate(Cpf* aCpf)
{
    if (conn_path.config_path >= 0 && conn_path.data_seg.HasAny()) {
        CipStatus configured = handleConfigData();
        if (!configured.Ok()) {
            TESSEL_TRACE_INFO("%s: extended_error != 0\n", "Activate");
            return configured;
        }
    }
    // Ties the connection to the session it was opened through; timeOut needs the handle later to
    // look after that session.
    encap_session = aCpf->SessionHandle();

    CipStatus opened = openCommunicationChannels(aCpf);
    if (!opened.Ok()) {
        return opened;
    }
    // Linked only after the channels are open, so the search for an existing multicast producer
    // during opening cannot come upon this connection itself.
    g_active_conns.Insert(this);
    SetState(kConnStateEstablished);
    NotifyIoConnectionEvent(this, kIoConnectionEventOpened);
    return CipStatus();
}

CipStatus CipConn::handleConfigData()
{
    // The cast yields null both for a missing instance and for one that is no assembly, so one
    // test covers both.
    AssemblyInstance* assembly = dynamic_cast<AssemblyInstance*>(config_instance);
    if (!assembly) {
        return CipStatus::ConnectionFailure(kConnMgrStatusInvalidConfigurationApplicationPath);
    }
    // The data segment's words as little-endian bytes.
    const Words& words = conn_path.data_seg.Data();
    uint8_t bytes[2 * 255];
    size_t count = 0;
    for (CipWord word : words) {
        // The buffer takes 255 words; the loop stops before a further word would run past its end.
        if (count + 2 > sizeof bytes) {
            break;
        }
        // The low byte goes first: the word 0x1234 is stored as 34 12.
        bytes[count++] = uint8_t(word);
        bytes[count++] = uint8_t(word >> 8);
    }

    // Once an active connection uses this configuration assembly, its contents are settled. A
    // newcomer may repeat them byte for byte, in which case nothing is written, but different data
    // or a different length is an ownership conflict.
    if (ConnectionWithSameConfigPointExists(ConfigPath().GetInstanceOrConnPt())) {
        ByteBuf current = assembly->Buffer();
        if (size_t(current.size()) != count || (count && memcmp(current.data(), bytes, count) != 0)) {
            TESSEL_TRACE_INFO("%s: config data mismatch\n", "handleConfigData");
            return CipStatus::ConnectionFailure(kConnMgrStatusOwnershipConflict);
        }
        return CipStatus();
    }
    if (RecvData(assembly, BufReader(bytes, count)) != kEipStatusOk) {
        TESSEL_TRACE_WARN("Configuration data was invalid\n");
        return CipStatus::ConnectionFailure(kConnMgrStatusInvalidConfigurationApplicationPath);
    }
    return CipStatus();
}

// Clears each pointer after the release, so a repeated call does nothing. A connection that merely
// shares another's multicast stream has no producing socket to give back.
void CipConn::releaseSockets()
{
    if (consuming_socket) {
        UdpSocketMgr::ReleaseSocket(consuming_socket);
        consuming_socket = nullptr;
    }
    if (producing_socket) {
        UdpSocketMgr::ReleaseSocket(producing_socket);
        producing_socket = nullptr;
    }
}

CipStatus CipConn::openCommunicationChannels(Cpf* aCpf)
{
    static const char* const fn = "openCommunicationChannels";
    CipStatus status;
    switch (consuming_ncp.ConnectionType()) {
    case kIOConnTypeMulticast:
        status = openMulticastConnection(kUdpConsuming, aCpf);
        if (!status.Ok()) {
            TESSEL_TRACE_ERR("%s: error in O->T Multicast connection\n", fn);
        }
        break;
    case kIOConnTypePointToPoint:
        status = openConsumingPointToPointConnection(aCpf);
        if (!status.Ok()) {
            TESSEL_TRACE_ERR("%s: error in O->T PointToPoint connection\n", fn);
        }
        break;
    // A direction that is neither multicast nor point-to-point needs no socket and counts as
    // opened.
    default:
        break;
    }
    // The producing side is tried only after the consuming side succeeded, so a failure below
    // leaves at most the consuming socket to give back.
    if (!status.Ok()) {
        return status;
    }

    switch (producing_ncp.ConnectionType()) {
    case kIOConnTypeMulticast:
        status = openProducingMulticastConnection(aCpf);
        if (!status.Ok()) {
            TESSEL_TRACE_ERR("%s: error in T->O Multicast connection\n", fn);
        }
        break;
    case kIOConnTypePointToPoint:
        status = openProducingPointToPointConnection(aCpf);
        if (!status.Ok()) {
            TESSEL_TRACE_ERR("%s: error in T->O PointToPoint connection\n", fn);
        }
        break;
    default:
        break;
    }
    if (!status.Ok() && consuming_socket) {
        // The consuming socket is not kept by a connection that did not open.
        UdpSocketMgr::ReleaseSocket(consuming_socket);
        consuming_socket = nullptr;
    }
    return status;
}

CipStatus CipConn::openConsumingPointToPointConnection(Cpf* aCpf)
{
    // Bound to any local address; the null group in the call below means that no multicast group
    // is involved.
    SockAddr local(unsigned(g_my_io_udp_port), INADDR_ANY);
    UdpSocket* socket = UdpSocketMgr::GrabSocket(local, nullptr);
    if (!socket) {
        TESSEL_TRACE_ERR("%s: no UDP socket bound to %s:%d\n", "openConsumingPointToPointConnection",
                         local.AddrStr().c_str(), int(local.Port()));
        return CipStatus::ConnectionFailure(kConnMgrStatusTargetObjectOutOfConnections);
    }
    // The reply names the port only when it differs from the standard one, which the originator
    // assumes otherwise.
    if (g_my_io_udp_port != kEIP_IoUdpPort) {
        aCpf->AddTx(kSockAddr_O_T, SockAddr(unsigned(g_my_io_udp_port), INADDR_ANY).SetFamily(AF_INET));
    }
    consuming_socket = socket;
    // The expected sender is the host at the other end of the TCP connection.
    recv_address = SockAddr(unsigned(g_my_io_udp_port), aCpf->TcpPeerAddr()->Addr());
    return CipStatus();
}

CipStatus CipConn::openProducingPointToPointConnection(Cpf* aCpf)
{
    static const char* const fn = "openProducingPointToPointConnection";
    unsigned port = kEIP_IoUdpPort;
    // The originator may name the port it wants to receive on. Only the port is used from this
    // item; the address data is sent to is that of the TCP peer.
    const SockAddr* saii = aCpf->SaiiRx(kSockAddr_T_O);
    if (saii) {
        port = saii->Port();
        if (port != unsigned(kEIP_IoUdpPort)) {
            TESSEL_TRACE_INFO("%s: client provided non-standard port:%d\n", fn, int(port));
        }
    }
    SockAddr local(unsigned(g_my_io_udp_port), INADDR_ANY);
    UdpSocket* socket = UdpSocketMgr::GrabSocket(local, nullptr);
    if (!socket) {
        TESSEL_TRACE_ERR("%s: no UDP socket bound to %s:%d\n", fn, local.AddrStr().c_str(), int(local.Port()));
        return CipStatus::ConnectionFailure(kConnMgrStatusTargetObjectOutOfConnections);
    }
    producing_socket = socket;
    send_address = SockAddr(port, aCpf->TcpPeerAddr()->Addr());
    return CipStatus();
}

CipStatus CipConn::openProducingMulticastConnection(Cpf* aCpf)
{
    // The first producer of an input opens the stream; later ones join it under its connection id
    // and group address.
    CipConn* existing = GetExistingProducerMulticastConnection(ProducingPath().GetInstanceOrConnPt());
    if (!existing) {
        return openMulticastConnection(kUdpProducing, aCpf);
    }
    // Share the stream of the existing producer.
    producing_connection_id = existing->producing_connection_id;
    // An exclusive owner takes over the socket together with the send deadline, so it becomes the
    // one that transmits and the previous holder falls silent. Any other type stays without a
    // socket and relies on the existing producer.
    if (instance_type == kConnInstanceTypeIoExclusiveOwner) {
        producing_socket = existing->producing_socket;
        existing->producing_socket = nullptr;
        transmission_trigger_timer_usecs = existing->transmission_trigger_timer_usecs;
    }
    else {
        producing_socket = nullptr;
    }
    send_address = existing->send_address;
    // Tells the originator which group the shared stream is sent to.
    aCpf->AddTx(kSockAddr_T_O, SockAddr(send_address).SetFamily(AF_INET));
    return CipStatus();
}

namespace {

/// The originator's T->O socket address item, which names the multicast
/// group an O->T multicast connection is consumed from: present, of
/// AF_INET, a multicast address.
CipStatus checkOriginatorGroup(const SockAddr* aSaii)
{
    static const char* const fn = "openMulticastConnection";
    if (!aSaii) {
        TESSEL_TRACE_ERR("%s: missing required T->O SockAddr Info Item for consuming.\n", fn);
        return CipStatus::ConnectionFailure(kConnMgrStatusParameterErrorInUnconnectedSendService);
    }
    if (aSaii->Family() != AF_INET) {
        TESSEL_TRACE_ERR("%s: originator's T->O SockAddr Info Item has invalid sin_family.\n", fn);
        return CipStatus::ConnectionFailure(kConnMgrStatusParameterErrorInUnconnectedSendService);
    }
    if (!aSaii->IsMulticast()) {
        TESSEL_TRACE_ERR("%s: originator's T->O SockAddr Info Item has invalid multicast address.\n", fn);
        return CipStatus::ConnectionFailure(kConnMgrStatusParameterErrorInUnconnectedSendService);
    }
    return CipStatus();
}

}  // namespace

CipStatus CipConn::openMulticastConnection(UdpDirection aDirection, Cpf* aCpf)
{
    static const char* const fn = "openMulticastConnection";
    SockAddr local(unsigned(g_my_io_udp_port), INADDR_ANY);

    // For production the target chooses the group, namely its own configured starting address.
    // That address is kept in network byte order, hence the conversion, and the originator learns
    // it from the T->O item in the reply.
    if (aDirection == kUdpProducing) {
        SockAddr group(kEIP_IoUdpPort, ntohl(CipTCPIPInterfaceClass::MultiCast(1).starting_multicast_address));
        UdpSocket* socket = UdpSocketMgr::GrabSocket(local, nullptr);
        if (!socket) {
            TESSEL_TRACE_ERR("%s: no UDP socket bound to %s:%d\n", fn, local.AddrStr().c_str(), int(local.Port()));
            return CipStatus::ConnectionFailure(kConnMgrStatusTargetObjectOutOfConnections);
        }
        aCpf->AddTx(kSockAddr_T_O, SockAddr(group).SetFamily(AF_INET));
        producing_socket = socket;
        send_address = group;
        TESSEL_TRACE_INFO("%s: opened OK\n", fn);
        return CipStatus();
    }

    const SockAddr* saii = aCpf->SaiiRx(kSockAddr_T_O);
    CipStatus status = checkOriginatorGroup(saii);
    if (!status.Ok()) {
        return status;
    }
    // Only the address is taken from the originator's item; the port is always the standard one.
    SockAddr group(kEIP_IoUdpPort, saii->Addr());
    SockAddr bound(kEIP_IoUdpPort, INADDR_ANY);
    UdpSocket* socket = UdpSocketMgr::GrabSocket(bound, &group);
    if (!socket) {
        TESSEL_TRACE_ERR("%s: no UDP socket bound to %s:%d\n", fn, bound.AddrStr().c_str(), int(bound.Port()));
        return CipStatus::ConnectionFailure(kConnMgrStatusTargetObjectOutOfConnections);
    }
    consuming_socket = socket;
    // The data arrives through the group, but its sender is still the TCP peer, so that is the
    // address recorded.
    recv_address = SockAddr(kEIP_IoUdpPort, aCpf->TcpPeerAddr()->Addr());
    TESSEL_TRACE_INFO("%s: opened OK\n", fn);
    return CipStatus();
}

//----- production and consumption --------------------------------------------

EipStatus CipConn::SendConnectedData()
{
    // The cast is unchecked: OpenIO admits only assembly instances as the source of a producing
    // direction.
    AssemblyInstance* assembly = static_cast<AssemblyInstance*>(producing_instance);
    // This count steps with each frame, whereas sequence_count_producing below steps only when the
    // application reports new data. That lets a class 1 consumer tell a repetition from fresh
    // data.
    ++eip_level_sequence_count_producing;
    bool class0 = trigger.Class() == kConnTransportClass0;
    bool class1 = trigger.Class() == kConnTransportClass1;
    AddressItem address(class0 ? kCpfIdConnectedAddress : kCpfIdSequencedAddress, producing_connection_id,
                        eip_level_sequence_count_producing);
    if (BeforeAssemblyDataSend(assembly)) {
        ++sequence_count_producing;
    }

    ByteBuf data = assembly->Buffer();
    // Empty data goes out without a header, so that it stays recognisable as a heartbeat.
    bool header = producing_fmt == kRealTimeFmt32BitHeader && data.size() > 0;
    Cpf frame(address, kCpfIdConnectedDataItem);
    BufWriter out(g_message_data_reply_buffer, sizeof g_message_data_reply_buffer);
    // out moves forward as it is written; this copy keeps the beginning, from which the length is
    // measured and the frame sent.
    BufWriter start = out;
    out += size_t(frame.Serialize(out, 0));
    // The empty data item's length field is the last thing written.
    uint16_t length = uint16_t(data.size() + (header ? 4 : 0) + (class1 ? 2 : 0));
    // Patched in low byte first, since the payload is appended by hand. With 8 data bytes, a
    // run/idle header and class 1 the length is 8 + 4 + 2 = 14, stored as 0E 00.
    out.data()[-2] = uint8_t(length);
    out.data()[-1] = uint8_t(length >> 8);
    if (class1) {
        out.put16(sequence_count_producing);
    }
    if (header) {
        out.put32(g_run_idle_state);
    }
    out.append(data.data(), size_t(data.size()));

    int total = int(out.data() - start.data());
    TESSEL_TRACE_INFO("%s[%d]@%u PID:0x%08x len:%-3d dst:%s:%d\n", "SendConnectedData", producing_socket->h(),
                      CurrentUSecs32(), unsigned(producing_connection_id), total, send_address.AddrStr().c_str(),
                      int(send_address.Port()));
    // Needs a producing socket, so a connection that only shares another's multicast stream must
    // not be asked to send.
    return producing_socket->Send(send_address, BufReader(start.data(), size_t(total)));
}

// Peels the payload in wire order: the class 1 sequence count, then the run/idle header, and the
// rest goes to the consuming assembly.
EipStatus CipConn::HandleReceivedIoConnectionData(BufReader aInput)
{
    if (trigger.Class() == kConnTransportClass1) {
        uint16_t count = aInput.get16();
        // The signed 16-bit difference survives the wrap of the counter: 2 after 65535 gives 3 and
        // is taken, 10 after 10 gives 0 and 9 after 10 gives -1, and both are dropped.
        if (int16_t(uint16_t(count - sequence_count_consuming)) <= 0) {
            return kEipStatusOk;  // a repetition
        }
        sequence_count_consuming = count;
    }
    // Tested before the header is read, so a heartbeat leaves the run/idle state as it was.
    if (aInput.size() == 0) {
        return kEipStatusOk;  // a heartbeat
    }
    if (consuming_fmt == kRealTimeFmt32BitHeader) {
        uint32_t header = aInput.get32();
        consuming_header.Set(header);
        // The comparison is with the state shared by all connections, not with this connection's
        // last header. While the hook runs, g_run_idle_state still holds the previous value.
        if (header != g_run_idle_state) {
            RunIdleChanged(header);
        }
        g_run_idle_state = header;
    }
    AssemblyInstance* assembly = dynamic_cast<AssemblyInstance*>(consuming_instance);
    if (!assembly) {
        return kEipStatusError;
    }
    return RecvData(assembly, aInput);
}

EipStatus CipConn::RecvData(AssemblyInstance* aAssembly, BufReader aBuffer)
{
    return aAssembly->StoreIoData(aBuffer, ConsumingNCP().IsFixed(), Mode());
}

//----- time-out and closing --------------------------------------------------

void CipConn::handOverMulticast(bool aWholeStream)
{
    // Expects this connection to hold the producing socket and to be about to end. The stream goes
    // to another connection that produces the same input by multicast, if there is one.
    int input = ProducingPath().GetInstanceOrConnPt();
    CipConn* successor = GetNextNonControlMasterConnection(input);
    if (successor) {
        successor->producing_socket = producing_socket;
        successor->transmission_trigger_timer_usecs = transmission_trigger_timer_usecs;
        // With the destination and both sequence counts the successor carries on where this
        // connection stopped, so consumers see one continuous stream.
        if (aWholeStream) {
            successor->send_address = send_address;
            successor->eip_level_sequence_count_producing = eip_level_sequence_count_producing;
            successor->sequence_count_producing = sequence_count_producing;
        }
        // The socket now belongs to the successor; a pointer left here would make releaseSockets
        // give it back while it is in use.
        producing_socket = nullptr;
    }
    else {
        // Without a successor nobody produces this input by multicast any more, and listeners
        // cannot keep a stream going.
        CloseAllConnectionsForInputWithSameType(input, kConnInstanceTypeIoListenOnly);
    }
}

void CipConn::timeOut()
{
    ++g_stack_counters.connection_timeouts;
    if (IsIOConnection()) {
        NotifyIoConnectionEvent(this, kIoConnectionEventTimedOut);
        if (producing_ncp.ConnectionType() == kIOConnTypeMulticast) {
            int input = ProducingPath().GetInstanceOrConnPt();
            // The end of an exclusive owner takes the input-only and listen-only connections of
            // its input with it. An input-only connection that holds the socket passes the stream
            // on instead, and Close then finds no socket to hand over.
            if (instance_type == kConnInstanceTypeIoExclusiveOwner) {
                CloseAllConnectionsForInputWithSameType(input, kConnInstanceTypeIoInputOnly);
                CloseAllConnectionsForInputWithSameType(input, kConnInstanceTypeIoListenOnly);
            }
            else if (instance_type == kConnInstanceTypeIoInputOnly && producing_socket) {
                handOverMulticast(false);
            }
        }
    }
    // Close zeroes encap_session, so the handle is saved for the session check, which has to run
    // after this connection has left the active list.
    CipUdint session = encap_session;
    Close();
    if (session) {
        CipConnMgrClass::CheckForTimedOutConnectionsAndCloseTCPConnections(session);
    }
}

// Ends the connection and frees its slot. A second call returns at once, so sockets are not
// released twice.
void CipConn::Close()
{
    if (state == kConnStateNonExistent) {
        TESSEL_TRACE_WARN("%s<%d> NO! its an already closed connection\n", "Close", instance_id);
        return;
    }
    TESSEL_TRACE_INFO("%s<%d>\n", "Close", instance_id);
    if (IsIOConnection()) {
        NotifyIoConnectionEvent(this, kIoConnectionEventClosed);
        // Has to come before releaseSockets, which would otherwise give up the socket that the
        // remaining producers need.
        if ((instance_type == kConnInstanceTypeIoExclusiveOwner || instance_type == kConnInstanceTypeIoInputOnly) &&
            producing_ncp.ConnectionType() == kIOConnTypeMulticast && producing_socket) {
            handOverMulticast(true);
        }
    }
    releaseSockets();
    encap_session = 0;
    // A connection that never got through Activate was not linked.
    if (on_list) {
        g_active_conns.Remove(this);
    }
    // Comes last, because a NonExistent slot is free for the next Forward Open.
    SetState(kConnStateNonExistent);
}

//----- the Connection class --------------------------------------------------

CipConnectionClass::CipConnectionClass() : CipClass(kCipConnectionClass, "Connection", 0x42, 1)
{
    // The instances do without these two services; a service object taken out of the class is the
    // caller's to delete.
    delete ServiceRemove(kInstanceLevel, kGetAttributeSingle);
    delete ServiceRemove(kInstanceLevel, kSetAttributeSingle);
}

namespace {

bool isAssemblyInstance(CipInstance* aInstance)
{
    return aInstance && aInstance->Id() != 0 && dynamic_cast<AssemblyInstance*>(aInstance);
}

/// Every role of an I/O connection must name a real assembly instance (not
/// the class object, not an instance of another class).
CipStatus checkAssemblyRoles(const TargetConnectionData* aConnData)
{
    // A null connection type means that the direction is unused, so it needs no instance; likewise
    // a negative config_path below means that the request names no configuration.
    if (!aConnData->ConsumingNCP().IsNull() && !isAssemblyInstance(aConnData->consuming_instance)) {
        return CipStatus::ConnectionFailure(kConnMgrStatusInvalidConsumingApllicationPath);
    }
    if (!aConnData->ProducingNCP().IsNull() && !isAssemblyInstance(aConnData->producing_instance)) {
        return CipStatus::ConnectionFailure(kConnMgrStatusInvalidProducingApplicationPath);
    }
    if (aConnData->conn_path.config_path >= 0 && !isAssemblyInstance(aConnData->config_instance)) {
        return CipStatus::ConnectionFailure(kConnMgrStatusInvalidConfigurationApplicationPath);
    }
    return CipStatus();
}

}  // namespace

// Opens an I/O connection for a resolved Forward Open. The request is checked in full before a
// slot is taken, so a refusal up to that point leaves nothing to undo. On success aConnData
// carries the final connection ids.
CipStatus CipConnectionClass::OpenIO(TargetConnectionData* aConnData, Cpf* aCpf)
{
    CipStatus status = checkAssemblyRoles(aConnData);
    if (status.Ok()) {
        status = aConnData->VerifyForwardOpenParams();
    }
    if (status.Ok()) {
        status = aConnData->CorrectSizes();
    }
    if (!status.Ok()) {
        return status;
    }

    CipConn* conn = nullptr;
    status = GetIoConnectionForConnectionData(aConnData, &conn);
    if (!status.Ok()) {
        // This is the answer when no reserved point fits, which usually calls for a change in the
        // application, so the whole request is traced.
        if (status.Extended() == kConnMgrStatusInconsistentApplicationPathCombo) {
            TESSEL_TRACE_ERR("%s: no reserved IO connection was found for:\n %s.\n All anticipated IO connections "
                             "must be reserved with Configure<*>ConnectionPoint()\n",
                             "OpenIO", aConnData->Format().c_str());
        }
        return status;
    }

    // Must run before Activate, which works on the paths, connection types and ids copied in here.
    // The instance type was set when the slot was chosen and is passed back unchanged.
    conn->GeneralConfiguration(aConnData, conn->InstanceType());
    status = conn->Activate(aCpf);
    if (!status.Ok()) {
        // A slot that did not open is free for the next Forward Open.
        if (conn->State() != kConnStateNonExistent) {
            // Applies to input-only and listen-only slots, which were marked Configuring when
            // allocated; an exclusive owner's search does not change the state.
            conn->SetState(kConnStateNonExistent);
        }
        return status;
    }
    conn->openers_address = *aCpf->TcpPeerAddr();
    // Activate may have exchanged the multicast id for that of a shared stream, so the ids are
    // copied once more.
    aConnData->SetConsumingConnectionId(conn->ConsumingConnectionId());
    aConnData->SetProducingConnectionId(conn->ProducingConnectionId());
    return CipStatus();
}
