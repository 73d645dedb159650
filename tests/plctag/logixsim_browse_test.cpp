// The simulator seen as a ControlLogix by a client that browses it before
// it reads tags: the Identity object's Get_Attribute_All (directly, through
// route 1,0 and connected), the program name (class 0x64) and the symbol
// list (class 0x6B, Get_Instance_Attribute_List), page after page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logix_sim.h"
#include "raw_eip.h"
#include "sim_client.h"

namespace {

// 0x20 introduces an 8-bit class number and 0x24 an 8-bit instance number, so this path is class
// 1, instance 1.
const Bytes kIdentity = {0x20, 0x01, 0x24, 0x01};
const Bytes kProgramName = {0x20, 0x64, 0x24, 0x01};

/// Symbol class, first instance aFirst (16-bit instance segment).
Bytes SymbolsFrom(uint32_t aFirst)
{
    // 0x25 introduces a 16-bit instance number and is followed by a pad byte, so the last 0x00
    // here is not part of the number. Instance numbers must therefore fit in 16 bits, although
    // aFirst is wider.
    Bytes path = {0x20, 0x6B, 0x25, 0x00};
    Put16(&path, aFirst);
    return path;
}

/// Attribute count and ids: name, type, array dimensions.
const Bytes kNameTypeDims = {3, 0, 1, 0, 2, 0, 8, 0};

struct Identity {
    unsigned vendor = 0, type = 0, code = 0, major = 0, minor = 0, status = 0;
    uint32_t serial = 0;
    std::string name;
};

/// Get_Attribute_All's data: vendor, type, product code, revision, status,
/// serial number, product name (SHORT_STRING); false if cut or longer.
bool ParseIdentity(const Bytes& aData, Identity* aOut)
{
    // The fixed part is 2+2+2+1+1+2+4 bytes plus the name's length byte at offset 14, 15 in all.
    // The first test keeps aData[14] in range for the second. "Logix Tag Simulator" has 19
    // characters, so its data must be exactly 34 bytes. On false, aOut is untouched.
    if (aData.size() < 15 || aData.size() != 15u + aData[14]) {
        return false;
    }
    aOut->vendor = Get16(aData, 0);
    aOut->type = Get16(aData, 2);
    aOut->code = Get16(aData, 4);
    aOut->major = aData[6];
    aOut->minor = aData[7];
    aOut->status = Get16(aData, 8);
    aOut->serial = Get32(aData, 10);
    aOut->name.assign(aData.begin() + 15, aData.end());
    return true;
}

// One symbol as the list reply gives it. The fields have no defaults; ParseSymbols fills them all
// before it stores an entry. Dimensions that a tag does not have are expected as 0.
struct Listed {
    uint32_t instance;
    std::string name;
    unsigned type;
    uint32_t dims[3];
};

/// The entries of a symbol list reply asking for name, type and dimensions;
/// false if the data does not split into whole entries.
bool ParseSymbols(const Bytes& aData, std::vector<Listed>* aOut)
{
    // Entries have no separator, so each one's name length decides where the next begins. Entries
    // read before a cut one stay in aOut even when the result is false.
    size_t at = 0;
    while (at < aData.size()) {
        if (at + 6 > aData.size()) {
            return false;
        }
        Listed l;
        l.instance = Get32(aData, at);
        size_t length = Get16(aData, at + 4);
        at += 6;
        // After the name come 2 bytes of type and 12 of dimensions. The test comes before any of
        // them is read, so a length that runs past the end is rejected. "Counter" takes 6 + 7 + 14
        // = 27 bytes in total.
        if (at + length + 2 + 12 > aData.size()) {
            return false;
        }
        l.name.assign(aData.begin() + long(at), aData.begin() + long(at + length));
        at += length;
        l.type = Get16(aData, at);
        for (int d = 0; d < 3; ++d) {
            l.dims[d] = Get32(aData, at + 2 + 4 * size_t(d));
        }
        at += 14;
        aOut->push_back(l);
    }
    return true;
}

class SimulatorBrowse : public ::testing::Test {
protected:
    // args is also the expected answer: the tests compare the list with it by index, so it may
    // hold only tags, no options, and the first five must keep their order. It comes to 35 tags.
    void SetUp() override
    {
        // Enough tags that a small connection needs several pages.
        args = {"Counter:DINT=5", "Speed:REAL", "Flag:BOOL", "Levels:DINT[10]", "Rates:REAL[4]"};
        for (int i = 0; i < 30; ++i) {
            args.push_back("Station_" + std::to_string(i) + ":DINT");
        }
        std::string why;
        ASSERT_TRUE(sim.Start(args, &why)) << why;
    }

