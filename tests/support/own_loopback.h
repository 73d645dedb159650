#ifndef TESTS_SUPPORT_OWN_LOOPBACK_H_
#define TESTS_SUPPORT_OWN_LOOPBACK_H_

// For suites whose stack listens on a fixed loopback address: run as root,
// the test process gets a network namespace of its own with nothing but its
// loopback interface (brought up), so that its listeners never meet those of
// another run of the suite (another build tree on the same machine). Without
// root, or if the namespace cannot be made, the machine's loopback is shared.
//
// Register it once per test program:
//   ::testing::AddGlobalTestEnvironment(new OwnLoopback);

#include <gtest/gtest.h>

class OwnLoopback : public ::testing::Environment {
public:
    void SetUp() override;
};

#endif  // TESTS_SUPPORT_OWN_LOOPBACK_H_
