#ifndef TESSEL_TESSEL_API_H_
#define TESSEL_TESSEL_API_H_

/// What a program calls to run the EtherNet/IP stack, and the hooks the
/// program implements for the stack to call. A program needs no other stack
/// header to start, run and end the stack.

#include <stdint.h>

#include <string>

#include "appcontype.h"
#include "byte_bufs.h"
#include "cipconnection.h"
#include "session_close.h"
#include "typedefs.h"

class AssemblyInstance;
class CipClass;

//------------------------------------------------------ the stack

/// Creates the stack's objects; unique_connection_id seeds the connection ids.
void CipStackInit(uint16_t unique_connection_id);
/// Closes every connection and deletes the objects.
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

//------------------------------------------------------ forwarders

/// The stack tick: one 10 ms step of the connection manager.
void ManageConnections();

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
/// Registers a class; kEipStatusError when its id is taken.
EipStatus RegisterCipClass(CipClass* cip_class);

//------------------------------------------------------ application hooks

/// Creates the application's assembly instances and connection points; called
/// once at start-up, after the network interface has been configured.
EipStatus ApplicationInitialization();

/// Called first thing on every stack tick (10 ms), on the stack's thread.
void HandleApplication();

/// Called after data has been written into an assembly (aMode is
/// kOpModeUnknown for explicit writes); kEipStatusOk accepts the data.
EipStatus AfterAssemblyDataReceived(AssemblyInstance* aInstance, OpMode aMode, int aBytesReceivedCount);

/// Called just before an assembly's data is read out; true when the data
/// has changed since the last call.
bool BeforeAssemblyDataSend(AssemblyInstance* aInstance);

/// Identity Reset type 0: restart the device.
EipStatus ResetDevice();

/// Identity Reset types 1 (also_reset_comm_params true) and 2 (false):
/// back to the initial configuration.
EipStatus ResetDeviceToInitialConfiguration(bool also_reset_comm_params);
/// The run/idle header of consumed data changed.
void RunIdleChanged(uint32_t run_idle_value);

/// An I/O connection was opened, timed out or closed.
void NotifyIoConnectionEvent(CipConn* aConn, IoConnectionEvent io_connection_event);

/// The stack is about to close a TCP connection (and its session) on its
/// own, for aReason; aLine says which and why, in one line without a line
/// end. On the stack's thread.
void SessionClosedByStack(SessionCloseReason aReason, const char* aLine);

#endif  // TESSEL_TESSEL_API_H_
