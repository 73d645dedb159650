// eipadapter: the EtherNet/IP adapter of the gateway.

#include <signal.h>
#include <spdlog/spdlog.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "adapter_state.h"
#include "adapter_status.h"
#include "applog.h"
#include "parse_mac.h"
#include "program_info.h"
#include "service_notify.h"
#include "sensor_db.h"
#include "sensor_publisher.h"
#include "session_scan.h"
#include "settings.h"
#include "tessel_api.h"
#include "trace.h"

namespace {

/// How long the end of the program waits for the sensor publisher to finish
/// a cycle it is in; after the first wait its database connection is cut (a
/// server that stopped answering), after the second the program ends
/// without it (a connection still being made cannot be cut).
const std::chrono::seconds kWorkerStopWait{1};
const std::chrono::seconds kWorkerCutWait{2};

/// Stops the sensor publisher and joins it, so that the process never ends
/// (and static objects are never destroyed) while the worker runs. If the
/// worker does not end in time, the process ends without running
/// destructors, with the same exit code.
int stopWorker(std::thread& aWorker, int aExitCode)
{
    StopWorkFunc();
    bool ended = WaitWorkFuncEnd(kWorkerStopWait);
    if (!ended) {
        sensordb::AbortConnections();
        ended = WaitWorkFuncEnd(kWorkerCutWait);
    }
    if (ended) {
        aWorker.join();
        return aExitCode;
    }
    fprintf(stderr, "The sensor publisher did not end; stopping without it\n");
    spdlog::error("The sensor publisher did not end; stopping without it");
    fflush(stdout);
    applog::Flush();
    _exit(aExitCode);
}

const programinfo::Usage kUsage = {
    "eipadapter",
    "The gateway's EtherNet/IP adapter: answers discovery and explicit messages on TCP\n"
    "and UDP port 44818 of EIP_IP_ADDRESS, produces input assembly 100 (the sensor\n"
    "readings, refreshed from the sensor database every EIP_PUBLISH_PERIOD_MS) over\n"
    "I/O connections on UDP port 2222, and runs until SIGINT, SIGHUP or SIGTERM\n"
    "(exit status 0). Exit status 3: the listeners could not be opened.\n",
    programinfo::Scope::kAdapter,
    "EIP_IP_ADDRESS=127.0.0.1 EIP_NETWORK_MASK=255.0.0.0 KESTREL_DB_PASSWORD=... eipadapter",
};

}  // namespace

int main(int argc, char** argv)
{
    // Before any thread starts: the stop signals are taken by the main loop.
    BlockStopSignals();
    if (int code = programinfo::HandleArguments(argc, argv, kUsage); code >= 0)
        return code;
    // Traces and progress lines are collected and written out once per
    // service pass (the network handler flushes standard output).
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);

    int ret = 0;
    std::vector<int> activeSessionsIndexes;
    uint8_t my_mac_address[6];

    puts("CIP INIT");

    AdapterSettings conf;
    std::string error;
    for (const std::string& warning : settings::FileWarnings())
        fprintf(stderr, "Warning: %s\n", warning.c_str());
    if (!LoadAdapterSettings(&conf, &error)) {
        fprintf(stderr, "Bad setting: %s\n", error.c_str());
        return 2;
    }
    g_TESSEL_TRACE_LEVEL = conf.trace_level;
    ConfigureSessionTimeouts(unsigned(conf.register_timeout_ms), unsigned(conf.idle_session_ms));
    if (!applog::Init(conf.log_file, &error))
        fprintf(stderr, "Cannot write the log file: %s; log records go to standard error\n",
                error.c_str());
    for (const std::string& warning : settings::DefaultSecretWarnings()) {
        fprintf(stderr, "Warning: %s\n", warning.c_str());
        spdlog::warn("{}", warning);
    }

    // SIGTERM is what a service manager sends: it ends the program like
    // SIGINT and SIGHUP. In place before the worker starts, so that a signal
    // during start-up ends the program through the same cleanup.
    KeepLeaveStackHandlers();

    // The status page's view of the adapter (it never waits for it); it
    // keeps the warnings and errors logged from here on.
    AdapterStatus status(LoadRuntimeDir());

    puts("Starting work thread...");
    ConfigureWorkFunc(conf.database, std::chrono::milliseconds(conf.publish_period_ms));
    std::thread worker(workFunc);

    uint16_t unique_connection_id = uint16_t(rand());
    CipStackInit(unique_connection_id);

    ConfigureNetworkInterface(conf.ip_address.c_str(), conf.network_mask.c_str(),
                              conf.gateway.c_str());
    ConfigureDomainName(conf.domain_name.c_str());
    ConfigureHostName(conf.host_name.c_str());

    if (!parse_mac(conf.mac_address.c_str(), my_mac_address)) {
        puts("Bad macaddress format. It can use either : or - to separate:\n"
             " e.g. 00:15:C5:BF:D0:87 or 00-15-C5-BF-D0-87");
        return stopWorker(worker, 2);
    }
    ConfigureMacAddress(my_mac_address);
    SetDeviceSerialNumber(conf.serial_number);

    if (ApplicationInitialization() != kEipStatusOk) {
        fprintf(stderr, "Unable to initialize Assembly instances\n");
        ret = 2;
    }
    else if (NetworkHandlerInitialize() != kEipStatusOk) {
        fprintf(stderr, "Unable to initialize NetworkHandlers: %s\n", NetworkHandlerInitError().c_str());
        ret = 3;
    }
    else {
        puts("running...");
        // The listeners are open: a unit of Type=notify counts as started.
        servicenotify::Ready();
        WorkFuncStackReady();

        while (!g_end_stack) {
            // Keep-alives come from the network pass's own loop, so that a
            // pass that blocks makes the service manager restart the adapter.
            servicenotify::Alive();
            NetworkHandlerWait();
            if (TakeStopSignal())
                break;
            const bool adapterMode = runningIndicator == 1;
            ScanSessions(&activeSessionsIndexes, adapterMode);
            if (adapterMode)
                numberOfActiveConnections = int(activeSessionsIndexes.size());
            if (NetworkHandlerProcessOnce() != kEipStatusOk)
                break;
            status.Pass(adapterMode);
        }
        status.Stopped(runningIndicator == 1);
        if (g_end_stack && TESSEL_TRACE_ON(TESSEL_TRACE_LEVEL_STATE))
            puts("got signal");

        puts("\ncleaning up and ending...");
        NetworkHandlerFinish();
    }

    ShutdownCipStack();
    return stopWorker(worker, ret);
}
