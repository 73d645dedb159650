// EPATH segments as the codec reads and writes them: application paths
// (logical and symbolic), port segments, the port segment group with its
// key and production inhibit time, simple data segments.
#include <gtest/gtest.h>

#include <string.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cipepath.h"
#include "strprint.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks EPATH encoding and decoding byte for byte: application paths first, then port segments,
// the port segment group and data segments. Several tests reuse one object for successive reads,
// which also shows that a read drops what the object held before. The helpers write() and reader()
// join the tests to the codec: write() serialises into a local buffer, compares the length with
// SerializedCount() for the same flags and returns just the bytes written. Exceptions pass through
// write(), so the tests of encoding limits can catch them.
Bytes write(const Serializeable& aObject, int aCtl = 0)
{
    uint8_t buf[300];
    int n = aObject.Serialize(BufWriter(buf, sizeof buf), aCtl);
    EXPECT_EQ(n, aObject.SerializedCount(aCtl));
    return Bytes(buf, buf + n);
}

// Works from the vector's pointer and size. A braced list given as the argument lives until the
// end of the full expression, so such a reader is to be used within the call it is passed to, not
// stored.
BufReader reader(const Bytes& aBytes)
{
    return BufReader(aBytes.data(), aBytes.size());
}

//----- writing application paths ---------------------------------------------

struct WriteCase {
    const char* name;
    CipAppPath path;
    // Flags for both Serialize() and SerializedCount(), combined with |; 0 gives the padded form
    // with nothing omitted.
    int ctl;
    Bytes wire;
};

// Gives each row a fresh, empty path, so that only the fields named in its chain of setters are
// present.
CipAppPath path() { return CipAppPath(); }

TEST(CipAppPathWrite, LogicalForms)
{
    // The value picks the width: 100 fits one byte (0x24 0x64), 300 is 0x012C and takes 0x25 with
    // the low byte first, 70000 is 0x00011170 and takes 0x26 with four bytes. The padded form puts
    // a zero between the segment byte and a 16- or 32-bit value; the packed form leaves it out.
    const WriteCase cases[] = {
        {"8-bit", path().SetClass(4).SetInstance(100), 0, {0x20, 0x04, 0x24, 0x64}},
        {"16-bit padded", path().SetClass(4).SetInstance(300), 0, {0x20, 0x04, 0x25, 0x00, 0x2C, 0x01}},
        {"32-bit padded", path().SetClass(4).SetInstance(70000), 0,
         {0x20, 0x04, 0x26, 0x00, 0x70, 0x11, 0x01, 0x00}},
        {"16-bit packed", path().SetClass(4).SetInstance(300), CTL_PACKED_EPATH, {0x20, 0x04, 0x25, 0x2C, 0x01}},
        {"32-bit packed", path().SetClass(4).SetInstance(70000), CTL_PACKED_EPATH,
         {0x20, 0x04, 0x26, 0x70, 0x11, 0x01, 0x00}},
        {"class 16-bit", path().SetClass(0x300).SetInstance(1).SetAttribute(2), 0,
         {0x21, 0x00, 0x00, 0x03, 0x24, 0x01, 0x30, 0x02}},
        {"attribute", path().SetClass(1).SetInstance(1).SetAttribute(7), 0, {0x20, 0x01, 0x24, 0x01, 0x30, 0x07}},
        // Non-assembly with a connection point: instance, connection point, no attribute.
        {"conn pt wins over attribute", path().SetClass(2).SetInstance(1).SetConnPoint(5).SetAttribute(3), 0,
         {0x20, 0x02, 0x24, 0x01, 0x2C, 0x05}},
        {"omit conn pt not honoured outside assemblies",
         path().SetClass(2).SetInstance(1).SetConnPoint(5), CTL_OMIT_CONN_PT, {0x20, 0x02, 0x24, 0x01, 0x2C, 0x05}},
        // Assembly: instance wins over connection point; attribute follows.
        {"assembly instance", path().SetClass(4).SetInstance(100).SetConnPoint(150).SetAttribute(3), 0,
         {0x20, 0x04, 0x24, 0x64, 0x30, 0x03}},
        {"assembly conn pt", path().SetClass(4).SetConnPoint(150), 0, {0x20, 0x04, 0x2C, 0x96}},
        {"assembly omit instance", path().SetClass(4).SetInstance(100).SetConnPoint(150), CTL_OMIT_INSTANCE,
         {0x20, 0x04, 0x2C, 0x96}},
        {"assembly omit class and conn pt", path().SetClass(4).SetConnPoint(150).SetAttribute(3),
         CTL_OMIT_CLASS | CTL_OMIT_CONN_PT, {0x30, 0x03}},
        {"members not written for logical paths", path().SetClass(1).SetInstance(1).SetMember1(3), 0,
         {0x20, 0x01, 0x24, 0x01}},
    };
    for (const WriteCase& c : cases) {
        EXPECT_EQ(write(c.path, c.ctl), c.wire) << c.name;
    }
}

