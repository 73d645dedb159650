// Habits of Logix servers written by others, played by a scripted
// controller: all-zero sender contexts, connected replies addressed with
// the client's own connection id, error statuses as other servers give
// them. The client is as tolerant as the habit allows and no more.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>

#include "libplctag.h"
#include "scripted_plc.h"
#include "sim_fixture.h"
#include "subnet.h"

namespace {

// Overwrites the eight sender context bytes of the encapsulation header, which follow command (2),
// length (2), session (4) and status (4), so they start at offset 12. The message must hold at
// least 20 bytes; nothing here checks that.
void SetContext(Bytes* aMessage, uint8_t aByte)
{
    for (int i = 12; i < 20; ++i) {
        (*aMessage)[i] = aByte;
    }
}

/// Creates the DINT, writes aWrite and reads it back through a new
/// handle; the status of the first step that failed.
int WriteAndReadBack(ScriptedPlc& aPlc, const std::string& aExtra, int32_t aWrite, int aTimeout = 2000)
{
    // Creation returns a negative status in place of a handle when it fails, so that value is
    // passed on and there is nothing to destroy. The timeout applies to each step separately, so a
    // run can take up to three times aTimeout.
    int32_t tag = plc_tag_create(aPlc.Attributes("Counter", aExtra).c_str(), aTimeout);
    if (tag < 0) {
        return tag;
    }
    // Changes only the handle's local buffer; the write sends it. The later read refills the
    // buffer from the controller, so the comparison tests what the controller returned.
    int status = plc_tag_set_int32(tag, 0, aWrite);
    if (status == PLCTAG_STATUS_OK) {
        status = plc_tag_write(tag, aTimeout);
    }
    if (status == PLCTAG_STATUS_OK) {
        status = plc_tag_read(tag, aTimeout);
    }
    if (status == PLCTAG_STATUS_OK && plc_tag_get_int32(tag, 0) != aWrite) {
        status = PLCTAG_ERR_NO_MATCH;
    }
    plc_tag_destroy(tag);
    return status;
}

// Appended directly to the attribute string, hence the leading ampersand. The empty entry leaves
// the default, which is connected messaging.
const char* const kModes[] = {"", "&use_connected_msg=0"};

TEST(ServerHabits, AllZeroSenderContextsAreMatchedByState)
{
    // Register, Forward Open and every unconnected reply carry a zero
    // sender context, whatever the request had.
    for (const char* mode : kModes) {
        int32_t value = 5;
        // The shape ignores its setup flag, so session registration, Forward Open and tag replies
        // all lose their context.
        ScriptedPlc plc(DintServer(&value, [](Bytes* aAnswer, bool) { SetContext(aAnswer, 0); }));
        EXPECT_EQ(WriteAndReadBack(plc, mode, 1234), PLCTAG_STATUS_OK) << mode;
        EXPECT_EQ(WriteAndReadBack(plc, mode, -9), PLCTAG_STATUS_OK) << mode;
        EXPECT_EQ(value, -9) << mode;
        // Two handles were created one after the other, so a count of 1 shows that the second
        // reused the first one's session.
        EXPECT_EQ(plc.Connections(), 1) << mode;
        // Drops the client's session while the controller is still alive, so the next mode starts
        // from a new connection.
        plc_tag_shutdown();
    }
}

TEST(ServerHabits, AnEchoedContextThatDiffersIsStillNotTheReply)
{
    struct Case {
        const char* what;
        const char* mode;
        bool setup;  // the Forward Open's reply, else the tag's
    };
    const Case cases[] = {
        {"Forward Open", "", true},
        {"unconnected read", "&use_connected_msg=0", false},
    };
    for (const Case& c : cases) {
        int32_t value = 5;
        bool setup = c.setup;
        ScriptedPlc plc(DintServer(&value, [setup](Bytes* aAnswer, bool aSetup) {
            // The command test spares the RegisterSession reply (0x65), which also counts as
            // setup. The session is therefore established and the failure falls on the Forward
            // Open itself. The filler 0x5A is nonzero because a zero context would be tolerated.
            if (aSetup == setup && Get16(*aAnswer, 0) == 0x6F) {
                SetContext(aAnswer, 0x5A);
            }
        }));
        long start = NowMSecs();
        int32_t tag = plc_tag_create(plc.Attributes("Counter", c.mode).c_str(), 500);
        EXPECT_EQ(tag, PLCTAG_ERR_TIMEOUT) << c.what;
        // The mismatched reply must be dropped and the 500 ms timeout must still end the call; the
        // bound leaves room for a slow machine.
        EXPECT_LT(NowMSecs() - start, 1500) << c.what;
        plc_tag_shutdown();
    }
}

TEST(ServerHabits, ConnectedRepliesMatchBySessionSequenceAndEitherConnectionId)
{
    struct Case {
        const char* what;
        std::function<void(Bytes*)> shape;  // the reply to the tag's requests
        int expected;
    };
    // Offsets in a connected reply: session handle at 4, address item's connection id at 36,
    // sequence count at 44. The XORs change one low byte, so session 7 becomes 6 while the rest of
    // the message stays valid.
    const Case cases[] = {
        {"the T->O id", [](Bytes*) {}, PLCTAG_STATUS_OK},
        {"the O->T id",
         [](Bytes* a) {
             // Ids travel low byte first: 0x11223344 is stored as 44 33 22 11.
             for (int i = 0; i < 4; ++i) {
                 (*a)[36 + i] = uint8_t(kOtId >> (8 * i));
             }
         },
         PLCTAG_STATUS_OK},
        {"another connection's id", [](Bytes* a) { (*a)[36] ^= 0x55; }, PLCTAG_ERR_TIMEOUT},
        {"another session's handle", [](Bytes* a) { (*a)[4] ^= 0x01; }, PLCTAG_ERR_TIMEOUT},
        {"another sequence count", [](Bytes* a) { (*a)[44] ^= 0x01; }, PLCTAG_ERR_TIMEOUT},
    };
    for (const Case& c : cases) {
        int32_t value = 5;
        auto shape = c.shape;
        ScriptedPlc plc(DintServer(&value, [shape](Bytes* aAnswer, bool aSetup) {
            // Setup replies stay intact so that the connection opens and only the matching of tag
            // replies is tested.
            if (!aSetup) {
                shape(aAnswer);
            }
        }));
        EXPECT_EQ(WriteAndReadBack(plc, "", 77, 600), c.expected) << c.what;
        plc_tag_shutdown();
    }
}

TEST(ServerHabits, ErrorStatusesBecomeLibraryStatusesAndKeepTheSession)
{
    struct Case {
        const char* what;
        Bytes reply;  // to a read of the tag "Bad"
        int expected;
    };
    // A reply holds the service with its top bit set, a zero, the general status, the number of
    // extended status words and those words, low byte first. {0xCC, 0, 0xFF, 1, 0x05, 0x21} is
    // thus status 0xFF with extended status 0x2105; for 0xFF the extended word decides the result.
    const Case cases[] = {
        {"path segment error", {0xCC, 0, 0x04, 0}, PLCTAG_ERR_NOT_FOUND},
        {"path destination unknown", {0xCC, 0, 0x05, 0}, PLCTAG_ERR_NOT_FOUND},
        {"path destination unknown, with an extended status", {0xCC, 0, 0x05, 1, 0x00, 0x00}, PLCTAG_ERR_NOT_FOUND},
        {"beyond the end of the tag", {0xCC, 0, 0xFF, 1, 0x05, 0x21}, PLCTAG_ERR_OUT_OF_BOUNDS},
        {"another type", {0xCC, 0, 0xFF, 1, 0x07, 0x21}, PLCTAG_ERR_BAD_PARAM},
        {"general error of its own", {0xCC, 0, 0xFF, 1, 0x99, 0x21}, PLCTAG_ERR_REMOTE_ERR},
        {"refused by the gateway along the route", {0xD2, 0, 0x01, 1, 0x04, 0x02, 0x01, 0x00},
         PLCTAG_ERR_TIMEOUT},
        {"service not supported", {0xCC, 0, 0x08, 0}, PLCTAG_ERR_UNSUPPORTED},
    };
    for (const char* mode : kModes) {
        for (const Case& c : cases) {
            if (c.reply[0] == 0xD2 && !*mode) {
                continue;  // only an unconnected request travels through Unconnected Send
            }
            Bytes reply = c.reply;
            // Declared before the controller, whose thread uses it through a pointer until the
            // controller's destructor joins that thread.
            int32_t value = 5;
            ScriptedPlc::Script good = DintServer(&value, [](Bytes*, bool) {});
            ScriptedPlc plc([&, reply, good](const Bytes& r, int i, uint32_t to_id) {
                // IsSetup must come first: MrOf looks at byte 40, which a 28-byte RegisterSession
                // request does not have.
                if (!IsSetup(r) && Names(MrOf(r), "Bad")) {
                    return Answer(r, reply, to_id);
                }
                return good(r, i, to_id);
            });
            std::string shown = std::string(c.what) + (*mode ? " (unconnected)" : " (connected)");
            EXPECT_EQ(plc_tag_create(plc.Attributes("Bad", mode).c_str(), 2000), c.expected) << shown;
            // A good tag on the same gateway, created after the refusal, shows that the session
            // still serves requests.
            int32_t tag = plc_tag_create(plc.Attributes("Counter", mode).c_str(), 2000);
            EXPECT_GT(tag, 0) << shown << ": " << plc_tag_decode_error(tag);
            EXPECT_EQ(plc_tag_get_int32(tag, 0), 5) << shown;
            EXPECT_EQ(plc.Connections(), 1) << shown << ": the error ended the session";
            plc_tag_shutdown();
        }
    }
}

}  // namespace

