#ifndef TESTS_SUPPORT_STACK_DEVICE_FIXTURE_H_
#define TESTS_SUPPORT_STACK_DEVICE_FIXTURE_H_

// The stack configured like the adapter (identity serial number, interface,
// MAC address, and the application's own assemblies from
// assemblies.cpp) with its listeners on 127.0.0.4,
// run in the test's own thread, and a scanner connection with a registered
// session. The application's other hooks are the fixture's, which record
// what they saw.

#include <gtest/gtest.h>

#include <stdint.h>

#include <memory>

#include "input_image.h"
#include "cip_client.h"
#include "cipconnection.h"
#include "typedefs.h"

extern const char* const kDeviceIp;
extern const uint8_t kDeviceMac[6];

/// What the application hooks saw.
struct HookLog {
    int reset_device = 0;
    int reset_to_initial = 0;
    bool last_also_comm_params = false;
    int before_send = 0;
    int after_received = 0;
    int last_instance = 0;
    OpMode last_mode = kOpModeIdle;
    int last_count = -1;
    EipStatus after_received_result = kEipStatusOk;  ///< what the hook answers
};
extern HookLog g_hooks;

class DeviceStack : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// One service pass of the stack.
    static void PumpOnce();

    std::unique_ptr<CipClient> scanner;
};

#endif  // TESTS_SUPPORT_STACK_DEVICE_FIXTURE_H_
