/*
 * Runs the adapter program for tests, handing it its settings by name, and ends it with SIGTERM.
 * StartAdapter returns once the program has printed its ready text, so a caller can talk to it at
 * once. The identity constants go to the program and can be compared with what it reports.
 */
#include "adapter_device.h"

#include <signal.h>

#include <map>

const uint32_t kAdapterSerial = 0x0A1B2C3D;
const char* const kAdapterMac = "02:4B:53:54:00:01";
const char* const kAdapterHost = "tessel-gw";
const char* const kAdapterDomain = "plant.example";

std::unique_ptr<AdapterProcess> StartAdapter(const char* aIp, const char* aMask, const char* aGateway,
                                             const std::string& aNs, std::string* aWhy)
{
    auto adapter = std::make_unique<AdapterProcess>(
        std::map<std::string, std::string>{
            {"EIP_IP_ADDRESS", aIp},
            {"EIP_NETWORK_MASK", aMask},
            {"EIP_GATEWAY", aGateway},
            {"EIP_SERIAL_NUMBER", std::to_string(kAdapterSerial)},
            {"EIP_MAC_ADDRESS", kAdapterMac},
            {"EIP_HOST_NAME", kAdapterHost},
            {"EIP_DOMAIN_NAME", kAdapterDomain},
            // No database: a port of loopback that nobody listens on, tried once.
            {"KESTREL_DB_SERVER", "127.0.0.1/1"},
            {"KESTREL_DB_FILE", "/nonexistent/kestrel.fdb"},
            {"EIP_PUBLISH_PERIOD_MS", "600000"},
        },
        aNs);
    if (!adapter->WaitForOutput("running...")) {
        *aWhy = "the adapter did not start on " + std::string(aIp) + ":\n" + adapter->Stdout() +
                adapter->Stderr();
        // Returning null destroys the process object, so its output is copied into aWhy first;
        // aWhy must not be null.
        return nullptr;
    }
    return adapter;
}

// Returns what WaitExit gives; callers expect 0 for a clean end.
int StopAdapter(AdapterProcess& aAdapter)
{
    aAdapter.Signal(SIGTERM);
    return aAdapter.WaitExit(5);
}
