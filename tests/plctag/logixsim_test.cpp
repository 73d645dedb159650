// The simulator answered byte by byte: discovery, sessions, direct and
// routed requests, the connection manager's refusals and the tag services'
// type and size checks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "logix_sim.h"
#include "raw_eip.h"
#include "sim_client.h"

namespace {

// Starts a simulator with six tags for each fixture test and talks to it in raw encapsulation
// messages, comparing status codes and payload bytes. Discovery and session handling have tests of
// their own. The large table of requests runs in order over one session, so later rows read what
// earlier ones wrote, and the values left at the end are compared once the simulator has stopped.
// A last test, outside the fixture, covers tags given in a file or as arguments, and arguments
// that must keep the simulator from starting.
class Simulator : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        // A fatal failure here keeps the test body from running. Big is 1200 DINTs, 4800 bytes, so
        // that a read of all of it cannot fit an unconnected reply; the single value given for
        // Bits goes into both elements.
        ASSERT_TRUE(sim.Start({"Counter:DINT=5", "Arr:DINT[3]", "Speed:REAL", "Big:DINT[1200]", "B:BOOL", "Bits:DINT[2]=1"},
                              &why))
            << why;
    }
    LogixSim sim;
};

TEST_F(Simulator, AnswersListIdentityAsAController)
{
    RawClient client(sim.Port());
    ASSERT_TRUE(client.connected());
    // Sent with session 0 and without registering first, as discovery needs no session.
    Bytes reply = client.Exchange(EncapMessage(0x63, 0, {}));
    // The sum is the encapsulation header, item count, item header, protocol version and socket
    // address, then six bytes for vendor, device type and product code.
    ASSERT_GE(reply.size(), 24u + 2 + 4 + 2 + 16 + 6u);
    EXPECT_EQ(Get16(reply, 0), 0x63u);
    EXPECT_EQ(Get16(reply, 24), 1u) << "one item";
    EXPECT_EQ(Get16(reply, 26), 0x0Cu) << "identity item";
    // Offset 50 skips the header, the count with the item's type and length, the version, the
    // socket address and the vendor id.
    EXPECT_EQ(Get16(reply, 24 + 6 + 2 + 16 + 2), 0x0Eu) << "device type: programmable logic controller";
}

TEST_F(Simulator, SessionsAreChecked)
{
    RawClient client(sim.Port());
    // Bytes 8 to 11 of the header hold the encapsulation status. The same client registers
    // properly right after, so this refusal must leave it able to go on.
    EXPECT_EQ(Get32(client.Exchange(EncapMessage(0x65, 0, {2, 0, 0, 0})), 8), 0x69u) << "protocol version 2";
    uint32_t session = client.Register();
    ASSERT_NE(session, 0u);
    Bytes read = UnconnectedBody(Mr(0x4C, kCounter, {1, 0}));
    EXPECT_EQ(Get32(client.Exchange(EncapMessage(0x6F, session + 1, read)), 8), 0x64u) << "unknown session";
    // The same request body with the right handle passes, so the refusal above came from the
    // handle alone.
    EXPECT_EQ(Get32(client.Exchange(EncapMessage(0x6F, session, read)), 8), 0u);
    EXPECT_EQ(Get32(client.Exchange(EncapMessage(0x99, session, {})), 8), 0x01u) << "unknown command";
}

