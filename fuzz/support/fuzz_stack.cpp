#include "fuzz_stack.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cipcommon.h"
#include "cipidentity.h"
#include "ciptcpipinterface.h"
#include "networkhandler.h"
#include "sampleapplication.h"
#include "tessel_api.h"
#include "trace.h"

namespace fuzz {

namespace {

// The adapter's built-in settings.
const char* const kIpAddress = "10.10.10.253";
const char* const kNetworkMask = "255.255.255.0";
const char* const kGateway = "0.0.0.1";
const char* const kHostName = "kestrel";
const char* const kDomainName = "local";
const uint8_t kMac[6] = {0x00, 0x15, 0xC5, 0xBF, 0xD0, 0x87};
const uint32_t kSerialNumber = 123456789;
const CipUint kInactivityTimeoutSecs = 120;

unsigned s_usecs;

unsigned fuzzClock()
{
    return s_usecs;
}

}  // namespace

void Quiet()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    SetUsecsClock(fuzzClock);
    // FUZZ_TRACE=1 shows the stack's traces, to see the road an input takes.
    if (Tracing())
        return;
    if (!freopen("/dev/null", "w", stdout))
        abort();
    g_TESSEL_TRACE_LEVEL = 0;
}

bool Tracing()
{
    const char* trace = getenv("FUZZ_TRACE");
    return trace && *trace == '1';
}

void AdvanceClock(unsigned aUsecs)
{
    s_usecs += aUsecs;
}

Stack::Stack()
{
    Quiet();
    memset(g_assembly_data064, 0, sizeof g_assembly_data064);
    memset(g_assembly_data096, 0, sizeof g_assembly_data096);
    memset(g_assembly_data097, 0, sizeof g_assembly_data097);
    memset(g_assembly_data09A, 0, sizeof g_assembly_data09A);
    CipTCPIPInterfaceInstance::inactivity_timeout_secs = kInactivityTimeoutSecs;
    g_current_usecs = 0;

    CipStackInit(0x1234);
    // The same input takes the same road every time.
    srand(1);
    ConfigureNetworkInterface(kIpAddress, kNetworkMask, kGateway);
    ConfigureDomainName(kDomainName);
    ConfigureHostName(kHostName);
    ConfigureMacAddress(kMac);
    SetDeviceSerialNumber(kSerialNumber);
    if (ApplicationInitialization() != kEipStatusOk)
        Fail("stack", "the application's assemblies cannot be created");
}

Stack::~Stack()
{
    ShutdownCipStack();
}

void Fail(const char* aTarget, const std::string& aWhat)
{
    fprintf(stderr, "\n%s: PROPERTY BROKEN: %s\n", aTarget, aWhat.c_str());
    fflush(stderr);
    abort();
}

std::string Hex(const uint8_t* aData, size_t aSize)
{
    std::string text;
    char byte[4];
    for (size_t i = 0; i < aSize; ++i) {
        snprintf(byte, sizeof byte, "%02x ", aData[i]);
        text += byte;
    }
    return text;
}

}  // namespace fuzz