    /// The whole symbol list over aChannel (replies of at most aLimit
    /// bytes); the number of replies it took in *aPages.
    std::vector<Listed> ListSymbols(MrChannel* aChannel, int aLimit, int* aPages)
    {
        std::vector<Listed> all;
        uint32_t next = 0;
        *aPages = 0;
        for (;;) {
            Bytes reply = aChannel->Request(Mr(0x55, SymbolsFrom(next), kNameTypeDims));
            // ASSERT_GE cannot be used in a function that returns a value, so the check is
            // followed by a plain test that leaves the loop before reply[0] and reply[2] are read.
            EXPECT_GE(reply.size(), 4u);
            if (reply.size() < 4) {
                break;
            }
            ++*aPages;
            EXPECT_EQ(reply[0], 0xD5);
            EXPECT_LE(int(reply.size()), aLimit);
            std::vector<Listed> page;
            EXPECT_TRUE(ParseSymbols(ReplyData(reply), &page)) << "page " << *aPages;
            all.insert(all.end(), page.begin(), page.end());
            // Any status but 0x06 ends the list. An empty page would leave next unchanged and ask
            // the same question forever, and the limit of 50 stops a list that never finishes.
            // Both of these exits still carry status 0x06, so the check below fails for them.
            if (reply[2] != 0x06 || page.empty() || *aPages > 50) {
                EXPECT_EQ(reply[2], 0) << "page " << *aPages;
                break;
            }
            // Continuing after the last id works only because ids increase; gaps between them do
            // no harm.
            next = page.back().instance + 1;  // status 0x06: more follow
        }
        return all;
    }