TEST_F(Simulator, RequestsGetTheControllersStatuses)
{
    struct Case {
        const char* what;
        Bytes mr;
        // The service expected in the reply, which is the request's with the top bit set. The read
        // for another slot expects 0xD2, not 0xCC, because the routing request 0x52 itself is
        // answered.
        uint8_t service;
        uint8_t general;
        // Zero is not the same as none: an unknown tag is answered with one extended word whose
        // value is 0.
        int extended;  // -1: none
        // Compared only when the general status is 0 and this is not empty, so an empty list means
        // the payload is not checked.
        Bytes data;
    };
    // Order matters, as rows share the tags. Each element of Bits starts at 1; setting bit 4 of
    // the second gives (1 | 0x10) & 0xFFFFFFFF = 0x11, and clearing bit 0 gives 0x11 & 0xFFFFFFFE
    // = 0x10. The fragment rows leave Arr at 0, 3, 9, which the read after them expects, and the
    // packet's second read counts on the first element still being 0. Service 0x4E appears both as
    // Read-Modify-Write on a tag and as Forward Close on the connection manager; the path tells
    // them apart.
    const Case cases[] = {
        {"direct read", Mr(0x4C, kCounter, {1, 0}), 0xCC, 0, -1, {0xC4, 0, 5, 0, 0, 0}},
        {"routed read", Routed(Mr(0x4C, kCounter, {1, 0}), {1, 0}), 0xCC, 0, -1, {0xC4, 0, 5, 0, 0, 0}},
        {"other slot", Routed(Mr(0x4C, kCounter, {1, 0}), {1, 3}), 0xD2, 0x01, 0x0312, {}},
        {"unknown tag", Mr(0x4C, {0x91, 2, 'N', 'o'}, {1, 0}), 0xCC, 0x04, 0, {}},
        {"index beyond", Mr(0x4C, {0x91, 3, 'A', 'r', 'r', 0, 0x28, 3}, {1, 0}), 0xCC, 0xFF, 0x2105, {}},
        {"count beyond", Mr(0x4C, {0x91, 3, 'A', 'r', 'r', 0, 0x28, 1}, {3, 0}), 0xCC, 0xFF, 0x2105, {}},
        {"read without count", Mr(0x4C, kCounter), 0xCC, 0x13, -1, {}},
        {"write of another type", Mr(0x4D, kCounter, {0xCA, 0, 1, 0, 0, 0, 0x80, 0x3F}), 0xCD, 0xFF, 0x2107, {}},
        {"write short", Mr(0x4D, kCounter, {0xC4, 0, 1, 0, 1, 0}), 0xCD, 0x13, -1, {}},
        {"write long", Mr(0x4D, kCounter, {0xC4, 0, 1, 0, 1, 0, 0, 0, 0, 0}), 0xCD, 0x15, -1, {}},
        {"write", Mr(0x4D, kCounter, {0xC4, 0, 1, 0, 9, 0, 0, 0}), 0xCD, 0, -1, {}},
        {"other service on a tag", Mr(0x10, kCounter), 0x90, 0x08, -1, {}},
        // Odd-length data may carry one pad byte, as libplctag sends it.
        {"padded BOOL write", {0x4D, 0x02, 0x91, 0x01, 0x42, 0x00, 0xC1, 0x00, 0x01, 0x00, 0x01, 0x00}, 0xCD, 0, -1, {}},
        {"padded BOOL read back", Mr(0x4C, kB, {1, 0}), 0xCC, 0, -1, {0xC1, 0, 1}},
        {"BOOL write with two pad bytes", Mr(0x4D, kB, {0xC1, 0, 1, 0, 0, 0, 0}), 0xCD, 0x15, -1, {}},
        {"DINT write with a pad byte", Mr(0x4D, kCounter, {0xC4, 0, 1, 0, 9, 0, 0, 0, 0}), 0xCD, 0x15, -1, {}},
        // Read-Modify-Write: (value | OR) & AND, masks of the integer's size.
        {"bit 4 set", Mr(0x4E, kBits1, {4, 0, 0x10, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), 0xCE, 0, -1, {}},
        {"bit 0 cleared", Mr(0x4E, kBits1, {4, 0, 0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}), 0xCE, 0, -1, {}},
        {"bits after the masks", Mr(0x4C, {0x91, 4, 'B', 'i', 't', 's'}, {2, 0}), 0xCC, 0, -1,
         {0xC4, 0, 1, 0, 0, 0, 0x10, 0, 0, 0}},
        {"BOOL cleared by its mask", Mr(0x4E, kB, {1, 0, 0, 0xFE}), 0xCE, 0, -1, {}},
        {"masks of another size", Mr(0x4E, kCounter, {2, 0, 1, 0, 0xFF, 0xFF}), 0xCE, 0xFF, 0x2107, {}},
        {"masks of a REAL", Mr(0x4E, {0x91, 5, 'S', 'p', 'e', 'e', 'd', 0}, {4, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
         0xCE, 0xFF, 0x2107, {}},
        {"masks cut short", Mr(0x4E, kCounter, {4, 0, 1, 0, 0, 0, 0xFF}), 0xCE, 0x13, -1, {}},
        {"masks too long", Mr(0x4E, kCounter, {4, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0}), 0xCE, 0x15, -1, {}},
        {"masks of an unknown tag", Mr(0x4E, {0x91, 2, 'N', 'o'}, {4, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), 0xCE,
         0x04, 0, {}},
        {"identity vendor", Mr(0x0E, {0x20, 0x01, 0x24, 0x01, 0x30, 0x01}), 0x8E, 0, -1, {0x60, 0xEA}},
        {"other logical path", Mr(0x0E, {0x20, 0x04, 0x24, 0x01, 0x30, 0x03}), 0x8E, 0x05, 0, {}},
        {"Forward Open elsewhere", Mr(0x54, kCm, ForwardOpenData(0xA3, 500, {1, 0, 0x20, 4, 0x24, 100}, 1)), 0xD4,
         0x01, 0x0315, {}},
        {"Forward Open class 1", Mr(0x54, kCm, ForwardOpenData(0x81, 500, {1, 0, 0x20, 2, 0x24, 1}, 2)), 0xD4, 0x01,
         0x0103, {}},
        {"Forward Open of the largest plain size", Mr(0x54, kCm, ForwardOpenData(0xA3, 511, {1, 0, 0x20, 2, 0x24, 1}, 3)), 0xD4, 0, -1,
         {}},
        {"Forward Close of nothing", Mr(0x4E, kCm, {0x0A, 0x0E, 9, 9, 0x60, 0xEA, 1, 0, 0, 0, 0, 0}), 0xCE, 0x01,
         0x0107, {}},
        {"Forward Open cut short", Mr(0x5B, kCm, {0x0A}), 0xDB, 0x13, -1, {}},
        {"fragmented read from byte 4", Mr(0x52, kArr, {3, 0, 4, 0, 0, 0}), 0xD2, 0, -1,
         {0xC4, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"fragmented write of the last element", Mr(0x53, kArr, {0xC4, 0, 3, 0, 8, 0, 0, 0, 9, 0, 0, 0}), 0xD3, 0,
         -1, {}},
        {"element written by the fragment", Mr(0x4C, {0x91, 3, 'A', 'r', 'r', 0, 0x28, 2}, {1, 0}), 0xCC, 0, -1,
         {0xC4, 0, 9, 0, 0, 0}},
        // Fragments hold whole elements at whole-element offsets.
        {"fragment in the middle of an element", Mr(0x53, kArr, {0xC4, 0, 3, 0, 2, 0, 0, 0, 9, 0, 0, 0}), 0xD3,
         0xFF, 0x2104, {}},
        {"fragment of half an element", Mr(0x53, kArr, {0xC4, 0, 3, 0, 4, 0, 0, 0, 9, 0}), 0xD3, 0xFF, 0x2104, {}},
        {"fragment of the middle element", Mr(0x53, kArr, {0xC4, 0, 3, 0, 4, 0, 0, 0, 3, 0, 0, 0}), 0xD3, 0, -1, {}},
        {"elements of the refused fragments untouched", Mr(0x4C, kArr, {3, 0}), 0xCC, 0, -1,
         {0xC4, 0, 0, 0, 0, 0, 3, 0, 0, 0, 9, 0, 0, 0}},
        {"read longer than a reply", Mr(0x4C, kBig, {0xB0, 0x04}), 0xCC, 0x06, -1, {}},
        {"two reads in one packet", Mr(0x0A, {0x20, 0x02, 0x24, 0x01}, Packet({Mr(0x4C, kCounter, {1, 0}),
                                                                              Mr(0x4C, kArr, {1, 0})})),
         0x8A, 0, -1,
         {2, 0, 6, 0, 16, 0, 0xCC, 0, 0, 0, 0xC4, 0, 9, 0, 0, 0, 0xCC, 0, 0, 0, 0xC4, 0, 0, 0, 0, 0}},
        {"a failed request in a packet", Mr(0x0A, {0x20, 0x02, 0x24, 0x01}, Packet({Mr(0x4C, kCounter, {1, 0}),
                                                                                   Mr(0x4C, {0x91, 2, 'N', 'o'}, {1, 0})})),
         0x8A, 0x1E, -1, {}},
    };
    RawClient client(sim.Port());
    uint32_t session = client.Register();
    ASSERT_NE(session, 0u);
    for (const Case& c : cases) {
        Bytes reply = client.Exchange(EncapMessage(0x6F, session, UnconnectedBody(c.mr)));
        // 40 bytes come before the message-router reply, and its own header takes four more, so
        // the indexing below stays in range.
        ASSERT_GE(reply.size(), 44u) << c.what;
        Bytes mr(reply.begin() + 40, reply.end());
        EXPECT_EQ(mr[0], c.service) << c.what;
        EXPECT_EQ(mr[2], c.general) << c.what;
        // This byte counts the extended status words: one when the row expects an extended status,
        // else none.
        EXPECT_EQ(mr[3], c.extended < 0 ? 0 : 1) << c.what;
        if (c.extended >= 0 && mr.size() >= 6) {
            EXPECT_EQ(Get16(mr, 4), unsigned(c.extended)) << c.what;
        }
        if (c.general == 0 && !c.data.empty()) {
            EXPECT_EQ(Bytes(mr.begin() + 4, mr.end()), c.data) << c.what;
        }
    }
    std::map<std::string, std::string> values;
    sim.Stop(&values);
    // Written once by the plain write; the later writes and masks on Counter are refused and must
    // leave the 9 alone.
    EXPECT_EQ(values["Counter"], "9");
    // The padded write made it 1, the refused write changed nothing, and the mask row cleared it
    // with (1 | 0) & 0xFE = 0.
    EXPECT_EQ(values["B"], "0");
    // Only the second element was masked, so the first keeps its starting 1.
    EXPECT_EQ(values["Bits"], "1,16");
}

}  // namespace

namespace {

TEST(SimulatorTags, ComeFromTheCommandLineAndAFile)
{
    TempDir dir;
    std::string file = dir.path() + "/tags.txt";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The text mixes a comment line, leading and trailing spaces, an empty line and a comment
    // behind a tag, none of which may disturb the three tags.
    fputs("# the line's tags\n  Level:REAL=2.5  \n\nRuns:DINT[4]=3   # per shift\nAlarm:BOOL=1\n", f);
    // Closing flushes the text to disk before the simulator opens the file.
    fclose(f);
    LogixSim plc;
    std::string why;
    // Tags from the file and from the arguments are given together, and both must exist
    // afterwards.
    ASSERT_TRUE(plc.Start({"--tags", file, "Extra:DINT=-4"}, &why)) << why;
    std::map<std::string, std::string> values;
    plc.Stop(&values);
    EXPECT_EQ(values["Level"], "2.5");
    // One initial value fills the whole array.
    EXPECT_EQ(values["Runs"], "3,3,3,3");
    EXPECT_EQ(values["Alarm"], "1");
    EXPECT_EQ(values["Extra"], "-4");

    // Tag texts and options that are refused: the simulator does not start.
    const std::vector<std::vector<std::string>> bad = {
        {"Counter"}, {"Counter:LINT"}, {"Counter:DINT[0]"}, {"Counter:DINT[x]"}, {"1x:DINT"},
        {"a.b:DINT"}, {"Counter:DINT=abc"}, {"Counter:DINT", "Counter:REAL"}, {"--tags", dir.path() + "/none"},
        {"Counter:DINT", "--refuse", "Other"}, {"Counter:DINT", "--clamp", "Counter=5:1"},
        {"Counter:DINT", "--delay-ms", "-1"}, {"Counter:DINT", "--frobnicate"},
    };
    // Each set gets a simulator of its own. Several sets begin with a valid tag, so that only what
    // follows it can be the reason for the refusal; Counter given twice fails although each text
    // is valid alone.
    for (const auto& args : bad) {
        LogixSim refused;
        std::string shown;
        // Joins the arguments so that a failure shows which set was accepted.
        for (const std::string& a : args) {
            shown += a + " ";
        }
        EXPECT_FALSE(refused.Start(args, &why)) << shown;
    }
}

}  // namespace