TEST(CipAppPathWrite, SymbolsArePaddedToEvenAndCarryMembers)
{
    CipAppPath odd;
    ASSERT_TRUE(odd.SetSymbol("abc"));
    odd.SetMember2(9);  // no member 1: member 2 is not written
    // Two header bytes and three characters make five, so a zero brings the symbol to six.
    EXPECT_EQ(write(odd), (Bytes{0x91, 3, 'a', 'b', 'c', 0x00}));
    // The packed flag drops the pad inside wide logical values but not the one after an odd
    // symbol, so both forms are the same here.
    EXPECT_EQ(write(odd, CTL_PACKED_EPATH), (Bytes{0x91, 3, 'a', 'b', 'c', 0x00}));

    CipAppPath even;
    ASSERT_TRUE(even.SetSymbol("ab"));
    // The class is set but does not appear in the bytes, because the symbol takes its place. The
    // connection point and the members follow the symbol; member 2 is 300, so it takes the 16-bit
    // form 0x29 with its pad.
    even.SetClass(1).SetConnPoint(2).SetMember1(1).SetMember2(300);
    EXPECT_EQ(write(even), (Bytes{0x91, 2, 'a', 'b', 0x2C, 0x02, 0x28, 0x01, 0x29, 0x00, 0x2C, 0x01}));
}

//----- reading application paths ---------------------------------------------

TEST(CipAppPathRead, EndsAtTheNextPathOrRepeatedField)
{
    struct Case {
        const char* name;
        Bytes wire;
        // Bytes that belong to this path; whatever follows is left for the next reader.
        int consumed;
        const char* format;
        // Checked on its own because Format() does not show the attribute; 0 is what the getter
        // gives when none was read.
        int attribute;
    };
    // Fields are taken in a rising order, and one that repeats or goes back ends the path. A
    // connection point after an instance depends on the class: with class 4 it starts the next
    // path, so 4 of the 6 bytes are consumed, while with class 2 it belongs to the same path and
    // all 6 are.
    const Case cases[] = {
        {"assembly conn pt after instance starts the next path", {0x20, 0x04, 0x24, 0x96, 0x2C, 0x64}, 4,
         "assembly 150", 0},
        {"repeated class", {0x20, 0x02, 0x24, 0x01, 0x20, 0x04}, 4, "Class:2 Instance:1", 0},
        {"out of order", {0x20, 0x02, 0x30, 0x01, 0x24, 0x01}, 4, "Class:2", 1},
        {"non-assembly conn pt after instance", {0x20, 0x02, 0x24, 0x01, 0x2C, 0x07}, 6,
         "Class:2 Instance:1 ConnPt:7", 0},
        {"padded 16 and 32 bit", {0x21, 0x00, 0xF5, 0x00, 0x26, 0x00, 0x70, 0x11, 0x01, 0x00, 0x30, 0x05}, 12,
         "Class:245 Instance:70000", 5},
        {"other segment ends the path", {0x20, 0x01, 0x24, 0x01, 0x80, 0x01}, 4, "Class:1 Instance:1", 0},
        {"assembly conn pt only", {0x20, 0x04, 0x2C, 0x97, 0x30, 0x03}, 6, "assembly 151", 3},
    };
    for (const Case& c : cases) {
        CipAppPath p;
        EXPECT_EQ(p.DeserializeAppPath(reader(c.wire)), c.consumed) << c.name;
        EXPECT_EQ(p.Format(), c.format) << c.name;
        EXPECT_EQ(p.GetAttribute(), c.attribute) << c.name;
    }
}

TEST(CipAppPathRead, PackedFormHasNoPad)
{
    Bytes wire = {0x20, 0x04, 0x25, 0x2C, 0x01};
    CipAppPath p;
    // There is no previous path to inherit from, hence the null pointer. The value follows 0x25
    // directly: 0x2C 0x01 is 300, and the whole path is 5 bytes, an odd count the padded form
    // would not have.
    EXPECT_EQ(p.DeserializeAppPath(reader(wire), nullptr, CTL_PACKED_EPATH), 5);
    EXPECT_EQ(p.GetInstance(), 300);
}

