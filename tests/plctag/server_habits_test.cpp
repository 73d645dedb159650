// Habits of Logix servers written by others, played by a scripted
// controller: all-zero sender contexts, connected replies addressed with
// the client's own connection id, error statuses as other servers give
// them. The client is as tolerant as the habit allows and no more.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>

#include "libplctag.h"
#include "scripted_plc.h"
#include "subnet.h"

namespace {

const uint32_t kOtId = 0x11223344;  // the O->T id SetUpAnswer grants

bool IsConnected(const Bytes& aRequest)
{
    return Get16(aRequest, 0) == 0x70;
}

/// RegisterSession or a Forward Open.
bool IsSetup(const Bytes& aRequest)
{
    return Get16(aRequest, 0) == 0x65 || (Get16(aRequest, 0) == 0x6F && (aRequest[40] == 0x5B || aRequest[40] == 0x54));
}

/// The message-router request of a SendRRData or SendUnitData request; an
/// Unconnected Send is opened to the request it carries.
Bytes MrOf(const Bytes& aRequest)
{
    if (IsConnected(aRequest)) {
        return Bytes(aRequest.begin() + 46, aRequest.end());
    }
    if (aRequest[40] == 0x52) {
        return Bytes(aRequest.begin() + 50, aRequest.begin() + 50 + Get16(aRequest, 48));
    }
    return Bytes(aRequest.begin() + 40, aRequest.end());
}

/// Whether the request path of aMr names aName.
bool Names(const Bytes& aMr, const std::string& aName)
{
    return aMr.size() > 4 + aName.size() && aMr[2] == 0x91 && aMr[3] == aName.size() &&
           memcmp(aMr.data() + 4, aName.data(), aName.size()) == 0;
}

/// The reply aMr travels in, as the request came: connected with
/// address id aConnId, or unconnected.
Bytes Answer(const Bytes& aRequest, const Bytes& aMr, uint32_t aConnId)
{
    return IsConnected(aRequest) ? Connected(aRequest, aMr, aConnId) : Unconnected(aRequest, aMr);
}

/// A controller with one DINT (any name) that it reads and writes; the
/// replies pass through aShape (sender context, address item) first.
ScriptedPlc::Script DintServer(int32_t* aValue, std::function<void(Bytes*, bool aSetup)> aShape,
                               bool aToIdInReplies = true)
{
    return [=](const Bytes& r, int i, uint32_t to_id) {
        Bytes answer;
        if (IsSetup(r)) {
            answer = SetUpAnswer(r, i, to_id);
            aShape(&answer, true);
            return answer;
        }
        Bytes mr = MrOf(r);
        uint32_t id = aToIdInReplies ? to_id : kOtId;
        if (mr[0] == 0x4C) {
            Bytes reply = {0xCC, 0, 0, 0, 0xC4, 0};
            Put32(&reply, uint32_t(*aValue));
            answer = Answer(r, reply, id);
        }
        else if (mr[0] == 0x4D) {
            size_t data = 2 + 2 * mr[1] + 4;
            *aValue = int32_t(Get32(mr, data));
            answer = Answer(r, {0xCD, 0, 0, 0}, id);
        }
        else {
            answer = Answer(r, {uint8_t(mr[0] | 0x80), 0, 0x08, 0}, id);
        }
        aShape(&answer, false);
        return answer;
    };
}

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
    int32_t tag = plc_tag_create(aPlc.Attributes("Counter", aExtra).c_str(), aTimeout);
    if (tag < 0) {
        return tag;
    }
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

const char* const kModes[] = {"", "&use_connected_msg=0"};

TEST(ServerHabits, AllZeroSenderContextsAreMatchedByState)
{
    // Register, Forward Open and every unconnected reply carry a zero
    // sender context, whatever the request had.
    for (const char* mode : kModes) {
        int32_t value = 5;
        ScriptedPlc plc(DintServer(&value, [](Bytes* aAnswer, bool) { SetContext(aAnswer, 0); }));
        EXPECT_EQ(WriteAndReadBack(plc, mode, 1234), PLCTAG_STATUS_OK) << mode;
        EXPECT_EQ(WriteAndReadBack(plc, mode, -9), PLCTAG_STATUS_OK) << mode;
        EXPECT_EQ(value, -9) << mode;
        EXPECT_EQ(plc.Connections(), 1) << mode;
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
            if (aSetup == setup && Get16(*aAnswer, 0) == 0x6F) {
                SetContext(aAnswer, 0x5A);
            }
        }));
        long start = NowMSecs();
        int32_t tag = plc_tag_create(plc.Attributes("Counter", c.mode).c_str(), 500);
        EXPECT_EQ(tag, PLCTAG_ERR_TIMEOUT) << c.what;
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
    const Case cases[] = {
        {"the T->O id", [](Bytes*) {}, PLCTAG_STATUS_OK},
        {"the O->T id",
         [](Bytes* a) {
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
            int32_t value = 5;
            ScriptedPlc::Script good = DintServer(&value, [](Bytes*, bool) {});
            ScriptedPlc plc([&, reply, good](const Bytes& r, int i, uint32_t to_id) {
                if (!IsSetup(r) && Names(MrOf(r), "Bad")) {
                    return Answer(r, reply, to_id);
                }
                return good(r, i, to_id);
            });
            std::string shown = std::string(c.what) + (*mode ? " (unconnected)" : " (connected)");
            EXPECT_EQ(plc_tag_create(plc.Attributes("Bad", mode).c_str(), 2000), c.expected) << shown;
            int32_t tag = plc_tag_create(plc.Attributes("Counter", mode).c_str(), 2000);
            EXPECT_GT(tag, 0) << shown << ": " << plc_tag_decode_error(tag);
            EXPECT_EQ(plc_tag_get_int32(tag, 0), 5) << shown;
            EXPECT_EQ(plc.Connections(), 1) << shown << ": the error ended the session";
            plc_tag_shutdown();
        }
    }
}

}  // namespace
