// Forward Open and Forward Close against the input-only point 150/100/151:
// what each request is answered with.

#include "conn_fixture.h"

#include <functional>

namespace {

struct OpenCase {
    const char* name;
    std::function<void(ForwardOpen*)> change;
    int general_status;
    std::vector<uint16_t> additional;
};

Bytes WithoutData()
{
    return {0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x2C, 0x64};
}

class ForwardOpenCases : public ConnStack {};

TEST_F(ForwardOpenCases, EachRequestGetsItsStatus)
{
    const OpenCase cases[] = {
        {"input only, 10 ms", [](ForwardOpen*) {}, 0x00, {}},
        {"RPI 15 ms rounds down", [](ForwardOpen* f) { f->o_t_rpi = 15000; }, 0x00, {}},
        {"O->T RPI 0 is accepted", [](ForwardOpen* f) { f->o_t_rpi = 0; }, 0x00, {}},
        {"RPI below one tick", [](ForwardOpen* f) { f->o_t_rpi = 5000; }, 0x01, {0x111}},
        {"T->O RPI below one tick", [](ForwardOpen* f) { f->t_o_rpi = 9999; }, 0x01, {0x111}},
        {"multiplier x512", [](ForwardOpen* f) { f->multiplier = 7; }, 0x00, {}},
        {"multiplier code 8", [](ForwardOpen* f) { f->multiplier = 8; }, 0x01, {0x133}},
        {"path one word short", [](ForwardOpen* f) { f->path_words_delta = -1; }, 0x15, {}},
        {"path one word long", [](ForwardOpen* f) { f->path_words_delta = 1; }, 0x13, {}},
        {"T->O 481", [](ForwardOpen* f) { f->t_o_ncp = Ncp(481, kIOConnTypePointToPoint); }, 0x01, {0x128, 482}},
        {"O->T 2 (less than its headers)", [](ForwardOpen* f) { f->o_t_ncp = Ncp(2, kIOConnTypePointToPoint); },
         0x01, {0x127, 10}},
        {"O->T variable 2", [](ForwardOpen* f) { f->o_t_ncp = Ncp(2, kIOConnTypePointToPoint, false); }, 0x01,
         {0x127, 10}},
        {"O->T variable 8 (less than the assembly)",
         [](ForwardOpen* f) { f->o_t_ncp = Ncp(8, kIOConnTypePointToPoint, false); }, 0x00, {}},
        {"no data segment", [](ForwardOpen* f) { f->path = WithoutData(); }, 0x01, {0x12F}},
        {"producing 101", [](ForwardOpen* f) { f->path[7] = 101; }, 0x01, {0x12B}},
        {"consuming 154 (no point) point-to-point", [](ForwardOpen* f) { f->path[5] = 154; }, 0x01, {0x119}},
        {"consuming 154 (no point) multicast",
         [](ForwardOpen* f) {
             f->path[5] = 154;
             f->t_o_ncp = Ncp(482, kIOConnTypeMulticast);
         },
         0x01, {0x12F}},
        {"producing instance 0",
         [](ForwardOpen* f) { f->path = {0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x24, 0x00, 0x80, 0x02, 1, 2, 3, 4}; },
         0x01, {0x12B}},
        {"two paths without data, the producing one no assembly",
         [](ForwardOpen* f) { f->path = {0x20, 0x04, 0x2C, 0x96, 0x2C, 0x9F}; }, 0x01, {0x12B}},
        {"two paths with data, the second one no assembly",
         [](ForwardOpen* f) { f->path = {0x20, 0x04, 0x24, 0x97, 0x2C, 0x9F, 0x80, 0x02, 1, 2, 3, 4}; }, 0x01,
         {0x12A}},
        {"consuming instance 0",
         [](ForwardOpen* f) { f->path = {0x20, 0x04, 0x24, 0x97, 0x24, 0x00, 0x2C, 0x64, 0x80, 0x02, 1, 2, 3, 4}; },
         0x01, {0x12A}},
        {"producing Identity instance 1",
         [](ForwardOpen* f) {
             f->path = {0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x20, 0x01, 0x24, 0x01, 0x80, 0x02, 1, 2, 3, 4};
         },
         0x01, {0x12B}},
        {"consuming Identity instance 1 of two paths",
         [](ForwardOpen* f) {
             f->t_o_ncp = Ncp(0, kIOConnTypeNull);
             f->path = {0x20, 0x04, 0x24, 0x97, 0x20, 0x01, 0x24, 0x01, 0x80, 0x02, 1, 2, 3, 4};
         },
         0x01, {0x12A}},
        {"configuration instance 0",
         [](ForwardOpen* f) { f->path = {0x20, 0x04, 0x24, 0x00, 0x2C, 0x96, 0x2C, 0x64, 0x80, 0x02, 1, 2, 3, 4}; },
         0x01, {0x129}},
        {"no such assembly", [](ForwardOpen* f) { f->path[3] = 0x9F; }, 0x01, {0x315}},
        {"unregistered class", [](ForwardOpen* f) { f->path[1] = 0x77; }, 0x01, {0x12F}},
        {"empty path", [](ForwardOpen* f) { f->path = {}; }, 0x01, {0x315}},
        {"unreadable segment", [](ForwardOpen* f) { f->path[2] = 0x27; }, 0x01, {0x000}},
        {"extra segments", [](ForwardOpen* f) { f->path.insert(f->path.end(), {0x00, 0x00}); }, 0x01, {0x000}},
        {"invalid O->T type", [](ForwardOpen* f) { f->o_t_ncp = Ncp(10, kIOConnTypeInvalid); }, 0x01, {0x123}},
        {"invalid T->O type", [](ForwardOpen* f) { f->t_o_ncp = Ncp(482, kIOConnTypeInvalid); }, 0x01, {0x124}},
        {"transport class 4", [](ForwardOpen* f) { f->trigger = 0x04; }, 0x01, {0x103}},
        {"trigger 4", [](ForwardOpen* f) { f->trigger = 0x41; }, 0x01, {0x103}},
        {"key of another vendor",
         [](ForwardOpen* f) {
             Bytes key = {0x34, 0x04, 0x61, 0xEA, 0x0C, 0x00, 0xE9, 0xFD, 0x01, 0x02};
             f->path.insert(f->path.begin(), key.begin(), key.end());
         },
         0x01, {0x114}},
        {"key of this device, compatible 1.1",
         [](ForwardOpen* f) {
             Bytes key = {0x34, 0x04, 0x60, 0xEA, 0x0C, 0x00, 0xE9, 0xFD, 0x81, 0x01};
             f->path.insert(f->path.begin(), key.begin(), key.end());
         },
         0x00, {}},
        {"change of state, PIT above the RPI",
         [](ForwardOpen* f) {
             f->trigger = 0x11;
             f->path.insert(f->path.begin(), {0x43, 200});
         },
         0x01, {0x11B}},
        {"large forward open",
         [](ForwardOpen* f) {
             f->large = true;
             f->o_t_ncp = Ncp(10, kIOConnTypePointToPoint, true, true);
             f->t_o_ncp = Ncp(482, kIOConnTypePointToPoint, true, true);
         },
         0x00, {}},
    };

    IoPeer peer;
    uint16_t serial = 100;
    for (const OpenCase& c : cases) {
        ForwardOpen request;
        request.serial = serial++;
        c.change(&request);
        CmReply reply = Open(request, peer);
        ASSERT_TRUE(reply.received) << c.name;
        EXPECT_EQ(reply.encap_status, 0u) << c.name;
        EXPECT_EQ(reply.general_status, c.general_status) << c.name;
        EXPECT_EQ(reply.additional, c.additional) << c.name;
        if (reply.general_status == 0) {
            EXPECT_EQ(reply.data.size(), 26u) << c.name;
            EXPECT_EQ(Get16(reply.data, 8), request.serial) << c.name;
            EXPECT_EQ(reply.OtoTApi(), request.o_t_rpi / 10000 * 10000) << c.name;
            // Closed again, so that the next case finds a free slot.
            CmReply closed = CmRequest(scanner.get(), 0x4E,
                                       ForwardCloseData(request.serial, request.vendor, request.originator_serial));
            EXPECT_EQ(closed.general_status, 0) << c.name;
        }
        else if (reply.general_status != 0x13 && reply.general_status != 0x15) {
            EXPECT_EQ(reply.data.size(), 10u) << c.name;
            EXPECT_EQ(Get16(reply.data, 0), request.serial) << c.name;
        }
        EXPECT_EQ(g_conn_hooks.opened, g_conn_hooks.closed) << c.name;
    }
}

TEST_F(ForwardOpenCases, MulticastConsumptionNeedsTheGroupOfItsOriginator)
{
    Bytes other_family = SockAddrItem(0x8001, "239.192.7.7", 2222);
    other_family[5] = 10;  // the family's low byte: not AF_INET
    const struct {
        const char* name;
        Bytes items;
    } cases[] = {
        {"no T->O socket address item", {}},
        {"an address of another family", other_family},
        {"no multicast address", SockAddrItem(0x8001, "127.0.0.1", 2222)},
    };
    ForwardOpen request;
    request.o_t_ncp = Ncp(10, kIOConnTypeMulticast);
    for (const auto& c : cases) {
        ++request.serial;
        CmReply reply = CmRequest(scanner.get(), 0x54, request.Data(), c.items);
        EXPECT_EQ(reply.general_status, 0x01) << c.name;
        EXPECT_EQ(reply.additional, std::vector<uint16_t>{0x205}) << c.name;
    }
    EXPECT_EQ(g_conn_hooks.opened, 0);
    IoPeer peer;
    request.o_t_ncp = ForwardOpen().o_t_ncp;
    EXPECT_EQ(Open(request, peer).general_status, 0) << "the refused requests held no slot";
}

TEST_F(ForwardOpenCases, TooShortForItsFixedPartGetsNoReply)
{
    Bytes request = ForwardOpen().Data();
    for (size_t size : {size_t(0), size_t(20), size_t(35)}) {
        CmReply reply = CmRequest(scanner.get(), 0x54, Bytes(request.begin(), request.begin() + long(size)));
        ASSERT_TRUE(reply.received) << size;
        EXPECT_EQ(reply.encap_status, 3u) << size << ": no CIP reply";
        reply = CmRequest(scanner.get(), 0x4E, Bytes(9, 0));
        EXPECT_EQ(reply.encap_status, 3u) << "Forward Close of 9 bytes";
    }
    IoPeer peer;
    EXPECT_EQ(Open(ForwardOpen(), peer).general_status, 0) << "the adapter goes on";
}

TEST_F(ForwardOpenCases, ReplyCarriesTheIdsAndIntervals)
{
    IoPeer peer;
    ForwardOpen request;
    request.o_t_rpi = 15000;
    request.t_o_rpi = 20000;
    CmReply reply = Open(request, peer);
    ASSERT_EQ(reply.general_status, 0);
    EXPECT_EQ(reply.OtoTId(), 0xC0DE0013u) << "allocated by the device for point-to-point consumption";
    EXPECT_EQ(reply.TtoOId(), request.t_o_id) << "the originator's";
    EXPECT_EQ(Get16(reply.data, 10), request.vendor);
    EXPECT_EQ(Get32(reply.data, 12), request.originator_serial);
    EXPECT_EQ(reply.OtoTApi(), 10000u);
    EXPECT_EQ(reply.TtoOApi(), 20000u);
    EXPECT_EQ(g_conn_hooks.opened, 1);
}

TEST_F(ForwardOpenCases, TriadInUseUntilClosed)
{
    IoPeer peer;
    ForwardOpen request;
    ASSERT_EQ(Open(request, peer).general_status, 0);
    CmReply again = Open(request, peer);
    EXPECT_EQ(again.general_status, 0x01);
    EXPECT_EQ(again.additional, std::vector<uint16_t>{0x100});

    CmReply closed = CmRequest(scanner.get(), 0x4E, ForwardCloseData(request.serial, request.vendor,
                                                                       request.originator_serial, {0x20, 0x04}));
    EXPECT_EQ(closed.general_status, 0);
    EXPECT_EQ(closed.data.size(), 10u);
    EXPECT_EQ(Open(request, peer).general_status, 0) << "free again after the close";
}

TEST_F(ForwardOpenCases, FiveInputOnlySlotsThenOutOfConnections)
{
    IoPeer peer;
    ForwardOpen request;
    for (int i = 0; i < 5; ++i) {
        request.serial = uint16_t(10 + i);
        EXPECT_EQ(Open(request, peer).general_status, 0) << i;
    }
    request.serial = 20;
    CmReply sixth = Open(request, peer);
    EXPECT_EQ(sixth.general_status, 0x01);
    EXPECT_EQ(sixth.additional, std::vector<uint16_t>{0x11A});
}

TEST_F(ForwardOpenCases, ForwardCloseStatuses)
{
    IoPeer peer;
    ForwardOpen request;
    ASSERT_EQ(Open(request, peer).general_status, 0);
    Bytes triad_path = {0x20, 0x04};

    CmReply unknown = CmRequest(scanner.get(), 0x4E, ForwardCloseData(999, request.vendor, request.originator_serial));
    EXPECT_EQ(unknown.general_status, 0x01);
    EXPECT_EQ(unknown.additional, std::vector<uint16_t>{0x107});

    // A path size that disagrees with the data: refused, and the connection stays open.
    for (int delta : {-1, 1}) {
        CmReply bad = CmRequest(scanner.get(), 0x4E,
                                ForwardCloseData(request.serial, request.vendor, request.originator_serial,
                                                 triad_path, delta));
        EXPECT_EQ(bad.general_status, delta < 0 ? 0x15 : 0x13);
        EXPECT_TRUE(bad.additional.empty());
    }
    EXPECT_EQ(Open(request, peer).additional, std::vector<uint16_t>{0x100}) << "still open";

    std::unique_ptr<CipClient> other = ClientFrom("127.0.0.3");
    ASSERT_TRUE(other);
    CmReply stranger = CmRequest(other.get(), 0x4E, ForwardCloseData(request.serial, request.vendor,
                                                                       request.originator_serial));
    EXPECT_EQ(stranger.general_status, 0x0F);
    EXPECT_TRUE(stranger.additional.empty());
    EXPECT_EQ(Open(request, peer).additional, std::vector<uint16_t>{0x100}) << "still open";
    EXPECT_EQ(g_conn_hooks.closed, 0);
}

}  // namespace
