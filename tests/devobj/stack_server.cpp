// The stack configured like the adapter, serving on the address given on the
// command line until SIGINT or SIGTERM: for tests that talk to it from other
// processes or network namespaces (peers written by others, captures).
//
//   devobj_stack_server ADDRESS MASK GATEWAY [TRACE_LEVEL]
//
// Prints "ready" on a line of its own once the listeners are open. Exits
// with 0 after a signal, 3 when the listeners cannot be opened. The
// application hooks are the default ones of tests/support.

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include "app_assemblies.h"
#include "cipcommon.h"
#include "cipidentity.h"
#include "networkhandler.h"
#include "tessel_api.h"
#include "trace.h"

namespace {

volatile sig_atomic_t s_end = 0;

void leave(int)
{
    s_end = 1;
}

const uint8_t kMac[6] = {0x00, 0x15, 0xC5, 0xBF, 0xD0, 0x87};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s ADDRESS MASK GATEWAY [TRACE_LEVEL]\n", argv[0]);
        return 1;
    }
    g_TESSEL_TRACE_LEVEL = argc > 4 ? atoi(argv[4]) : 0;

    FillInputImage();

    CipStackInit(uint16_t(rand()));
    ConfigureNetworkInterface(argv[1], argv[2], argv[3]);
    ConfigureDomainName("plant.example");
    ConfigureHostName("tessel-gw");
    ConfigureMacAddress(kMac);
    SetDeviceSerialNumber(123456789);
    if (!CreateApplicationAssemblies()) {
        fprintf(stderr, "Unable to initialize Assembly instances\n");
        ShutdownCipStack();
        return 2;
    }
    ConfigureInputOnlyConnectionPoint(150, 100, 151);
    if (NetworkHandlerInitialize() != kEipStatusOk) {
        fprintf(stderr, "Unable to initialize NetworkHandlers\n");
        ShutdownCipStack();
        return 3;
    }

    struct sigaction sa = {};
    sa.sa_handler = leave;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    puts("ready");
    fflush(stdout);
    // Nobody reads on after "ready": the hex dumps of received messages go
    // nowhere unless traces were asked for.
    if (g_TESSEL_TRACE_LEVEL == 0 && !freopen("/dev/null", "w", stdout))
        return 1;

    while (!s_end) {
        NetworkHandlerWait();
        if (NetworkHandlerProcessOnce() != kEipStatusOk)
            break;
    }
    NetworkHandlerFinish();
    ShutdownCipStack();
    return 0;
}
