// The CIP status value: its two parts and the name it gives itself.

#include <gtest/gtest.h>

#include <string>

#include "ciperror.h"

namespace {

// Builds status values through the constructors and the two factories, then compares the success
// flag, both numeric parts and the name with one table row each. Equality is checked separately,
// since two values can share a general status and still differ.
TEST(CipStatusValue, NamesComeFromOneTable)
{
    struct Case {
        CipStatus status;
        bool ok;
        unsigned general;
        unsigned extended;
        std::string name;
    };
    const Case cases[] = {
        {CipStatus(), true, 0x00, 0x0000, "success"},
        {CipStatus(kCipErrorPathDestinationUnknown), false, 0x05, 0x0000, "path destination unknown"},
        {CipStatus(kCipErrorAttributeNotSetable), false, 0x0E, 0x0000, "attribute not settable"},
        {CipStatus::ConnectionFailure(kConnMgrStatusPortNotAvailable), false, 0x01, 0x0311, "port not available"},
        {CipStatus::ConnectionFailure(kConnMgrStatusInvalidProducingApplicationPath), false, 0x01, 0x012B,
         "invalid producing app_path"},
        // A refusal without an extended status names its general status.
        {CipStatus::ConnectionFailure(kConnMgrStatusSuccess), false, 0x01, 0x0000, "connection failure"},
        {CipStatus(CipError(0x77)), false, 0x77, 0x0000, "?"},
        {CipStatus::ConnectionFailure(ConnMgrStatus(0x0300)), false, 0x01, 0x0300, "?"},
        {CipStatus::NoReply(), false, 0xFF, 0x0000, "no reply"},
    };
    // Each check carries the row's name, so a failure tells which row it came from.
    for (const Case& c : cases) {
        EXPECT_EQ(c.status.Ok(), c.ok) << c.name;
        // The expected name doubles as the no-reply flag: a row named "no reply" must be one for
        // which IsNoReply() is true, and no other row may use that name.
        EXPECT_EQ(c.status.IsNoReply(), c.name == "no reply") << c.name;
        EXPECT_EQ(unsigned(c.status.General()), c.general) << c.name;
        EXPECT_EQ(unsigned(c.status.Extended()), c.extended) << c.name;
        EXPECT_EQ(c.status.Name(), c.name);
    }
    EXPECT_EQ(CipStatus::ConnectionFailure(kConnMgrStatusPortNotAvailable),
              CipStatus(kCipErrorConnectionFailure, kConnMgrStatusPortNotAvailable));
    // Both sides have general status 0x01, so the extended word alone makes them differ.
    EXPECT_NE(CipStatus::ConnectionFailure(kConnMgrStatusPortNotAvailable),
              CipStatus::ConnectionFailure(kConnMgrStatusLinkAddressNotValid));
    // No reply is not the general error it carries.
    EXPECT_NE(CipStatus::NoReply(), CipStatus(kCipErrorGeneralError));
    // Shows that the inequality above does not come from a value that is unequal even to itself.
    EXPECT_EQ(CipStatus::NoReply(), CipStatus::NoReply());
}

}  // namespace