TEST(CipAppPathRead, InheritsLeadingFieldsFromThePreviousPath)
{
    // Stands for the path read just before, from which a compressed path takes the leading fields
    // it leaves out.
    CipAppPath assembly;
    assembly.SetClass(4).SetInstance(150);

    CipAppPath p;
    // The two bytes hold only instance 0x97, which is 151; class 4 comes from the previous path,
    // whose own instance 150 is replaced.
    EXPECT_EQ(p.DeserializeAppPath(reader({0x24, 0x97}), &assembly), 2);
    EXPECT_TRUE(p.HasClass());
    EXPECT_EQ(p.GetClass(), 4);
    EXPECT_EQ(p.GetInstance(), 151);

    // Here the first field is a connection point, and for class 4 just the class is inherited.
    // Neither the 150 of the previous path nor the 151 left in p by the last read may remain as an
    // instance.
    EXPECT_EQ(p.DeserializeAppPath(reader({0x2C, 0x64}), &assembly), 2);
    EXPECT_EQ(p.GetClass(), 4);
    EXPECT_FALSE(p.HasInstance());
    EXPECT_EQ(p.GetConnPt(), 100);
    EXPECT_EQ(p.GetInstanceOrConnPt(), 100);
    EXPECT_TRUE(p.IsSufficient());

    // Outside class 4 an instance and a connection point can stand together, so a lone attribute
    // inherits both as well as the class.
    CipAppPath plain;
    plain.SetClass(2).SetInstance(1).SetConnPoint(8);
    EXPECT_EQ(p.DeserializeAppPath(reader({0x30, 0x03}), &plain), 2);
    EXPECT_EQ(p.GetClass(), 2);
    EXPECT_EQ(p.GetInstance(), 1);
    EXPECT_EQ(p.GetConnPt(), 8);
    EXPECT_EQ(p.GetAttribute(), 3);

    // Nothing consumed: nothing inherited.
    EXPECT_EQ(p.DeserializeAppPath(reader({0x80, 0x00}), &plain), 0);
    // The object held four fields from the read before; a read that consumes nothing still leaves
    // it empty.
    EXPECT_FALSE(p.HasAny());
}

TEST(CipAppPathRead, SymbolLimitsAndPadding)
{
    // 41 characters is the longest symbol accepted and 42 the first one refused.
    std::string s41(41, 'x');
    std::string s42(42, 'x');

    CipAppPath p;
    EXPECT_TRUE(p.SetSymbol(s41.c_str()));
    EXPECT_FALSE(p.SetSymbol(s42.c_str()));
    EXPECT_EQ(p.GetSymbol(), s41);  // unchanged by the refused symbol

    Bytes wire = write(p);
    ASSERT_EQ(wire.size(), 2u + 41 + 1);  // odd length: pad byte
    // A member placed after the pad byte proves that the reader skips the pad: if it stopped
    // there, the member would not be found.
    wire.push_back(0x28);
    wire.push_back(0x05);
    CipAppPath q;
    EXPECT_EQ(q.DeserializeAppPath(reader(wire)), int(wire.size()));
    EXPECT_EQ(q.GetSymbol(), s41);
    EXPECT_EQ(q.GetMember1(), 5);
    // SetMember1() changes p itself, giving it the member that q has read, and the comparison then
    // covers symbol and member together.
    EXPECT_TRUE(q == p.SetMember1(5));

    // An even length needs no pad, and all 42 characters are present, so the length alone causes
    // the refusal.
    Bytes too_big = {0x91, 42};
    too_big.insert(too_big.end(), 42, 'y');
    try {
        q.DeserializeAppPath(reader(too_big));
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CipAppPath has too big AnsiExtendedSymbol");
    }

    // Five-bit length form, padded to an even count; members follow.
    Bytes short_form = {0x63, 'a', 'b', 'c', 0x28, 0x01, 0x28, 0x02, 0x28, 0x03, 0x28, 0x04};
    // The low five bits of 0x63 give the length 3. Segment byte and characters make 4 bytes,
    // already even, and three members add 6, which gives 10. The fourth member has no place in a
    // path and is left unread.
    EXPECT_EQ(q.DeserializeAppPath(reader(short_form)), 10);
    EXPECT_EQ(q.Format(), "Tag:abc[1][2][3]");

    // Characters beyond the input: the reader's error.
    EXPECT_THROW(q.DeserializeAppPath(reader({0x91, 5, 'a'})), std::range_error);
}

