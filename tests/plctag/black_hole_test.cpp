// A gateway address that swallows every packet: the create returns at its
// timeout. Runs in a network namespace of the test's own (root only).
#include <gtest/gtest.h>

#include <stdlib.h>

#include "libplctag.h"
#include "net_namespace.h"
#include "subnet.h"

namespace {

TEST(BlackHole, CreateTimesOutAtItsLimit)
{
    NetNamespace ns;
    std::string why;
    if (!ns.Enter(&why)) {
        GTEST_SKIP() << why;
    }
    // 198.18.0.9 is on tnv0's subnet with a made-up neighbour entry: the
    // SYNs leave and nothing ever comes back.
    ASSERT_EQ(system("ip neigh add 198.18.0.9 lladdr 02:00:00:00:00:09 dev tnv0 nud permanent"), 0);
    const char* attributes =
        "protocol=ab-eip&gateway=198.18.0.9&path=1,0&plc=ControlLogix&elem_size=1&name=Counter";
    for (int timeout : {300, 1000}) {
        long start = NowMSecs();
        int32_t tag = plc_tag_create(attributes, timeout);
        long took = NowMSecs() - start;
        printf("create with a %d ms timeout to a silent address returned after %ld ms\n", timeout, took);
        EXPECT_EQ(tag, PLCTAG_ERR_TIMEOUT) << plc_tag_decode_error(tag);
        EXPECT_GE(took, timeout - 5);
        EXPECT_LT(took, timeout + 500);
    }
    plc_tag_shutdown();
}

}  // namespace

namespace {

TEST(ConnectionCauses, EachHasItsOwnStatus)
{
    NetNamespace ns;
    std::string why;
    if (!ns.Enter(&why)) {
        GTEST_SKIP() << why;
    }
    ASSERT_EQ(system("ip neigh add 198.18.0.9 lladdr 02:00:00:00:00:09 dev tnv0 nud permanent"), 0);
    struct Case {
        const char* what;
        const char* gateway;
        int expected;
    };
    const Case cases[] = {
        {"a malformed gateway attribute", "127.0.0", PLCTAG_ERR_BAD_GATEWAY},
        {"nothing listening: connection refused", "127.0.0.77", PLCTAG_ERR_OPEN},
        {"an address that never answers", "198.18.0.9", PLCTAG_ERR_TIMEOUT},
    };
    for (const Case& c : cases) {
        std::string attributes = std::string("protocol=ab-eip&gateway=") + c.gateway +
                                 "&path=1,0&plc=ControlLogix&elem_size=1&name=Counter";
        EXPECT_EQ(plc_tag_create(attributes.c_str(), 500), c.expected) << c.what;
    }
    plc_tag_shutdown();
}

}  // namespace
