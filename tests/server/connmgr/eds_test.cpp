// The repository's EDS file against the running adapter: identity values,
// assembly sizes, and a Forward Open built from its connection entry.

#include "conn_fixture.h"

#include <stdlib.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

/// Entries of an EDS file: section -> key -> comma-separated fields
/// (quotes removed, blanks trimmed). Comments start with $ outside quotes.
typedef std::map<std::string, std::map<std::string, std::vector<std::string>>> Eds;

// Blanks inside the text stay. Text made of blanks alone gives an empty string; the test for npos
// keeps substr from being called with it.
std::string Trim(const std::string& aText)
{
    size_t b = aText.find_first_not_of(" \t\r\n");
    size_t e = aText.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? "" : aText.substr(b, e - b + 1);
}

// Works in two passes: the first drops the comments and keeps the quotes, the second cuts the text
// into sections and entries, which still needs the quotes to tell separators from text.
Eds ReadEds(const char* aPath)
{
    std::ifstream in(aPath);
    std::string text;
    bool quoted = false;
    for (char c; in.get(c);) {
        if (c == '"')
            quoted = !quoted;
        if (c == '$' && !quoted) {
            while (in.get(c) && c != '\n') {
            }
            // The comment is replaced by a line break, so what stands before and after it does not
            // run together.
            c = '\n';
        }
        text += c;
    }
    Eds eds;
    std::string section;
    size_t at = 0;
    while (at < text.size()) {
        size_t open = text.find_first_not_of(" \t\r\n", at);
        if (open == std::string::npos)
            break;
        if (text[open] == '[') {
            size_t close = text.find(']', open);
            section = text.substr(open + 1, close - open - 1);
            at = close + 1;
            continue;
        }
        size_t eq = text.find('=', open);
        size_t end = eq;
        // Finds the semicolon that ends the entry, skipping those inside quotes.
        for (bool q = false; end < text.size() && (q || text[end] != ';'); ++end)
            q = text[end] == '"' ? !q : q;
        std::vector<std::string> fields;
        std::string field;
        bool q = false;
        for (size_t i = eq + 1; i < end; ++i) {
            if (text[i] == '"')
                q = !q;
            else if (text[i] == ',' && !q) {
                // Empty fields are kept, so positions stay fixed: 1,,3 gives "1", "" and "3",
                // while "a,b" in quotes is one field.
                fields.push_back(Trim(field));
                field.clear();
            }
            else
                field += text[i];
        }
        fields.push_back(Trim(field));
        // A section that appears twice is merged; a repeated key keeps its last entry.
        eds[section][Trim(text.substr(open, eq - open))] = fields;
        at = end + 1;
    }
    return eds;
}

// Turns blank-separated hex pairs into bytes: "20 04 24 97" gives 0x20, 0x04, 0x24, 0x97.
Bytes HexBytes(const std::string& aText)
{
    Bytes bytes;
    std::istringstream in(aText);
    for (std::string b; in >> b;)
        bytes.push_back(uint8_t(strtoul(b.c_str(), nullptr, 16)));
    return bytes;
}

class EdsFile : public ConnStack {
protected:
    void SetUp() override
    {
        ConnStack::SetUp();
        eds = ReadEds(KESTREL_EDS);
        // A file that cannot be opened reads as an empty map; this stops the test here with the
        // path in the message.
        ASSERT_FALSE(eds["Device"].empty()) << KESTREL_EDS;
    }

    unsigned Field(const std::string& aSection, const std::string& aKey, size_t aIndex = 0)
    {
        // Base 0 accepts decimal as well as 0x numbers. A missing section or key yields an empty
        // list, on which at() throws.
        return unsigned(strtoul(eds[aSection][aKey].at(aIndex).c_str(), nullptr, 0));
    }

    Eds eds;
};

