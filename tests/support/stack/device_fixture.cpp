#include "device_fixture.h"

#include <string.h>

#include "cipassembly.h"
#include "cipcommon.h"
#include "cipidentity.h"
#include "ciptcpipinterface.h"
#include "networkhandler.h"
#include "own_loopback.h"
#include "tessel_api.h"
#include "trace.h"

const char* const kDeviceIp = "127.0.0.4";
const uint8_t kDeviceMac[6] = {0x00, 0x15, 0xC5, 0xBF, 0xD0, 0x87};

HookLog g_hooks;

namespace {

/// Run as root, the fixture's listeners on 127.0.0.4 are in a network
/// namespace of the process's own.
::testing::Environment* const s_own_loopback = ::testing::AddGlobalTestEnvironment(new OwnLoopback);

}  // namespace

EipStatus ResetDevice()
{
    ++g_hooks.reset_device;
    return kEipStatusOk;
}

EipStatus ResetDeviceToInitialConfiguration(bool also_reset_comm_params)
{
    ++g_hooks.reset_to_initial;
    g_hooks.last_also_comm_params = also_reset_comm_params;
    return kEipStatusOk;
}

bool BeforeAssemblyDataSend(AssemblyInstance* aInstance)
{
    ++g_hooks.before_send;
    g_hooks.last_instance = aInstance->Id();
    return true;
}

EipStatus AfterAssemblyDataReceived(AssemblyInstance* aInstance, OpMode aMode, int aBytesReceivedCount)
{
    ++g_hooks.after_received;
    g_hooks.last_instance = aInstance->Id();
    g_hooks.last_mode = aMode;
    g_hooks.last_count = aBytesReceivedCount;
    return g_hooks.after_received_result;
}

void DeviceStack::PumpOnce()
{
    NetworkHandlerProcessOnce();
}

void DeviceStack::SetUp()
{
    g_TESSEL_TRACE_LEVEL = 0;
    g_hooks = HookLog();
    FillInputImage();
    memset(g_assembly_data096, 0, sizeof g_assembly_data096);
    memset(g_assembly_data097, 0, sizeof g_assembly_data097);
    memset(g_assembly_data09A, 0, sizeof g_assembly_data09A);
    CipTCPIPInterfaceInstance::hostname.clear();
    CipTCPIPInterfaceInstance::inactivity_timeout_secs = 120;

    CipStackInit(0);
    // A /16 mask: the subnet broadcast listener (127.0.255.255) is this
    // fixture's own; other fixtures use 127.0.0.255.
    ConfigureNetworkInterface(kDeviceIp, "255.255.0.0", "0.0.0.0");
    ConfigureMacAddress(kDeviceMac);
    SetDeviceSerialNumber(123456789);
    ASSERT_TRUE(CreateApplicationAssemblies());
    ASSERT_EQ(NetworkHandlerInitialize(), kEipStatusOk);

    scanner.reset(new CipClient(kDeviceIp, PumpOnce));
    ASSERT_TRUE(scanner->Open());
}

void DeviceStack::TearDown()
{
    scanner.reset();
    ShutdownCipStack();
    NetworkHandlerFinish();
    SetUsecsClock(nullptr);
    g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL;
}