    std::vector<std::string> args;
    LogixSim sim;
};

TEST_F(SimulatorBrowse, IdentityAndProgramNameEveryWay)
{
    RawClient discovery(sim.Port());
    Bytes listed = discovery.Exchange(EncapMessage(0x63, 0, {}));
    // The minimum is the 24-byte encapsulation header, 6 bytes of item count, type and length, and
    // an item of 2 + 16 + 15 + 1 bytes with an empty name. It keeps the range cut out below valid.
    ASSERT_GE(listed.size(), 24u + 6 + 34u);
    // ListIdentity's item: the same attributes from vendor id on.
    Identity from_list;
    // The item's protocol version (2 bytes) and socket address (16) come before the vendor id, and
    // one state byte follows the name. Both ends must be cut off, because ParseIdentity accepts
    // only an exact length.
    ASSERT_TRUE(ParseIdentity(Bytes(listed.begin() + 24 + 6 + 2 + 16, listed.end() - 1), &from_list));

    struct Way {
        const char* what;
        MrChannel::Kind kind;
    };
    for (const Way& way : {Way{"direct", MrChannel::kUnconnected}, Way{"routed", MrChannel::kRouted},
                           Way{"connected", MrChannel::kConnected}}) {
        MrChannel channel(sim.Port(), way.kind, 504, false);
        ASSERT_TRUE(channel.ok()) << way.what;
        Bytes all = channel.Request(Mr(0x01, kIdentity));
        ASSERT_GE(all.size(), 4u) << way.what;
        EXPECT_EQ(all[0], 0x81) << way.what;
        EXPECT_EQ(all[2], 0) << way.what;
        Identity id;
        ASSERT_TRUE(ParseIdentity(ReplyData(all), &id)) << way.what;
        EXPECT_EQ(id.vendor, from_list.vendor) << way.what;
        EXPECT_EQ(id.type, 0x0Eu) << way.what << ": programmable logic controller";
        EXPECT_EQ(id.code, from_list.code) << way.what;
        EXPECT_EQ(id.major, from_list.major) << way.what;
        EXPECT_EQ(id.minor, from_list.minor) << way.what;
        EXPECT_EQ(id.status, from_list.status) << way.what;
        EXPECT_EQ(id.serial, from_list.serial) << way.what;
        EXPECT_EQ(id.name, "Logix Tag Simulator") << way.what;

        // Each attribute on its own is the same bytes.
        Bytes data = ReplyData(all);
        // Attribute a occupies the bytes from at[a - 1] up to at[a]. Attribute 4, the revision, is
        // bytes 6 and 7 together; attribute 7, the name, runs from its length byte at 14 to the
        // end.
        const size_t at[] = {0, 2, 4, 6, 8, 10, 14, data.size()};
        for (uint8_t a = 1; a <= 7; ++a) {
            Bytes single = channel.Request(Mr(0x0E, {0x20, 0x01, 0x24, 0x01, 0x30, a}));
            ASSERT_GE(single.size(), 4u) << way.what;
            EXPECT_EQ(single[2], 0) << way.what << ": attribute " << int(a);
            EXPECT_EQ(ReplyData(single), Bytes(data.begin() + long(at[a - 1]), data.begin() + long(at[a])))
                << way.what << ": attribute " << int(a);
        }

        Bytes name = channel.Request(Mr(0x01, kProgramName));
        ASSERT_GE(name.size(), 6u) << way.what;
        EXPECT_EQ(name[2], 0) << way.what;
        Bytes text = ReplyData(name);
        ASSERT_GE(text.size(), 2u);
        // "LogixSim" gives 10 bytes of data: a length of 8, then 8 characters.
        EXPECT_EQ(Get16(text, 0), text.size() - 2) << way.what << ": a STRING of 16-bit length";
        EXPECT_EQ(std::string(text.begin() + 2, text.end()), "LogixSim") << way.what;
    }
}

TEST_F(SimulatorBrowse, SymbolListComesInPagesThatFit)
{
    struct Way {
        const char* what;
        MrChannel::Kind kind;
        unsigned size;
        bool large;
        int limit;
        int min_pages;
    };
    // A connected limit is 2 below the connection size because the sequence count takes 2 bytes.
    // With all three attributes the 35 entries need 1017 bytes: one reply of 4000 holds them, 504
    // does not. A 98-byte reply has 94 bytes after its 4-byte header, room for at most three
    // entries, so that way needs at least 12 pages.
    const Way ways[] = {
        {"unconnected", MrChannel::kUnconnected, 0, false, 504, 2},
        {"routed", MrChannel::kRouted, 0, false, 504, 2},
        {"connected, 4002 bytes", MrChannel::kConnected, 4002, true, 4000, 1},
        {"connected, 100 bytes", MrChannel::kConnected, 100, false, 98, 10},
    };
    for (const Way& way : ways) {
        MrChannel channel(sim.Port(), way.kind, way.size, way.large);
        ASSERT_TRUE(channel.ok()) << way.what;
        int pages = 0;
        std::vector<Listed> all = ListSymbols(&channel, way.limit, &pages);
        EXPECT_GE(pages, way.min_pages) << way.what;
        ASSERT_EQ(all.size(), args.size()) << way.what;
        for (size_t i = 0; i < all.size(); ++i) {
            // The expected name is the text before the colon: "Levels:DINT[10]" gives "Levels".
            std::string name = args[i].substr(0, args[i].find(':'));
            EXPECT_EQ(all[i].name, name) << way.what;
            if (i > 0) {
                EXPECT_GT(all[i].instance, all[i - 1].instance) << way.what << ": ids increase";
            }
        }
        // Atomic types in the low bits; one array dimension in bits 13-14.
        struct Expect {
            const char* name;
            unsigned type;
            uint32_t dim0;
        };
        const Expect expect[] = {
            {"Counter", 0x00C4, 0}, {"Speed", 0x00CA, 0}, {"Flag", 0x00C1, 0},
            {"Levels", 0x20C4, 10}, {"Rates", 0x20CA, 4},
        };
        // Only the five leading tags are checked for type. 0x20C4 is DINT's 0xC4 with 0x2000
        // added, which is the value 1 in bits 13-14.
        for (size_t i = 0; i < sizeof expect / sizeof expect[0]; ++i) {
            EXPECT_EQ(all[i].name, expect[i].name) << way.what;
            EXPECT_EQ(all[i].type, expect[i].type) << way.what << " " << expect[i].name;
            EXPECT_EQ(all[i].dims[0], expect[i].dim0) << way.what << " " << expect[i].name;
            EXPECT_EQ(all[i].dims[1], 0u) << way.what;
            EXPECT_EQ(all[i].dims[2], 0u) << way.what;
        }
    }

    // Starting after the last instance lists nothing, and says it is done.
    MrChannel channel(sim.Port(), MrChannel::kUnconnected);
    ASSERT_TRUE(channel.ok());
    int pages = 0;
    std::vector<Listed> all = ListSymbols(&channel, 504, &pages);
    // Guards the back() and front() calls that follow.
    ASSERT_FALSE(all.empty());
    Bytes after = channel.Request(Mr(0x55, SymbolsFrom(all.back().instance + 1), kNameTypeDims));
    // Four bytes are the reply header alone, with no entry behind it.
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[2], 0);
    // An 8-bit instance segment starts the list too.
    Bytes first = channel.Request(Mr(0x55, {0x20, 0x6B, 0x24, 0x00}, {1, 0, 1, 0}));
    ASSERT_GE(first.size(), 4u + 4 + 2 + 7);
    // Names alone need 6 bytes plus the name per entry, 527 for all 35 tags. That is just over the
    // 500 that a 504-byte reply leaves after its header, so shorter or fewer tags in SetUp would
    // turn this into status 0.
    EXPECT_EQ(first[2], 0x06);
    EXPECT_EQ(Get32(first, 4), all.front().instance);
    // The name starts at byte 10: 4 of header, 4 of instance and 2 of length.
    EXPECT_EQ(std::string(first.begin() + 10, first.begin() + 17), "Counter");

