// The simulator's fault options that mimic other Logix servers: the sender
// context of its replies and the connection id of its connected replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logix_sim.h"
#include "raw_eip.h"
#include "sim_client.h"

namespace {

// Runs the simulator once plain and once with each fault option, and compares the context and
// connection id of its replies with what that option calls for. The steps build on each other: the
// session handle from registration goes into the later messages, and the two ids from the open
// serve the connected read. A second test checks that the help text names the options. ContextOf
// cuts bytes 12 to 19 from a reply, or gives nothing for a short one, which then fails the
// comparison.
Bytes ContextOf(const Bytes& aReply)
{
    return aReply.size() >= 20 ? Bytes(aReply.begin() + 12, aReply.begin() + 20) : Bytes();
}

TEST(SimulatorFaultOptions, SenderContextAndConnectedReplyId)
{
    struct Case {
        const char* option;
        bool zero_context;
        bool ot_id;
    };
    const Case cases[] = {
        {nullptr, false, false},
        {"--zero-context", true, false},
        {"--reply-with-o2t-id", false, true},
    };
    // Not all zero, so that an echoed context can be told from a zeroed one.
    const uint8_t context[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    const Bytes sent(context, context + 8);
    const Bytes zero(8, 0);
    for (const Case& c : cases) {
        std::string what = c.option ? c.option : "no option";
        std::vector<std::string> args = {"Counter:DINT=5"};
        if (c.option) {
            args.push_back(c.option);
        }
        LogixSim sim;
        std::string why;
        ASSERT_TRUE(sim.Start(args, &why)) << why;
        RawClient client(sim.Port());
        ASSERT_TRUE(client.connected());
        const Bytes expected = c.zero_context ? zero : sent;

        Bytes registered = client.Exchange(EncapMessage(0x65, 0, {1, 0, 0, 0}, context));
        ASSERT_GE(registered.size(), 28u) << what;
        uint32_t session = Get32(registered, 4);
        EXPECT_EQ(ContextOf(registered), expected) << what << ": RegisterSession";

        Bytes open = Mr(0x5B, kCm, ForwardOpenData(0xA3, 4002, kMessageRouterConnection, 7, true));
        Bytes opened = client.Exchange(EncapMessage(0x6F, session, UnconnectedBody(open), context));
        ASSERT_GE(opened.size(), 52u) << what;
        // The message-router reply starts at byte 40, so its general status is byte 42 and, after
        // the four-byte reply header, the two connection ids are at 44 and 48.
        ASSERT_EQ(opened[42], 0) << what << ": Large Forward Open";
        EXPECT_EQ(ContextOf(opened), expected) << what << ": Forward Open";
        uint32_t ot_id = Get32(opened, 44);
        uint32_t to_id = Get32(opened, 48);
        EXPECT_EQ(to_id, 0x1234u) << what;

        Bytes read = client.Exchange(EncapMessage(0x6F, session, UnconnectedBody(Mr(0x4C, kCounter, {1, 0})), context));
        ASSERT_GE(read.size(), 50u) << what;
        EXPECT_EQ(read[42], 0) << what;
        EXPECT_EQ(ContextOf(read), expected) << what << ": unconnected read";
        // A handle one above the registered one gets the request refused; the context rule holds
        // for error replies too.
        Bytes bad_session = client.Exchange(EncapMessage(0x6F, session + 1, UnconnectedBody({}), context));
        EXPECT_EQ(ContextOf(bad_session), expected) << what << ": refused SendRRData";

        // Connected messages keep the context, the id follows the option.
        Bytes connected =
            client.Exchange(EncapMessage(0x70, session, ConnectedBody(ot_id, 41, Mr(0x4C, kCounter, {1, 0})), context));
        // Ten bytes are the four of the reply header, two of type and four of the DINT.
        ASSERT_GE(connected.size(), kConnectedReplyAt + 10) << what;
        EXPECT_EQ(ContextOf(connected), sent) << what << ": SendUnitData";
        // A reply normally carries the id the client receives on; with the option it carries the
        // one the client sent to.
        EXPECT_EQ(Get32(connected, kConnectedIdAt), c.ot_id ? ot_id : to_id) << what;
        EXPECT_EQ(Get16(connected, kConnectedSequenceAt), 41u) << what;
        EXPECT_EQ(Bytes(connected.begin() + long(kConnectedReplyAt), connected.end()),
                  Bytes({0xCC, 0, 0, 0, 0xC4, 0, 5, 0, 0, 0}))
            << what;
    }
}

TEST(SimulatorFaultOptions, UsageNamesThem)
{
    for (const char* flag : {"--help", "-h"}) {
        Child child;
        ASSERT_TRUE(child.Start({LOGIXSIM_PATH, flag}));
        // Starts at a value that cannot pass for success.
        int exit_code = -1;
        std::string output = child.WaitOutput(10000, &exit_code);
        EXPECT_EQ(exit_code, 0) << flag;
        for (const char* text : {"usage: logixsim", "--zero-context", "--reply-with-o2t-id", "--delay-ms",
                                 "example:"}) {
            EXPECT_NE(output.find(text), std::string::npos) << flag << " shows " << text;
        }
    }
}

}  // namespace
