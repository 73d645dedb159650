// Application hooks of the stack and its device objects for test and
// benchmark programs that do not watch them (benchmarks/CMakeLists.txt builds
// this file into bench_support): the tick does nothing, every write is
// accepted, data always counts as new, resets and connection events do
// nothing, run/idle changes are ignored. Weak, so that a
// program that defines its own hook replaces the default without a clash.

#include "cipassembly.h"
#include "tessel_api.h"

__attribute__((weak)) void HandleApplication() {}

__attribute__((weak)) EipStatus AfterAssemblyDataReceived(AssemblyInstance*, OpMode, int)
{
    return kEipStatusOk;
}

__attribute__((weak)) bool BeforeAssemblyDataSend(AssemblyInstance*)
{
    return true;
}

__attribute__((weak)) EipStatus ResetDevice()
{
    return kEipStatusOk;
}

__attribute__((weak)) EipStatus ResetDeviceToInitialConfiguration(bool)
{
    return kEipStatusOk;
}

__attribute__((weak)) void NotifyIoConnectionEvent(CipConn*, IoConnectionEvent) {}

__attribute__((weak)) void RunIdleChanged(uint32_t) {}

__attribute__((weak)) void SessionClosedByStack(SessionCloseReason, const char*) {}