    // Every attribute served, in the order asked: element size first, then
    // external access, name, type, the two addresses, software control and
    // the dimensions.
    Bytes every = channel.Request(Mr(0x55, SymbolsFrom(all[3].instance),
                                     {8, 0, 7, 0, 10, 0, 1, 0, 2, 0, 3, 0, 5, 0, 6, 0, 8, 0}));
    ASSERT_GE(every.size(), 4u);
    Bytes data = ReplyData(every);
    // The terms follow the order asked: instance, element size, access, name length, "Levels",
    // type, three 4-byte values and the dimensions. They add up to 41, and the dimensions start at
    // 17 + 12 = 29.
    const size_t entry = 4 + 2 + 1 + 2 + 6 + 2 + 4 + 4 + 4 + 12;  // Levels
    ASSERT_GE(data.size(), entry);
    EXPECT_EQ(Get32(data, 0), all[3].instance);
    EXPECT_EQ(Get16(data, 4), 4u) << "element size of a DINT";
    EXPECT_EQ(data[6], 0) << "external access: read/write";
    EXPECT_EQ(Get16(data, 7), 6u);
    EXPECT_EQ(std::string(data.begin() + 9, data.begin() + 15), "Levels");
    EXPECT_EQ(Get16(data, 15), 0x20C4u);
    EXPECT_EQ(Get32(data, 17 + 12), 10u) << "first dimension";
    EXPECT_EQ(Get32(data, entry), all[4].instance) << "the next entry follows";
}