namespace {

class SimulatedHabits : public SimTest {};

TEST_F(SimulatedHabits, TheSimulatorsMimicryIsServedInBothModes)
{
    struct Case {
        const char* option;
        const char* mode;
    };
    const Case cases[] = {
        {"--zero-context", ""},
        {"--zero-context", "&use_connected_msg=0"},
        {"--reply-with-o2t-id", ""},
        {"--reply-with-o2t-id", "&use_connected_msg=0"},
    };
    for (const Case& c : cases) {
        std::string shown = std::string(c.option) + " " + c.mode;
        // Each case gets its own simulator, so the counts checked below belong to that case alone.
        StartSim({c.option});
        int32_t tag = Create("Counter", 1, c.mode);
        ASSERT_GT(tag, 0) << shown << ": " << plc_tag_decode_error(tag);
        EXPECT_EQ(plc_tag_get_int32(tag, 0), 5) << shown;
        EXPECT_EQ(plc_tag_set_int32(tag, 0, 31), PLCTAG_STATUS_OK) << shown;
        EXPECT_EQ(plc_tag_write(tag, 2000), PLCTAG_STATUS_OK) << shown;
        EXPECT_EQ(plc_tag_read(tag, 2000), PLCTAG_STATUS_OK) << shown;
        EXPECT_EQ(plc_tag_get_int32(tag, 0), 31) << shown;
        plc_tag_destroy(tag);
        plc_tag_shutdown();
        std::map<std::string, std::string> values;
        // Stopping yields the final tag values and the counters, so these checks come last. The
        // value 31 here proves that the write reached the simulator and not just the client's
        // buffer.
        SimCounts counts = sim.Stop(&values);
        EXPECT_EQ(values["Counter"], "31") << shown;
        EXPECT_EQ(counts.tcp_connections, 1) << shown;
        // Only the default mode opens a connection; with use_connected_msg=0 the client must not
        // send a Forward Open.
        EXPECT_EQ(counts.forward_opens, *c.mode ? 0 : 1) << shown;
    }
}

}  // namespace
