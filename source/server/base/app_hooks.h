#ifndef TESSEL_SERVER_BASE_APP_HOOKS_H_
#define TESSEL_SERVER_BASE_APP_HOOKS_H_

/// The hooks through which the stack calls up into the program: the program
/// implements them (test programs may take weak defaults), every layer of the
/// stack may call them. With them the values they pass. A program sees them
/// through tessel_api.h.

#include <stdint.h>

#include "typedefs.h"

class AssemblyInstance;
class CipConn;

/// Run/idle state of consumed I/O data as passed to the application.
enum OpMode {
    kOpModeIdle = 0,
    kOpModeRun = 1,
    kOpModeUnknown = 2,  ///< data that did not come with a run/idle header
};

enum IoConnectionEvent {
    kIoConnectionEventOpened = 0,
    kIoConnectionEventTimedOut = 1,
    kIoConnectionEventClosed = 2,
};

/// Why the stack closes a TCP connection on its own (SessionMgr::CloseForReason,
/// reported to the program by the hook SessionClosedByStack).
enum class SessionCloseReason {
    kNeverRegistered,  ///< no RegisterSession within the register time-out
    kInactive,         ///< nothing received for the inactivity timeout (attribute 13)
    kTakenOver,        ///< silent, owning no connection: its slot went to a newcomer
};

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

#endif  // TESSEL_SERVER_BASE_APP_HOOKS_H_
