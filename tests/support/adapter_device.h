#ifndef TESTS_SUPPORT_ADAPTER_DEVICE_H_
#define TESTS_SUPPORT_ADAPTER_DEVICE_H_

// The eipadapter program as the device of the tests that talk to it from
// other processes and network namespaces.

#include <stdint.h>

#include <memory>
#include <string>

#include "adapter_process.h"

/// What the tests set for the adapter's identity and interface (none of
/// them the default, so that a peer reading them shows the settings at work).
extern const uint32_t kAdapterSerial;     ///< EIP_SERIAL_NUMBER
extern const char* const kAdapterMac;     ///< EIP_MAC_ADDRESS
extern const char* const kAdapterHost;    ///< EIP_HOST_NAME
extern const char* const kAdapterDomain;  ///< EIP_DOMAIN_NAME

/// Starts the eipadapter program on aIp with aMask and aGateway and the
/// settings above (inside aNs unless it is empty) and waits until it runs;
/// null with a reason if it did not get there. Its sensor publisher finds no
/// database (a port nobody listens on), so assembly 100 stays as the
/// program starts it.
std::unique_ptr<AdapterProcess> StartAdapter(const char* aIp, const char* aMask, const char* aGateway,
                                             const std::string& aNs, std::string* aWhy);

/// Ends the adapter with SIGTERM; its exit code (-1 if it had to be killed).
int StopAdapter(AdapterProcess& aAdapter);

#endif  // TESTS_SUPPORT_ADAPTER_DEVICE_H_
