// The device classes in the stack's start-up and shut-down.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "cipassembly.h"
#include "cipclass.h"
#include "cipcommon.h"
#include "cipethernetlink.h"
#include "cipidentity.h"
#include "ciptcpipinterface.h"
#include "tessel_api.h"
#include "trace.h"

namespace {

// The stack's classes are process-wide, so each test ends with a shutdown, even after a failed
// ASSERT. One test has already shut down by then, so ShutdownCipStack must bear two calls in a
// row.
class StackLifecycle : public ::testing::Test {
protected:
    void SetUp() override { g_TESSEL_TRACE_LEVEL = 0; }
    void TearDown() override
    {
        ShutdownCipStack();
        g_TESSEL_TRACE_LEVEL = TESSEL_TRACE_LEVEL;
    }
};

TEST_F(StackLifecycle, StartCreatesEachDeviceClassOnce)
{
    CipStackInit(0);
    ConfigureNetworkInterface("198.18.0.1", "255.255.255.0", "0.0.0.0");
    uint8_t data[4] = {};
    // Added between the two starts: the Assembly count of 1 below shows that the second start
    // neither dropped this instance nor replaced its class.
    ASSERT_NE(CreateAssemblyInstance(100, ByteBuf(data, sizeof data)), nullptr);

    CipStackInit(0);  // a second start keeps what exists
    struct Case {
        int class_id;
        const char* name;
        int instances;
    } cases[] = {
        {kCipIdentityClass, "Identity", 1},
        {kCipMessageRouterClass, "Message Router", 1},
        {kCipAssemblyClass, "Assembly", 1},
        {kCipTcpIpInterfaceClass, "TCP/IP Interface", 1},
        {kCipEthernetLinkClass, "Ethernet Link", 1},
    };
    for (const Case& c : cases) {
        CipClass* clazz = GetCipClass(c.class_id);
        ASSERT_NE(clazz, nullptr) << c.name;
        EXPECT_EQ(clazz->ClassName(), c.name);
        EXPECT_EQ(clazz->InstanceCount(), c.instances) << c.name;
    }
    EXPECT_EQ(CipTCPIPInterfaceClass::IpAddress(1), inet_addr("198.18.0.1")) << "configuration kept";
    CipIdentityClass* second = new CipIdentityClass();
    // Constructing a class does not register it; registration goes by class id and leaves the
    // first Identity class in place.
    EXPECT_EQ(RegisterCipClass(second), kEipStatusError) << "the id is taken";
    EXPECT_EQ(GetCipClass(kCipIdentityClass)->InstanceCount(), 1);
    delete second;  // refused: still the caller's
}

TEST_F(StackLifecycle, InterfaceCanBeConfiguredBeforeTheStackStarts)
{
    ConfigureNetworkInterface("198.18.0.7", "255.255.255.0", "0.0.0.0");
    CipStackInit(0);
    EXPECT_EQ(CipTCPIPInterfaceClass::IpAddress(1), inet_addr("198.18.0.7"));
    // Configuring early already created the interface instance, so the start must adopt it and not
    // add a second.
    EXPECT_EQ(GetCipClass(kCipTcpIpInterfaceClass)->InstanceCount(), 1);

    ShutdownCipStack();
    EXPECT_EQ(GetCipClass(kCipTcpIpInterfaceClass), nullptr);
    EXPECT_EQ(CipTCPIPInterfaceClass::s_tcp, nullptr) << "no pointer to a deleted class";
    // The address can still be asked for with the class gone, and reads as 0.
    EXPECT_EQ(CipTCPIPInterfaceClass::IpAddress(1), 0u) << "a new start begins unconfigured";
}

}  // namespace
