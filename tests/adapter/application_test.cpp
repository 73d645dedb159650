/*
 * Checks that the application's start-up creates its assemblies and that it reports an error when
 * an instance number is already taken. Each test gets a freshly initialised stack that is shut
 * down afterwards, so an instance made in one does not carry over.
 */
#include <gtest/gtest.h>

#include "cipassembly.h"
#include "cipclass.h"
#include "cipcommon.h"
#include "assemblies.h"
#include "tessel_api.h"
#include "trace.h"

namespace {

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_TESSEL_TRACE_LEVEL = 0;
        CipStackInit(1);
    }
    void TearDown() override { ShutdownCipStack(); }
};

TEST_F(ApplicationTest, CreatesTheSixAssembliesOnTheApplicationBuffers)
{
    ASSERT_EQ(ApplicationInitialization(), kEipStatusOk);
    CipClass* assemblies = GetCipClass(kCipAssemblyClass);
    ASSERT_NE(assemblies, nullptr);
    // The count catches a surplus assembly, the loop a wrongly numbered one.
    EXPECT_EQ(assemblies->InstanceCount(), 6);
    for (int id : {100, 150, 151, 152, 153, 154})
        EXPECT_NE(assemblies->Instance(id), nullptr) << id;
}

TEST_F(ApplicationTest, AnAssemblyThatCannotBeCreatedFailsTheStartUp)
{
    ASSERT_NE(CreateAssemblyInstance(151, ByteBuf()), nullptr);  // 151 is taken before the application runs
    EXPECT_EQ(ApplicationInitialization(), kEipStatusError);
}

}  // namespace
