#ifndef TESSEL_SERVER_CONNMGR_CIPCONNECTION_H_
#define TESSEL_SERVER_CONNMGR_CIPCONNECTION_H_

/// Connection objects (CipConn): one open CIP connection with its Forward
/// Open parameters and its run-time state; the Connection class object
/// (0x05) whose OpenIO opens I/O connections; production and consumption of
/// I/O datagrams, watchdog time-outs and closing.
///
/// Connection objects are never allocated per Forward Open: I/O ones belong
/// to the reserved connection points (appcontype.h), explicit ones to the
/// pool of explicit connections (explicit_connections.h). Opening configures
/// a reserved object and puts it on the list of active connections.
///
/// Timers are deadlines on the 64-bit stack clock g_current_usecs; a span is
/// computed in 64 bits, so no time-out, however long, fires early. Reading a
/// timer gives the time left, clamped to what a signed 32-bit value holds.

#include <stdint.h>

#include "app_hooks.h"
#include "byte_bufs.h"
#include "cipclass.h"
#include "connection_kind.h"
#include "cipconnectioncheck.h"
#include "ciperror.h"
#include "sockaddr.h"
#include "typedefs.h"

class AssemblyInstance;
class Cpf;
class UdpSocket;

enum ConnState {
    kConnStateNonExistent = 0,
    kConnStateConfiguring = 1,
    kConnStateWaitingForConnectionId = 2,
    kConnStateEstablished = 3,
    kConnStateTimedOut = 4,
    kConnStateDeferredDelete = 5,
    kConnStateClosing = 6,
};

enum WatchdogTimeoutAction {
    kWatchdogTimeoutActionTransitionToTimedOut = 0,
    kWatchdogTimeoutActionAutoDelete = 1,
    kWatchdogTimeoutActionAutoReset = 2,
    kWatchdogTimeoutActionDeferredDelete = 3,
};

enum UdpDirection {
    kUdpConsuming = 0,
    kUdpProducing = 1,
};

/// The 32-bit run/idle header in front of consumed I/O data.
class Header32Bit {
public:
    explicit Header32Bit(uint32_t aBits = 0) : bits(aBits) {}
    OpMode Mode() const { return OpMode(bits & 1); }
    void Set(uint32_t aBits) { bits = aBits; }
    uint32_t Bits() const { return bits; }

    uint32_t bits;
};

class CipConn : public TargetConnectionData {
public:
    CipConn();
    CipConn(const CipConn&) = delete;
    CipConn& operator=(const CipConn&) = delete;

    /// Copies only the TargetConnectionData part.
    CipConn& operator=(const TargetConnectionData& aData)
    {
        TargetConnectionData::operator=(aData);
        return *this;
    }

    /// Registers the Connection class once and sets the high half of every
    /// connection id this device allocates (0xC0DE for 0).
    static EipStatus Init(uint16_t unique_connection_id);
    static uint32_t NewConnectionId();

    /// Configures this object from a resolved Forward Open.
    void GeneralConfiguration(TargetConnectionData* aConnData, ConnInstanceType aType);
    /// Configuration data, UDP channels, then Established on the active list;
    /// a refusal is the Connection Manager's (general status 0x01).
    CipStatus Activate(Cpf* aCpf);
    CipStatus handleConfigData();
    CipStatus openCommunicationChannels(Cpf* aCpf);
    CipStatus openConsumingPointToPointConnection(Cpf* aCpf);
    CipStatus openProducingPointToPointConnection(Cpf* aCpf);
    CipStatus openProducingMulticastConnection(Cpf* aCpf);
    CipStatus openMulticastConnection(UdpDirection aDirection, Cpf* aCpf);

    /// Produces one datagram; kEipStatusError when the send failed.
    EipStatus SendConnectedData();
    /// Consumes the connected data item of an accepted datagram.
    EipStatus HandleReceivedIoConnectionData(BufReader aInput);
    /// Stores data consumed on this connection in aAssembly (header and
    /// sequence count removed): StoreIoData with the connection's consuming
    /// size kind and run/idle mode.
    EipStatus RecvData(AssemblyInstance* aAssembly, BufReader aBuffer);

    void timeOut();
    void Close();

