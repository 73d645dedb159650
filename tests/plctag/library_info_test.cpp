// The library's version check and status names.
#include <gtest/gtest.h>

#include "libplctag.h"

#include <cstring>

// The cases fix the rule as seen from a library that acts as 2.1.0: the major number must be
// equal, and minor and patch together must not be above 1.0. So 2.0.9 passes although its patch is
// higher, because patch counts only when the minors are equal, while 2.1.1 fails.
TEST(LibraryVersion, SameMajorAndNotNewerIsAccepted)
{
    struct Case {
        int major, minor, patch;
        int expected;
    };
    const Case cases[] = {
        {2, 1, 0, PLCTAG_STATUS_OK},
        {2, 0, 9, PLCTAG_STATUS_OK},
        {2, 1, 1, PLCTAG_ERR_UNSUPPORTED},
        {2, 9, 0, PLCTAG_ERR_UNSUPPORTED},
        {1, 1, 0, PLCTAG_ERR_UNSUPPORTED},
        {3, 0, 0, PLCTAG_ERR_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plc_tag_check_lib_version(c.major, c.minor, c.patch), c.expected)
            << c.major << "." << c.minor << "." << c.patch;
    }
}

TEST(StatusNames, EveryStatusHasItsOwnNameInOrder)
{
    struct Case {
        int status;
        const char* name;
    };
    // The last three rows lie outside the known range: 2 is just above PENDING, -40 just below
    // BUSY, and -1000 far away.
    const Case cases[] = {
        {1, "PLCTAG_STATUS_PENDING"},   {0, "PLCTAG_STATUS_OK"},
        {-1, "PLCTAG_ERR_ABORT"},       {-6, "PLCTAG_ERR_BAD_GATEWAY"},
        {-7, "PLCTAG_ERR_BAD_PARAM"},   {-8, "PLCTAG_ERR_BAD_REPLY"},
        {-12, "PLCTAG_ERR_DUPLICATE"},  {-18, "PLCTAG_ERR_NOT_ALLOWED"},
        {-19, "PLCTAG_ERR_NOT_FOUND"},  {-24, "PLCTAG_ERR_NO_RESOURCES"},
        {-27, "PLCTAG_ERR_OUT_OF_BOUNDS"}, {-29, "PLCTAG_ERR_REMOTE_ERR"},
        {-32, "PLCTAG_ERR_TIMEOUT"},    {-33, "PLCTAG_ERR_TOO_LARGE"},
        {-34, "PLCTAG_ERR_TOO_SMALL"},  {-35, "PLCTAG_ERR_UNSUPPORTED"},
        {-39, "PLCTAG_ERR_BUSY"},
        {2, "Unknown error."},          {-40, "Unknown error."},
        {-1000, "Unknown error."},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(plc_tag_decode_error(c.status), c.name) << c.status;
    }
    // Every value from OK down to BUSY has a name of its own.
    for (int status = 1; status >= -39; --status) {
        EXPECT_EQ(std::strncmp(plc_tag_decode_error(status), "PLCTAG_", 7), 0) << status;
        // The pair -39 and -40 is left out because -40 has no name. Both results are in use at
        // once, so the names cannot come from one reused buffer.
        if (status > -39) {
            EXPECT_STRNE(plc_tag_decode_error(status), plc_tag_decode_error(status - 1));
        }
    }
}
