// The application hooks that the stack calls (the assemblies themselves are
// in assemblies.cpp).

#include <spdlog/spdlog.h>
#include <stdio.h>

#include "assemblies.h"
#include "image_handover.h"
#include "tessel_hooks.h"

EipStatus ApplicationInitialization()
{
    if (!CreateApplicationAssemblies()) {
        return kEipStatusError;
    }
    // Scanners read the input image through this point: output (heartbeat)
    // 150, input 100, configuration 151.
    ConfigureInputOnlyConnectionPoint(150, 100, 151);
    return kEipStatusOk;
}

void HandleApplication()
{
}

EipStatus AfterAssemblyDataReceived(AssemblyInstance* aInstance, OpMode aMode,
                                    int aBytesReceivedCount)
{
    (void)aInstance;
    (void)aMode;
    (void)aBytesReceivedCount;
    return kEipStatusOk;
}

bool BeforeAssemblyDataSend(AssemblyInstance* aInstance)
{
    // Assembly 100 is read out with the sensor publisher's latest complete
    // image; only this thread writes the buffer the stack reads.
    if (aInstance && aInstance->Id() == 100)
        SensorImageHandover().TakeInto(g_assembly_data064);
    return true;
}

EipStatus ResetDevice()
{
    return kEipStatusOk;
}

EipStatus ResetDeviceToInitialConfiguration(bool aAlsoCommunicationParameters)
{
    (void)aAlsoCommunicationParameters;
    return kEipStatusOk;
}

void NotifyIoConnectionEvent(CipConn* aConn, IoConnectionEvent io_connection_event)
{
    // The assemblies of the connection are looked up; nothing else is done.
    int consuming = aConn->ConsumingPath().GetInstanceOrConnPt();
    int producing = aConn->ProducingPath().GetInstanceOrConnPt();
    (void)consuming;
    (void)producing;
    (void)io_connection_event;
}

void SessionClosedByStack(SessionCloseReason aReason, const char* aLine)
{
    // One record per connection the stack closes on its own: the peer, the
    // session and the reason are in the line.
    (void)aReason;
    spdlog::info("Connection closed by the adapter: {}", aLine);
}

void RunIdleChanged(uint32_t run_idle_value)
{
    (void)run_idle_value;
    puts("RunIdleChanged");
}