TEST_F(EdsFile, IdentityIsWhatTheAdapterAnswers)
{
    EXPECT_EQ(Get16(scanner->Get(0x01, 1, 1).data, 0), Field("Device", "VendCode"));
    EXPECT_EQ(Get16(scanner->Get(0x01, 1, 2).data, 0), Field("Device", "ProdType"));
    EXPECT_EQ(Get16(scanner->Get(0x01, 1, 3).data, 0), Field("Device", "ProdCode"));
    Bytes revision = scanner->Get(0x01, 1, 4).data;
    ASSERT_EQ(revision.size(), 2u);
    EXPECT_EQ(revision[0], Field("Device", "MajRev"));
    EXPECT_EQ(revision[1], Field("Device", "MinRev"));
    Bytes name = scanner->Get(0x01, 1, 7).data;
    ASSERT_FALSE(name.empty());
    // The name is a short string whose first byte is its length, so the comparison starts behind
    // it.
    EXPECT_EQ(std::string(name.begin() + 1, name.end()), eds["Device"]["ProdName"].at(0));
}

TEST_F(EdsFile, AssembliesAndTheConnectionHaveTheAdaptersSizes)
{
    for (int instance : {100, 150, 151}) {
        std::string key = "Assem" + std::to_string(instance);
        ASSERT_EQ(eds["Assembly"].count(key), 1u) << key;
        Bytes path = HexBytes(eds["Assembly"][key].at(1));
        EXPECT_EQ(path, (Bytes{0x20, 0x04, 0x24, uint8_t(instance), 0x30, 0x03})) << key;
        // The path in the file names attribute 3, the data; its size is read from the device as
        // attribute 4 and compared with the entry's third field.
        EXPECT_EQ(Get16(scanner->Get(0x04, instance, 4).data, 0), Field("Assembly", key, 2)) << key;
    }

    // Connection1: O->T RPI, size, format; T->O RPI, size, format; configuration size, format; ...; path.
    const std::vector<std::string>& c = eds["Connection Manager"]["Connection1"];
    ASSERT_GE(c.size(), 15u);
    EXPECT_EQ(c[3], "4");
    EXPECT_EQ(c[4], "Assem150");
    EXPECT_EQ(c[6], "480");
    EXPECT_EQ(c[7], "Assem100");
    EXPECT_EQ(c[8], "4");
    EXPECT_EQ(c[9], "Assem151");
    EXPECT_EQ(c[12], "Input Only");
    Bytes path = HexBytes(c[14]);
    EXPECT_EQ(path, (Bytes{0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x2C, 0x64}));

    // A scanner set up from the EDS: class 1, a run/idle header O->T, modeless T->O.
    IoPeer peer;
    ForwardOpen request;
    // The file gives plain data sizes: 4 + 2 + 4 = 10 for O->T and 480 + 2 = 482 for T->O.
    request.o_t_ncp = Ncp(atoi(c[3].c_str()) + 2 + 4, kIOConnTypePointToPoint);
    request.t_o_ncp = Ncp(atoi(c[6].c_str()) + 2, kIOConnTypePointToPoint);
    request.path = path;
    // A data segment states its length in words: 4 / 2 = 2, followed by four configuration bytes.
    request.path.insert(request.path.end(), {0x80, uint8_t(atoi(c[8].c_str()) / 2), 0xC0, 0xC1, 0xC2, 0xC3});
    // The transport word's low half is a mask of classes: bit n is class n.
    unsigned classes = unsigned(strtoul(c[0].c_str(), nullptr, 0)) & 0xFFFF;
    uint8_t transport_class = 0;
    // Finds the highest class in the mask: 0x0002 takes one shift and gives class 1.
    while (classes > 1) {
        classes >>= 1;
        ++transport_class;
    }
    EXPECT_EQ(transport_class, 1);
    // The class alone, with the trigger bits zero, asks for cyclic production.
    request.trigger = transport_class;
    CmReply reply = Open(request, peer);
    ASSERT_EQ(reply.general_status, 0) << Hex(Bytes(reply.additional.begin(), reply.additional.end()));
    Advance(10000);
    std::vector<Bytes> produced = peer.Drain();
    // Exactly one datagram must have come out in these 10 ms, and its data must have the plain
    // size from the file.
    ASSERT_EQ(produced.size(), 1u);
    EXPECT_EQ(ParseProduced(produced[0]).data.size(), size_t(atoi(c[6].c_str())));
}

}  // namespace
