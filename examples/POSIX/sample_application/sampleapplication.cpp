// The application hooks that the stack calls, and the assembly set-up.

#include "sampleapplication.h"

#include <stdio.h>

#include "cipassembly.h"
#include "image_handover.h"
#include "tessel_api.h"

uint8_t g_assembly_data064[480];
uint8_t g_assembly_data096[4];
uint8_t g_assembly_data097[4];
uint8_t g_assembly_data09A[4];

EipStatus ApplicationInitialization()
{
    // All six are attempted; any that cannot be created fails the start-up.
    bool ok = true;
    ok &= CreateAssemblyInstance(100, ByteBuf(g_assembly_data064, sizeof g_assembly_data064)) != nullptr;
    ok &= CreateAssemblyInstance(150, ByteBuf(g_assembly_data096, sizeof g_assembly_data096)) != nullptr;
    ok &= CreateAssemblyInstance(151, ByteBuf(g_assembly_data097, sizeof g_assembly_data097)) != nullptr;
    ok &= CreateAssemblyInstance(152, ByteBuf(g_assembly_data096, sizeof g_assembly_data096)) != nullptr;
    ok &= CreateAssemblyInstance(153, ByteBuf()) != nullptr;
    ok &= CreateAssemblyInstance(154, ByteBuf(g_assembly_data09A, sizeof g_assembly_data09A)) != nullptr;
    if (!ok) {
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

void RunIdleChanged(uint32_t run_idle_value)
{
    (void)run_idle_value;
    puts("RunIdleChanged");
}
