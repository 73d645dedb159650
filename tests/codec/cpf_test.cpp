// CPF packets as the codec reads and writes them: every item kind, socket
// address items, and malformed packets that must fail without a read beyond
// their bytes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cpf.h"
#include "wire_bytes.h"

namespace {

/// The bytes in a heap block of exactly their size, so that a read beyond
/// them is caught by the address sanitizer.
struct Exact {
    explicit Exact(const Bytes& aBytes) : size(aBytes.size()), mem(new uint8_t[aBytes.size() ? aBytes.size() : 1])
    {
        std::copy(aBytes.begin(), aBytes.end(), mem.get());
    }
    BufReader reader() const { return BufReader(mem.get(), size); }

    size_t size;
    std::unique_ptr<uint8_t[]> mem;
};

// T->O socket address: AF_INET, port 2222, 192.168.1.20.
const Bytes kSockAddrT_O = {0x01, 0x80, 0x10, 0x00, 0x00, 0x02, 0x08, 0xAE, 0xC0, 0xA8, 0x01, 0x14,
                            0, 0, 0, 0, 0, 0, 0, 0};

TEST(Cpf, ParsesAllItemsIncludingSocketAddresses)
{
    Bytes message = {0x0E, 0x03, 0x20, 0x01, 0x24, 0x01, 0x30, 0x01};
    Bytes wire = cat({{0x04, 0x00}, kNullAddress, unconnected(message), kSockAddrT_O,
                      {0x00, 0x80, 0x10, 0x00, 0x00, 0x02, 0x08, 0xAE, 0x0A, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}});
    Exact in(wire);
    Cpf cpf(SockAddr(0, 0), 2);
    EXPECT_EQ(cpf.DeserializeCpf(in.reader()), int(wire.size()));
    EXPECT_EQ(cpf.AddrType(), kCpfIdNullAddress);
    EXPECT_EQ(cpf.DataType(), kCpfIdUnconnectedDataItem);
    BufReader payload = cpf.DataItemPayload();
    EXPECT_EQ(Bytes(payload.data(), payload.end()), message);
    ASSERT_TRUE(cpf.HasRx_T_O());
    ASSERT_TRUE(cpf.HasRx_O_T());
    EXPECT_EQ(cpf.SaiiRx(kSockAddr_T_O)->Port(), 2222u);
    EXPECT_EQ(cpf.SaiiRx(kSockAddr_T_O)->AddrStr(), "192.168.1.20");
    EXPECT_EQ(cpf.SaiiRx(kSockAddr_T_O)->Family(), unsigned(AF_INET));
    EXPECT_EQ(cpf.SaiiRx(kSockAddr_O_T)->AddrStr(), "10.0.0.1");
    EXPECT_EQ(cpf.SaiiTx(kSockAddr_T_O), nullptr);
}

TEST(Cpf, MalformedPacketsFailWithoutReadingBeyondThem)
{
    struct Case {
        const char* name;
        Bytes wire;
    };
    const Case cases[] = {
        {"data item declares 100 bytes, 20 left", cat({{0x02, 0x00}, kNullAddress, {0xB2, 0x00, 100, 0x00}, Bytes(20, 0)})},
        {"address item declares more than is left", {0x01, 0x00, 0xA1, 0x00, 0x04, 0x00, 0x01, 0x02}},
        {"unknown item type", cat({{0x02, 0x00}, kNullAddress, {0x33, 0x00, 0x00, 0x00}})},
        {"socket address of 15 bytes", cat({{0x01, 0x00, 0x00, 0x80, 0x0F, 0x00}, Bytes(15, 0)})},
        {"socket address of 17 bytes", cat({{0x01, 0x00, 0x00, 0x80, 0x11, 0x00}, Bytes(17, 0)})},
        {"fewer items than counted", cat({{0x03, 0x00}, kNullAddress})},
        {"no count", {0x01}},
    };
    for (const Case& c : cases) {
        Exact in(c.wire);
        Cpf cpf(SockAddr(0, 0), 1);
        EXPECT_LE(cpf.DeserializeCpf(in.reader()), 0) << c.name;
    }
}

TEST(Cpf, EveryParseStartsFromEmptyItems)
{
    Cpf cpf(SockAddr(0, 0), 1);
    Bytes full = {0x01, 0x00, 0x02, 0x80, 0x08, 0x00, 0x34, 0x12, 0, 0, 0x78, 0x56, 0, 0};
    Exact a(full);
    EXPECT_EQ(cpf.DeserializeCpf(a.reader()), int(full.size()));
    EXPECT_EQ(cpf.AddrType(), kCpfIdSequencedAddress);
    EXPECT_EQ(cpf.AddrConnId(), 0x1234u);
    EXPECT_EQ(cpf.AddrEncapSeqNum(), 0x5678u);

    // A connected address item too short for its id: nothing of the earlier
    // packet survives, and the item's declared length is stepped over.
    Bytes short_item = {0x02, 0x00, 0xA1, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0xB1, 0x00, 0x02, 0x00, 0x01, 0x00};
    Exact b(short_item);
    EXPECT_EQ(cpf.DeserializeCpf(b.reader()), int(short_item.size()));
    EXPECT_EQ(cpf.AddrType(), kCpfIdConnectedAddress);
    EXPECT_EQ(cpf.AddrConnId(), 0u);
    EXPECT_EQ(cpf.AddrEncapSeqNum(), 0u);
    EXPECT_EQ(cpf.DataType(), kCpfIdConnectedDataItem);
    EXPECT_EQ(cpf.DataRange().size(), 2);

    Bytes none = {0x00, 0x00};
    Exact c(none);
    EXPECT_EQ(cpf.DeserializeCpf(c.reader()), 2);
    EXPECT_FALSE(cpf.HasAddr());
    EXPECT_FALSE(cpf.HasData());
}

TEST(Cpf, Serialize)
{
    uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ByteSerializer payload(ByteBuf(ten, sizeof ten));
    Cpf plain(kCpfIdNullAddress, kCpfIdUnconnectedDataItem, &payload);
    uint8_t buf[128];
    int n = plain.Serialize(BufWriter(buf, sizeof buf));
    EXPECT_EQ(n, 20);
    EXPECT_EQ(plain.SerializedCount(), 20);
    EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{0x02, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Bytes(buf + 6, buf + 10), (Bytes{0xB2, 0x00, 10, 0x00}));

    // Connected data with the sequence count in front, and both socket
    // addresses to send.
    Cpf conn(kCpfIdConnectedAddress, kCpfIdConnectedDataItem, &payload);
    conn.SetAddrConnId(0x11223344);
    conn.SetAddrEncapSeqNum(0x1234);
    conn.AddTx(kSockAddr_O_T, SockAddr(2222, 0x0A000001));
    conn.AddTx(kSockAddr_T_O, SockAddr(2222, 0xC0A80114));
    n = conn.Serialize(BufWriter(buf, sizeof buf));
    EXPECT_EQ(n, conn.SerializedCount());
    EXPECT_EQ(n, 2 + 8 + 4 + 2 + 10 + 20 + 20);
    EXPECT_EQ(Bytes(buf, buf + 16),
              (Bytes{0x04, 0x00, 0xA1, 0x00, 0x04, 0x00, 0x44, 0x33, 0x22, 0x11, 0xB1, 0x00, 12, 0x00, 0x34, 0x12}));
    EXPECT_EQ(Bytes(buf + 46, buf + 66), kSockAddrT_O);

    // An I/O frame: sequenced address, empty connected data item, no payload.
    Cpf frame(AddressItem(kCpfIdSequencedAddress, 7, 9), kCpfIdConnectedDataItem);
    n = frame.Serialize(BufWriter(buf, sizeof buf));
    EXPECT_EQ(n, frame.SerializedCount());
    EXPECT_EQ(Bytes(buf, buf + n),
              (Bytes{0x02, 0x00, 0x02, 0x80, 0x08, 0x00, 7, 0, 0, 0, 9, 0, 0, 0, 0xB1, 0x00, 0x00, 0x00}));
}

}  // namespace