TEST(CipAppPathRead, ReservedLogicalFormatIsRefused)
{
    CipAppPath p;
    try {
        // The low two bits choose the width: 0x24, 0x25 and 0x26 are the 8-, 16- and 32-bit forms,
        // and 0x27 is the value left over. It raises an error instead of quietly ending the path
        // after the class.
        p.DeserializeAppPath(reader({0x20, 0x01, 0x27, 0x00}));
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unsupported logical segment format");
    }
}

TEST(CipAppPath, FormatEqualityAndAssignment)
{
    CipAppPath a;
    a.SetClass(4).SetConnPoint(150);
    EXPECT_EQ(a.Format(), StrPrintf("assembly %d", 150));
    CipAppPath b;
    b.SetClass(1).SetInstance(1).SetAttribute(3);
    EXPECT_EQ(b.Format(), StrPrintf("Class:%d", 1) + StrPrintf(" Instance:%d", 1));
    EXPECT_EQ(CipAppPath().Format(), "");

    CipAppPath c = b;
    EXPECT_TRUE(c == b);
    c.SetAttribute(4);
    EXPECT_FALSE(c == b);
    c = b;
    c.SetMember1(2);  // presence bits differ
    EXPECT_FALSE(c == b);
    // A getter for an absent field returns 0, so the Has functions are needed to tell absent from
    // zero.
    EXPECT_EQ(CipAppPath().GetClass(), 0);
    // A class by itself does not name a target; an instance or a connection point is still needed,
    // as in the inherited path above.
    EXPECT_FALSE(CipAppPath().SetClass(1).IsSufficient());
}

//----- port segments, keys, PIT, data segments -------------------------------

TEST(CipPortSegment, WireForms)
{
    CipPortSegment s;
    uint8_t zero = 0;
    // A small port and a one-byte link address need no length: the port sits in the first byte and
    // the link follows.
    s.Set(1, &zero, 1);
    EXPECT_EQ(write(s), (Bytes{0x01, 0x00}));

    uint8_t ip[4] = {10, 0, 0, 1};
    // Port 18 is too big for the first byte, so the low four bits are 0x0F and the port follows as
    // 0x12 0x00. The bit 0x10 says that a length byte, here 4, comes before it.
    s.Set(18, ip, 4);
    EXPECT_EQ(write(s), (Bytes{0x1F, 0x04, 0x12, 0x00, 10, 0, 0, 1}));

    uint8_t three[3] = {1, 2, 3};
    s.Set(2, three, 3);
    // Two header bytes and three link bytes make an odd count, so one zero is added; the packed
    // form below goes without it.
    EXPECT_EQ(write(s), (Bytes{0x12, 0x03, 1, 2, 3, 0x00}));
    EXPECT_EQ(write(s, CTL_PACKED_EPATH), (Bytes{0x12, 0x03, 1, 2, 3}));

    s.Set(20, &zero, 1);
    Bytes wide = write(s);
    EXPECT_EQ(wide, (Bytes{0x0F, 0x14, 0x00, 0x00}));

    CipPortSegment r;
    // The wide form stands last because the port check after the loop looks at what the final read
    // left in r.
    for (const Bytes& wire : {Bytes{0x1F, 0x04, 0x12, 0x00, 10, 0, 0, 1}, Bytes{0x12, 0x03, 1, 2, 3, 0x00}, wide}) {
        EXPECT_EQ(r.DeserializePortSegment(reader(wire)), int(wire.size()));
        EXPECT_EQ(write(r), wire);
    }
    EXPECT_EQ(r.port, 20);

    // Port 15 cannot stand in the first byte (0x0F there means "16-bit port
    // follows"), so it takes the wide form and reads back as 15.
    s.Set(15, &zero, 1);
    Bytes fifteen = write(s);
    EXPECT_EQ(fifteen, (Bytes{0x0F, 0x0F, 0x00, 0x00}));
    EXPECT_EQ(r.DeserializePortSegment(reader(fifteen)), 4);
    EXPECT_EQ(r.port, 15);

    // One byte holds the link length, so 256 is the first size that cannot be written. Set()
    // accepts it, and the error comes only on writing.
    Bytes big(256, 1);
    s.Set(1, big.data(), int(big.size()));
    try {
        write(s);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CipPortSegment::Serialize() cannot encode a link_address with length > 255");
    }
}