    //----- state -----
    void SetState(ConnState aState);
    ConnState State() const { return state; }
    void SetInstanceType(ConnInstanceType aType);
    ConnInstanceType InstanceType() const { return instance_type; }
    bool IsIOConnection() const { return (instance_type & 1) != 0; }
    void SetSessionHandle(CipUdint aHandle) { encap_session = aHandle; }
    CipUdint SessionHandle() const { return encap_session; }
    UdpSocket* ConsumingUdp() const { return consuming_socket; }
    UdpSocket* ProducingUdp() const { return producing_socket; }
    void SetConsumingUdp(UdpSocket* aSocket) { consuming_socket = aSocket; }
    void SetProducingUdp(UdpSocket* aSocket) { producing_socket = aSocket; }
    uint32_t ExpectedPacketRateUSecs() const { return expected_packet_rate_usecs; }
    /// Rounds up to a whole tick.
    void SetExpectedPacketRateUSecs(uint32_t aUSecs);
    OpMode Mode() const { return consuming_header.Mode(); }
    static const char* ShowState(ConnState aState);
    static const char* ShowInstanceType(ConnInstanceType aType);
    /// Resets the run-time fields (and the TargetConnectionData part when asked).
    void Clear(bool doConnectionDataToo);

    //----- timers -----
    void SetInactivityWatchDogTimerUSecs(uint64_t aUSecs) { inactivity_watchdog_timer_usecs = now() + aUSecs; }
    int32_t InactivityWatchDogTimerUSecs() const { return left(inactivity_watchdog_timer_usecs); }
    void SetTransmissionTriggerTimerUSecs(uint64_t aUSecs) { transmission_trigger_timer_usecs = now() + aUSecs; }
    int32_t TransmissionTriggerTimerUSecs() const { return left(transmission_trigger_timer_usecs); }
    void SetProductionInhibitTimerUSecs(uint64_t aUSecs) { production_inhibit_timer_usecs = now() + aUSecs; }
    int32_t ProductionInhibitTimerUSecs() const { return left(production_inhibit_timer_usecs); }
    /// Moves the next production on from the previous deadline (not from now).
    void BumpTransmissionTriggerTimerUSecs(uint64_t aUSecs) { transmission_trigger_timer_usecs += aUSecs; }
    uint64_t transmissionTriggerTimerUSecs() const { return transmission_trigger_timer_usecs; }
    void setTransmissionTriggerTimerUSecs(uint64_t aDeadline) { transmission_trigger_timer_usecs = aDeadline; }
    uint64_t productionInhibitTimerUSecs() const { return production_inhibit_timer_usecs; }
    /// Expected packet rate times the timeout multiplier, in 64 bits.
    uint64_t RxTimeoutUSecs() const { return uint64_t(expected_packet_rate_usecs) * TimeoutMultiplier(); }
    bool HasInactivityWatchDogTimer() const
    {
        return expected_packet_rate_usecs != 0 && (consuming_instance || trigger.IsServer());
    }

    WatchdogTimeoutAction watchdog_timeout_action;
    uint32_t eip_level_sequence_count_producing;
    uint32_t eip_level_sequence_count_consuming;
    bool eip_level_sequence_count_consuming_first;
    uint16_t sequence_count_producing;
    uint16_t sequence_count_consuming;
    Header32Bit consuming_header;
    SockAddr send_address;
    SockAddr recv_address;
    SockAddr openers_address;
    int instance_id;
    ConnInstanceType instance_type;
    ConnState state;
    uint32_t expected_packet_rate_usecs;
    uint64_t inactivity_watchdog_timer_usecs;
    uint64_t transmission_trigger_timer_usecs;
    uint64_t production_inhibit_timer_usecs;
    UdpSocket* consuming_socket;
    UdpSocket* producing_socket;
    CipUdint encap_session;
    uint64_t opened_usecs = 0;  ///< stack clock when it went on the list of active connections
    CipConn* next;
    CipConn* prev;
    bool on_list;

    static int constructed_count;

private:
    static uint64_t now();
    static int32_t left(uint64_t aDeadline);
    /// Passes the multicast stream this connection produces to the next
    /// connection of the same input (all of it when aWholeStream), or closes
    /// the listen-only connections of that input when there is none.
    void handOverMulticast(bool aWholeStream);
    void releaseSockets();
};

/// The Connection class object, 0x05; no instances of its own.
class CipConnectionClass : public CipClass {
public:
    CipConnectionClass();

    /// Opens an I/O connection for a resolved Forward Open whose target is
    /// an assembly (the Connection Manager's Forward Open calls it).
    static CipStatus OpenIO(TargetConnectionData* aConnData, Cpf* aCpf);
};

#endif  // TESSEL_SERVER_CONNMGR_CIPCONNECTION_H_
