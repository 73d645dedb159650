#ifndef TESSEL_SERVER_TESSEL_API_H_
#define TESSEL_SERVER_TESSEL_API_H_

/// What a program calls to run the EtherNet/IP stack, and (app_hooks.h) the
/// hooks the program implements for the stack to call. The classes the
/// hooks pass (AssemblyInstance, CipConn) are only named here; the file that
/// implements the hooks includes tessel_hooks.h, which makes them complete.
/// A program includes no other server header (the test programs_layering
/// checks this); codec headers it may include.

#include <stdint.h>

#include <string>

#include "app_hooks.h"
#include "byte_bufs.h"
#include "config.h"
#include "connection_kind.h"
#include "connection_points.h"
#include "sockaddr.h"
#include "stackcounters.h"
#include "typedefs.h"

class CipClass;

//------------------------------------------------------ the stack

/// Starts the CIP stack: creates and registers the classes of the device in
/// their fixed order (each step is skipped when its class exists already).
/// Called once before any network activity; unique_connection_id seeds the
/// generation of connection ids.
void CipStackInit(uint16_t unique_connection_id);
/// Stops the CIP stack: closes the connections and the TCP sessions and
/// deletes every class.
void ShutdownCipStack();

/// Sets how long an accepted TCP connection may take to register a session,
/// and how long a peer must have been silent before a newcomer may take its
/// slot when all are held (milliseconds; both 10000 at start-up).
void ConfigureSessionTimeouts(unsigned register_timeout_ms, unsigned takeover_idle_ms);

//------------------------------------------------------ network handler

/// Opens the four listeners on port 44818 at the configured interface address.
EipStatus NetworkHandlerInitialize();
/// Why the last NetworkHandlerInitialize() failed: the listener, its address
/// and the system's reason, e.g. "TCP listener 10.10.10.253:44818: bind:
/// Cannot assign requested address"; empty after a success.
const std::string& NetworkHandlerInitError();
/// One non-waiting service pass: sockets, stack clock, due ticks.
EipStatus NetworkHandlerProcessOnce();
/// The pause between passes: until a socket is readable, the next tick is
/// due or a signal arrives (see networkhandler.h).
int NetworkHandlerWait();
/// Closes the four listeners.
EipStatus NetworkHandlerFinish();
/// The stack tick (the pass runs it every 10 ms): HandleApplication, the
/// delayed ListIdentity replies, the connections' watchdogs and production.
void ManageConnections();

//------------------------------------------------------ forwarders

/// Network settings of TCP/IP Interface instance 1 (dotted-quad texts).
EipStatus ConfigureNetworkInterface(const char* ip_address, const char* subnet_mask,
                                    const char* gateway_address);

/// Domain name of TCP/IP Interface instance 1.
void ConfigureDomainName(const char* domain_name);
/// Host name of the TCP/IP Interface object.
void ConfigureHostName(const char* host_name);
/// MAC address (6 bytes) of Ethernet Link instance 1.
void ConfigureMacAddress(const uint8_t* mac_address);
/// Serial number of Identity instance 1.
void SetDeviceSerialNumber(uint32_t serial_number);

/// Assembly instance instance_id over the application's buffer data (which
/// must outlive the stack); null when the id exists already.
AssemblyInstance* CreateAssemblyInstance(int instance_id, ByteBuf data);

/// The registered class with that id, or null.
CipClass* GetCipClass(int class_id);
/// Registers a class; kEipStatusError when its id is taken. Its services and
/// attribute functions return the reply's CipStatus (see CipServiceFunction).
EipStatus RegisterCipClass(CipClass* cip_class);

//------------------------------------------------------ what the stack holds

// For a program's status and logs; read on the stack's thread, between two
// service passes.

/// The stack clock: microseconds since start-up.
uint64_t StackUSecs();

/// What the stack has done since it started.
const StackCounters& StackCounts();

/// The number of slots of the session table.
const int kSessionSlots = TESSEL_NUMBER_OF_SUPPORTED_SESSIONS;

/// One slot of the session table.
struct SessionSlotView {
    bool open = false;          ///< holds a TCP connection with a registered session
    unsigned generation = 0;    ///< counts the connections the slot has held
    SockAddr peer;              ///< the peer; still readable after it closed
    uint64_t opened_usecs = 0;  ///< stack clock when its TCP connection was accepted
};
/// Slot aIndex, 0 to kSessionSlots - 1.
SessionSlotView SessionSlot(int aIndex);

/// One connection of the list of active connections.
struct ConnectionView {
    ConnInstanceType kind = kConnInstanceTypeExplicit;
    bool io = false;          ///< an I/O connection, not an explicit one
    int consuming_point = 0;  ///< the assembly its data is consumed into
    int producing_point = 0;  ///< the assembly it produces from
    int config_point = 0;     ///< its configuration assembly
    uint32_t consuming_rpi_usecs = 0;
    uint32_t producing_rpi_usecs = 0;
    SockAddr originator;        ///< the opener
    uint32_t produced = 0;      ///< datagrams produced so far
    uint64_t opened_usecs = 0;  ///< stack clock when it became active
};
/// Calls aVisit (unless null) with each active connection, newest first,
/// and aContext; returns their number.
int VisitConnections(void (*aVisit)(const ConnectionView& aConnection, void* aContext), void* aContext);

//------------------------------------------------------ application hooks

// The hooks the program implements for the stack to call, and the values they
// pass, are declared in app_hooks.h (included above); tessel_hooks.h adds the
// classes they pass.

#endif  // TESSEL_SERVER_TESSEL_API_H_
