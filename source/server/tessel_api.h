#ifndef TESSEL_TESSEL_API_H_
#define TESSEL_TESSEL_API_H_

/// What a program calls to run the EtherNet/IP stack, and (app_hooks.h) the
/// hooks the program implements for the stack to call. A program needs no
/// other stack header to start, run and end the stack.

#include <stdint.h>

#include <string>

#include "app_hooks.h"
#include "appcontype.h"
#include "byte_bufs.h"
#include "cipconnection.h"
#include "typedefs.h"

class AssemblyInstance;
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

//------------------------------------------------------ application hooks

// The hooks the program implements for the stack to call, and the values they
// pass, are declared in app_hooks.h (included above).

#endif  // TESSEL_TESSEL_API_H_