TEST(CipPortSegmentGroup, SegmentsInAnyOrderUntilThePath)
{
    Bytes wire = {0x51, 0x01, 0xE8, 0x03,  // PIT 1000 us
                  0x01, 0x00,              // port 1, link 0
                  0x34, 0x04, 0, 0, 0, 0, 0, 0, 0, 0,
                  0x20, 0x04};
    CipPortSegmentGroup g;
    // 4 bytes of PIT, 2 of port segment and 10 of key are consumed; 0x20 begins the application
    // path and is left.
    EXPECT_EQ(g.DeserializePortSegmentGroup(reader(wire)), 16);
    EXPECT_TRUE(g.HasKey());
    EXPECT_TRUE(g.HasPortSeg());
    EXPECT_TRUE(g.HasPIT_USecs());
    EXPECT_EQ(g.GetPIT_USecs(), 1000u);
    EXPECT_EQ(g.PortSeg().port, 1);
    // Written in the fixed order key, PIT, port; the PIT as 32 bits.
    EXPECT_EQ(write(g), (Bytes{0x34, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0x51, 0x02, 0xE8, 0x03, 0, 0, 0x01, 0x00}));

    // A single byte of milliseconds: 10 reads as 10000 in microseconds. The key from the read
    // before must be gone.
    EXPECT_EQ(g.DeserializePortSegmentGroup(reader({0x43, 0x0A})), 2);
    EXPECT_FALSE(g.HasKey());
    EXPECT_TRUE(g.HasPIT_MSecs());
    EXPECT_EQ(g.GetPIT_USecs(), 10000u);
    EXPECT_EQ(g.GetPIT_MSecs(), 10u);
    // The group remembers the unit it was given, so milliseconds are written back as milliseconds
    // and not in the longer microsecond form.
    EXPECT_EQ(write(g), (Bytes{0x43, 0x0A}));

    // The byte after 0x51 counts 16-bit words: 2 means four bytes, and 0x000F4240 is 1000000.
    EXPECT_EQ(g.DeserializePortSegmentGroup(reader({0x51, 0x02, 0x40, 0x42, 0x0F, 0x00})), 6);
    EXPECT_EQ(g.GetPIT_USecs(), 1000000u);
    EXPECT_FALSE(g.HasPIT_MSecs());

    try {
        // A count of 3 is neither the 16- nor the 32-bit form. All six bytes are there, so the
        // count is refused and not a short input.
        g.DeserializePortSegmentGroup(reader({0x51, 0x03, 0, 0, 0, 0, 0, 0}));
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unknown PIT_USECS format");
    }

    // An unknown key format is reported by the result -1 and not by an exception, so a caller has
    // to handle both kinds of failure.
    EXPECT_EQ(g.DeserializePortSegmentGroup(reader({0x34, 0x03, 0, 0, 0, 0, 0, 0, 0, 0})), -1);

    CipPortSegmentGroup big;
    // As with the link address, the setter takes a value too large for its one byte and the writer
    // refuses it.
    big.SetPIT_MSecs(256);
    try {
        write(big);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CipPortSegmentGroup::Serialize() cannot encode PIT msecs > 255");
    }
    EXPECT_EQ(CipPortSegmentGroup().GetPIT_MSecs(), 0u);
}

TEST(CipSimpleDataSegment, ReadWriteAndLimit)
{
    CipSimpleDataSegment d;
    // Another kind of segment is no error here: 0 bytes are consumed and the object stays empty.
    EXPECT_EQ(d.DeserializeDataSegment(reader({0x20, 0x04})), 0);
    EXPECT_FALSE(d.HasAny());
    // The count of 2 is in words, so 2 + 2 * 2 = 6 bytes are taken and the 0xFF stays unread.
    // Words are stored low byte first: 0x34 0x12 is 0x1234.
    EXPECT_EQ(d.DeserializeDataSegment(reader({0x80, 0x02, 0x01, 0x00, 0x34, 0x12, 0xFF})), 6);
    EXPECT_TRUE(d.HasAny());
    EXPECT_EQ(d.Data(), (Words{1, 0x1234}));
    EXPECT_EQ(write(d), (Bytes{0x80, 0x02, 0x01, 0x00, 0x34, 0x12}));
    EXPECT_THROW(d.DeserializeDataSegment(reader({0x80, 0x02, 0x01, 0x00})), std::range_error);

    // Starts from no words, so that the loop arrives at exactly 256, one more than the count byte
    // can hold.
    d.Clear();
    for (int i = 0; i < 256; ++i) {
        d.AddWord(CipWord(i));
    }
    // 256 words would take 514 bytes, more than the buffer in write(). With 600 here, the
    // exception cannot come from a lack of room.
    uint8_t buf[600];
    BufWriter w(buf, sizeof buf);
    try {
        d.Serialize(w);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  StrPrintf("CipSimpleDataSegment::Serialize() got %u words; too big to encode", 256u));
    }
}

}  // namespace
