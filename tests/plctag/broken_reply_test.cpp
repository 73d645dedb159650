// Replies that are cut short, too long or malformed, from a scripted PLC of
// the test's own: the client reports a failure within the timeout and
// never crashes or hangs.
#include <gtest/gtest.h>

#include <functional>

#include "libplctag.h"
#include "scripted_plc.h"
#include "subnet.h"

namespace {

// Lets plc_tag_create() talk to a ScriptedPlc whose script builds each answer from the request,
// the index of the message and a connection id. Index 0 is the session registration, index 1 the
// Forward Open, and the tag read follows, so a script chooses which step to damage and answers the
// earlier ones properly with SetUpAnswer(). One test checks the status and the time taken, one
// checks that standard output stays empty, and the last sends a correct reply to show that the
// failures come from the damage.
TEST(BrokenReplies, AreFailuresWithinTheTimeout)
{
    struct Case {
        const char* what;
        ScriptedPlc::Script script;
    };
    // Wraps a read answer in a working setup: messages 0 and 1 are answered properly, so the
    // client gets as far as its read. aRead is captured by value because the returned script
    // outlives this call.
    auto atRead = [](std::function<Bytes(const Bytes&, uint32_t)> aRead) {
        return [aRead](const Bytes& aRequest, int aIndex, uint32_t aToId) {
            if (aIndex < 2) {
                return SetUpAnswer(aRequest, aIndex, aToId);
            }
            // 0x70 is the command that carries connected messages, here the read. Other commands
            // get an empty answer, the same one the last case uses to close the connection.
            return Get16(aRequest, 0) == 0x70 ? aRead(aRequest, aToId) : Bytes();
        };
    };
    const Case cases[] = {
        {"register answered with another command",
         [](const Bytes& r, int, uint32_t) { return Encap(r, 0x6F, {1, 0, 0, 0}); }},
        {"register answered with a cut header",
         [](const Bytes& r, int, uint32_t) { return Bytes(r.begin(), r.begin() + 10); }},
        {"Forward Open answered with garbage",
         [](const Bytes& r, int i, uint32_t id) {
             // The registration succeeds and the next message gets the damage: the fourth byte
             // announces nine words of additional status, but a single byte follows.
             return i == 0 ? SetUpAnswer(r, i, id) : Unconnected(r, {0xDB, 0, 0, 9, 1});
         }},
        {"length field beyond any buffer",
         atRead([](const Bytes& r, uint32_t) {
             // Bytes 2 and 3 of the header are the data length, low byte first, so the message
             // claims 65535 bytes while none follow.
             Bytes b = Encap(r, 0x70, {});
             b[2] = 0xFF;
             b[3] = 0xFF;
             return b;
         })},
        {"item count without items", atRead([](const Bytes& r, uint32_t) {
             return Encap(r, 0x70, {0, 0, 0, 0, 0, 0, 2, 0});
         })},
        {"item longer than the message", atRead([](const Bytes& r, uint32_t id) {
             Bytes b = Connected(r, {0xCC, 0, 0, 0, 0xC4, 0, 1, 2, 3, 4}, id);
             // The offset adds up as 24 for the header, 6 up to the item count, 2 for the count, 8
             // for the address item with its connection id, and 2 for the type of the data item:
             // byte 42. The low length byte then says 240, far more than the message holds.
             b[24 + 6 + 2 + 8 + 2] = 0xF0;  // data item length
             return b;
         })},
        {"reply cut inside the status", atRead([](const Bytes& r, uint32_t id) { return Connected(r, {0xCC, 0}, id); })},
        {"DINT with two bytes", atRead([](const Bytes& r, uint32_t id) {
             return Connected(r, {0xCC, 0, 0, 0, 0xC4, 0, 1, 2}, id);
         })},
        {"type without data", atRead([](const Bytes& r, uint32_t id) { return Connected(r, {0xCC, 0, 0, 0, 0xC4, 0}, id); })},
        {"answer to another service", atRead([](const Bytes& r, uint32_t id) {
             return Connected(r, {0xCD, 0, 0, 0, 0xC4, 0, 1, 2, 3, 4}, id);
         })},
        {"additional status beyond the reply", atRead([](const Bytes& r, uint32_t id) {
             // Status 1 with 200 words of additional status announced, where only two bytes
             // remain.
             return Connected(r, {0xCC, 0, 0x01, 200, 1, 0}, id);
         })},
        {"connection closed instead of a reply", atRead([](const Bytes&, uint32_t) { return Bytes(); })},
    };
    for (const Case& c : cases) {
        ScriptedPlc plc(c.script);
        std::string attributes = "protocol=ab-eip&gateway=127.0.0.1:" + std::to_string(plc.Port()) +
                                 "&path=1,0&plc=ControlLogix&elem_size=1&name=Counter";
        long start = NowMSecs();
        int32_t tag = plc_tag_create(attributes.c_str(), 1500);
        long took = NowMSecs() - start;
        // Either status will do, since damage can show as an unusable reply or as a lost
        // connection. A timeout status fails the test.
        EXPECT_TRUE(tag == PLCTAG_ERR_BAD_REPLY || tag == PLCTAG_ERR_BAD_CONNECTION)
            << c.what << ": " << plc_tag_decode_error(tag);
        // The limit is below the 1500 ms given to the create, so a client that merely waits for
        // its timeout does not pass.
        EXPECT_LT(took, 1400) << c.what << ": found out before the timeout";
        // Called while this case's controller still exists; plc is destroyed at the end of the
        // iteration.
        plc_tag_shutdown();
    }
}

TEST(BrokenReplies, PrintNothing)
{
    // The client reports through its statuses: a reply whose items are cut
    // short never reaches the standard output of the program using it (the
    // codecs' overrun report included).
    auto forwardOpenReply = [](std::function<void(Bytes*)> aCut) {
        // Starts from a sound answer and lets aCut change only the one with index 1, so the
        // registration before it stays intact.
        return [aCut](const Bytes& aRequest, int aIndex, uint32_t aToId) {
            Bytes answer = SetUpAnswer(aRequest, aIndex, aToId);
            if (aIndex == 1)
                aCut(&answer);
            return answer;
        };
    };
    const struct {
        const char* what;
        ScriptedPlc::Script script;
    } cases[] = {
        {"data item longer than the message",
         forwardOpenReply([](Bytes* b) { (*b)[24 + 6 + 2 + 4 + 2] = 0xF0; })},
        {"item count beyond the items", forwardOpenReply([](Bytes* b) { (*b)[24 + 6] = 3; })},
        {"second item header cut", forwardOpenReply([](Bytes* b) {
             // Keeps 38 bytes, which ends the message after the second item's type and before its
             // length. The header's length is then set to 38 - 24 = 14, so the outer message is
             // consistent and only the item list is short.
             b->resize(24 + 6 + 2 + 4 + 2);
             (*b)[2] = uint8_t(b->size() - 24);
             (*b)[3] = 0;
         })},
    };
    testing::internal::CaptureStdout();
    for (const auto& c : cases) {
        ScriptedPlc plc(c.script);
        std::string attributes = "protocol=ab-eip&gateway=127.0.0.1:" + std::to_string(plc.Port()) +
                                 "&path=1,0&plc=ControlLogix&elem_size=1&name=Counter";
        int32_t tag = plc_tag_create(attributes.c_str(), 1500);
        EXPECT_LT(tag, 0) << c.what << ": " << plc_tag_decode_error(tag);
        plc_tag_shutdown();
    }
    // Text still in the stdio buffer has to reach the captured stream before it is read back.
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
}

TEST(BrokenReplies, ASoundReplyAfterTheScriptWorks)
{
    // The scripted controller itself is sound: a correct read reply is taken.
    ScriptedPlc plc([](const Bytes& r, int i, uint32_t id) {
        if (i < 2) {
            return SetUpAnswer(r, i, id);
        }
        // The value bytes 2A 00 00 00 are little-endian for 42, the number expected below.
        return Get16(r, 0) == 0x70 ? Connected(r, {0xCC, 0, 0, 0, 0xC4, 0, 0x2A, 0, 0, 0}, id) : Bytes();
    });
    std::string attributes = "protocol=ab-eip&gateway=127.0.0.1:" + std::to_string(plc.Port()) +
                             "&path=1,0&plc=ControlLogix&elem_size=1&name=Counter";
    int32_t tag = plc_tag_create(attributes.c_str(), 1500);
    ASSERT_GT(tag, 0) << plc_tag_decode_error(tag);
    EXPECT_EQ(plc_tag_get_int32(tag, 0), 42);
    plc_tag_shutdown();
}

}  // namespace