TEST_F(SimulatorBrowse, WhatIsNotServedKeepsItsAnswer)
{
    struct Case {
        const char* what;
        Bytes mr;
        uint8_t general;
        int extended;  // -1: none
    };
    // An extended value of 0 means one extra status word holding 0, while -1 means no such word.
    // Most rows differ from a served request in one detail: "attribute ids cut short" announces
    // two ids but carries one, and "trailing bytes" has one byte too many.
    const Case cases[] = {
        {"Identity instance 2", Mr(0x01, {0x20, 0x01, 0x24, 0x02}), 0x05, 0},
        {"Identity attribute 8", Mr(0x0E, {0x20, 0x01, 0x24, 0x01, 0x30, 0x08}), 0x05, 0},
        {"Set_Attribute_Single of the Identity", Mr(0x10, {0x20, 0x01, 0x24, 0x01, 0x30, 0x01}, {1, 0}), 0x08, -1},
        {"program name, another service", Mr(0x0E, {0x20, 0x64, 0x24, 0x01, 0x30, 0x01}), 0x05, 0},
        {"program name, Get_Attribute_List", Mr(0x03, kProgramName, {1, 0, 1, 0}), 0x08, -1},
        {"symbol class, another service", Mr(0x01, SymbolsFrom(0)), 0x08, -1},
        {"symbol list, unknown attribute", Mr(0x55, SymbolsFrom(0), {1, 0, 0x63, 0}), 0x14, -1},
        {"symbol list, attribute 4 among served ones", Mr(0x55, SymbolsFrom(0), {2, 0, 1, 0, 4, 0}), 0x14, -1},
        {"symbol list, attribute ids cut short", Mr(0x55, SymbolsFrom(0), {2, 0, 1, 0}), 0x13, -1},
        {"symbol list, trailing bytes", Mr(0x55, SymbolsFrom(0), {1, 0, 1, 0, 0}), 0x15, -1},
        {"template class", Mr(0x03, {0x20, 0x6C, 0x25, 0x00, 0x01, 0x00}, {1, 0, 1, 0}), 0x05, 0},
        {"class 0x64 without an instance", Mr(0x01, {0x20, 0x64}), 0x05, 0},
    };
    MrChannel channel(sim.Port(), MrChannel::kRouted);
    ASSERT_TRUE(channel.ok());
    for (const Case& c : cases) {
        Bytes reply = channel.Request(c.mr);
        ASSERT_GE(reply.size(), 4u) << c.what;
        EXPECT_EQ(reply[0], c.mr[0] | 0x80) << c.what;
        EXPECT_EQ(reply[2], c.general) << c.what;
        // Byte 3 of a reply counts the 16-bit extended status words, so 0 or 1 is expected here.
        EXPECT_EQ(reply[3], c.extended < 0 ? 0 : 1) << c.what;
        if (c.extended >= 0 && reply.size() >= 6) {
            EXPECT_EQ(Get16(reply, 4), unsigned(c.extended)) << c.what;
        }
    }
}

TEST_F(SimulatorBrowse, OpensAsABrowsingClientDoes)
{
    // The order of a browsing client's open: the identity through the route,
    // a Large Forward Open, then over the connection the program name and
    // the symbol list; then it reads a tag it has listed.
    RawClient client(sim.Port());
    uint32_t session = client.Register();
    ASSERT_NE(session, 0u);
    Bytes identity = client.Exchange(EncapMessage(0x6F, session, UnconnectedBody(Routed(Mr(0x01, kIdentity), {1, 0}))));
    ASSERT_GE(identity.size(), kUnconnectedReplyAt + 4);
    EXPECT_EQ(identity[kUnconnectedReplyAt + 2], 0);
    uint32_t ot_id = OpenConnection(&client, session, 4002, true, 5);
    ASSERT_NE(ot_id, 0u);
    uint16_t sequence = 0;
    // The sequence number is raised before each use, since a connected request that repeats the
    // last number counts as a duplicate. A short reply becomes an empty one, which the size checks
    // after each call catch.
    auto connected = [&](const Bytes& aMr) {
        Bytes reply = client.Exchange(EncapMessage(0x70, session, ConnectedBody(ot_id, ++sequence, aMr)));
        return reply.size() >= kConnectedReplyAt + 4 ? Bytes(reply.begin() + long(kConnectedReplyAt), reply.end())
                                                     : Bytes();
    };
    Bytes name = connected(Mr(0x01, kProgramName));
    ASSERT_GE(name.size(), 4u);
    EXPECT_EQ(name[2], 0);
    Bytes symbols = connected(Mr(0x55, SymbolsFrom(0), kNameTypeDims));
    ASSERT_GE(symbols.size(), 4u);
    // The full list is 1017 bytes plus a 4-byte header, so no second page is needed.
    EXPECT_EQ(symbols[2], 0) << "all fit 4000 bytes";
    std::vector<Listed> listed;
    ASSERT_TRUE(ParseSymbols(ReplyData(symbols), &listed));
    ASSERT_EQ(listed.size(), args.size());
    Bytes read = connected(Mr(0x4C, Symbol(listed[0].name), {1, 0}));
    // The reply is service 0x4C with the top bit set, status 0, type 0xC4 for DINT, and the 5 from
    // SetUp in little-endian order.
    EXPECT_EQ(read, Bytes({0xCC, 0, 0, 0, 0xC4, 0, 5, 0, 0, 0}));
}

}  // namespace
