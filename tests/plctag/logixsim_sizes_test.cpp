// The simulator's replies fit what the client can take: the connection
// size a (Large) Forward Open negotiated, or an unconnected message's 504
// bytes. Reads too large for one reply come in whole elements with partial
// transfer and continue with Read Tag Fragmented; Multiple Service Packets
// stay within the connection too; a reply delay holds up no other
// connection; and our own client's pieces of large writes are whole
// elements, which the simulator insists on.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libplctag.h"
#include "logix_sim.h"
#include "raw_eip.h"
#include "sim_client.h"

namespace {

struct Way {
    const char* what;
    MrChannel::Kind kind;
    unsigned size;  // connection size of the Forward Open
    bool large;
    int limit;  // message-router bytes of a reply
};

const Way kWays[] = {
    {"unconnected", MrChannel::kUnconnected, 0, false, 504},
    {"routed", MrChannel::kRouted, 0, false, 504},
    {"Large Forward Open of 4002", MrChannel::kConnected, 4002, true, 4000},
    {"Forward Open of 504", MrChannel::kConnected, 504, false, 502},
    {"Large Forward Open of 1001", MrChannel::kConnected, 1001, true, 999},
};

struct ArrayTag {
    const char* name;
    uint8_t type;
    int elem_size;
    int count;
};

const ArrayTag kArrays[] = {
    {"D", 0xC4, 4, 2000},
    {"R", 0xCA, 4, 1500},
    {"F", 0xC1, 1, 1001},
};

/// Element i of the pattern written to a tag: distinct per element (BOOL:
/// a pattern of ones and zeros).
void PutElement(Bytes* aOut, const ArrayTag& aTag, int aIndex, int aSalt)
{
    if (aTag.elem_size == 1) {
        aOut->push_back((aIndex + aSalt) % 3 == 0 ? 1 : 0);
    }
    else if (aTag.type == 0xCA) {
        float f = float(aIndex) + 0.5f + float(aSalt);
        uint32_t bits;
        memcpy(&bits, &f, 4);
        Put32(aOut, bits);
    }
    else {
        Put32(aOut, uint32_t(aIndex * 3 + aSalt));
    }
}

std::vector<std::string> Split(const std::string& aText)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= aText.size() && !aText.empty()) {
        size_t comma = aText.find(',', start);
        parts.push_back(aText.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return parts;
}

long NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

TEST(SimulatorSizes, ReadsComeInWholeElementsThatFitTheReply)
{
    LogixSim sim;
    std::string why;
    ASSERT_TRUE(sim.Start({"D:DINT[2000]", "R:REAL[1500]", "F:BOOL[1001]"}, &why)) << why;
    int salt = 0;
    for (const Way& way : kWays) {
        MrChannel channel(sim.Port(), way.kind, way.size, way.large);
        ASSERT_TRUE(channel.ok()) << way.what;
        for (const ArrayTag& tag : kArrays) {
            std::string what = std::string(way.what) + ", " + tag.name;
            ++salt;
            Bytes values;
            for (int i = 0; i < tag.count; ++i) {
                PutElement(&values, tag, i, salt);
            }
            // Written in fragments of whole elements that fit the limit.
            const Bytes path = Symbol(tag.name);
            int per_fragment = (way.limit - 2 - int(path.size()) - 8) / tag.elem_size;
            for (int first = 0; first < tag.count; first += per_fragment) {
                int n = std::min(per_fragment, tag.count - first);
                Bytes data = {tag.type, 0};
                Put16(&data, unsigned(tag.count));
                Put32(&data, uint32_t(first * tag.elem_size));
                data.insert(data.end(), values.begin() + first * tag.elem_size,
                            values.begin() + (first + n) * tag.elem_size);
                Bytes reply = channel.Request(Mr(0x53, path, data));
                ASSERT_EQ(reply.size(), 4u) << what;
                ASSERT_EQ(reply[2], 0) << what << ": fragment at element " << first;
            }

            // Read Tag, then Read Tag Fragmented from where each reply ended.
            Bytes got;
            int replies = 0;
            const int per_reply = (way.limit - 6) / tag.elem_size;
            for (;;) {
                Bytes count;
                Put16(&count, unsigned(tag.count));
                Bytes reply = got.empty() ? channel.Request(Mr(0x4C, path, count))
                                          : channel.Request(Mr(0x52, path, [&] {
                                                Bytes d = count;
                                                Put32(&d, uint32_t(got.size()));
                                                return d;
                                            }()));
                ASSERT_GE(reply.size(), 6u) << what;
                ++replies;
                EXPECT_LE(int(reply.size()), way.limit) << what << ": reply " << replies;
                EXPECT_EQ(Get16(reply, 4), tag.type) << what;
                size_t bytes = reply.size() - 6;
                size_t left = values.size() - got.size();
                EXPECT_EQ(bytes % size_t(tag.elem_size), 0u) << what << ": whole elements";
                EXPECT_EQ(bytes, std::min(left, size_t(per_reply * tag.elem_size))) << what << ": reply " << replies;
                got.insert(got.end(), reply.begin() + 6, reply.end());
                if (reply[2] == 0) {
                    break;
                }
                ASSERT_EQ(reply[2], 0x06) << what << ": partial transfer";
                ASSERT_LT(got.size(), values.size()) << what << ": partial transfer of the last values";
                ASSERT_LT(replies, 100) << what;
            }
            EXPECT_EQ(got, values) << what;
            EXPECT_EQ(replies, (tag.count + per_reply - 1) / per_reply) << what;
        }
    }
    // The case of a DINT[2000] over 4002 bytes: 998 elements a reply.
    MrChannel large(sim.Port(), MrChannel::kConnected, 4002, true);
    ASSERT_TRUE(large.ok());
    Bytes reply = large.Request(Mr(0x4C, Symbol("D"), {0xD0, 0x07}));
    ASSERT_GE(reply.size(), 6u);
    EXPECT_EQ(reply[2], 0x06);
    EXPECT_EQ(reply.size(), 4u + 2u + 998u * 4u);
    sim.Stop();
}

/// A Multiple Service Packet's replies: the status of the packet and each
/// service's reply.
struct Packed {
    uint8_t status = 0xEE;
    size_t size = 0;
    std::vector<Bytes> replies;
};

Packed SendPacket(MrChannel* aChannel, const std::vector<Bytes>& aRequests)
{
    Packed p;
    Bytes reply = aChannel->Request(Mr(0x0A, {0x20, 0x02, 0x24, 0x01}, Packet(aRequests)));
    if (reply.size() < 4) {
        return p;
    }
    p.status = reply[2];
    p.size = reply.size();
    Bytes body = ReplyData(reply);
    if (body.size() < 2) {
        return p;
    }
    unsigned count = Get16(body, 0);
    for (unsigned i = 0; i < count && 2 + 2 * i + 1 < body.size(); ++i) {
        size_t from = Get16(body, 2 + 2 * i);
        size_t to = i + 1 < count ? Get16(body, 4 + 2 * i) : body.size();
        if (from <= to && to <= body.size()) {
            p.replies.emplace_back(body.begin() + long(from), body.begin() + long(to));
        }
    }
    return p;
}

TEST(SimulatorSizes, MultipleServicePacketRepliesFitTheConnection)
{
    LogixSim sim;
    std::string why;
    ASSERT_TRUE(sim.Start({"D:DINT[2000]=4", "Counter:DINT=5"}, &why)) << why;
    const Bytes read100 = Mr(0x4C, Symbol("D"), {100, 0});
    const Bytes read_counter = Mr(0x4C, Symbol("Counter"), {1, 0});
    const Bytes write_counter = Mr(0x4D, Symbol("Counter"), {0xC4, 0, 1, 0, 6, 0, 0, 0});

    struct Case {
        const char* what;
        unsigned size;  // Large Forward Open; 0: unconnected
        std::vector<Bytes> requests;
        uint8_t status;
        // Per service: general status and data bytes (-1: not checked).
        std::vector<std::pair<uint8_t, int>> replies;
    };
    const Case cases[] = {
        {"all fit", 600, {write_counter, read_counter, read100}, 0, {{0, 0}, {0, 6}, {0, 402}}},
        // 4 + 8 + 406 leaves 176 bytes for the second read less 4 for the
        // third's status: 42 whole elements; the third gets only a status.
        {"the second read is cut, the third does not fit",
         600,
         {read100, read100, read100},
         0x1E,
         {{0, 402}, {0x06, 2 + 42 * 4}, {0x11, 0}}},
        {"unconnected: 504 bytes, the second read is cut to 19 elements",
         0,
         {read100, read100, read100},
         0x1E,
         {{0, 402}, {0x06, 2 + 19 * 4}, {0x11, 0}}},
        {"a request that fails keeps its own status", 600, {read_counter, Mr(0x4C, Symbol("None"), {1, 0})}, 0x1E,
         {{0, 6}, {0x04, -1}}},
    };
    for (const Case& c : cases) {
        MrChannel channel(sim.Port(), c.size ? MrChannel::kConnected : MrChannel::kUnconnected, c.size, true);
        ASSERT_TRUE(channel.ok()) << c.what;
        int limit = c.size ? int(c.size) - 2 : 504;
        Packed p = SendPacket(&channel, c.requests);
        EXPECT_EQ(p.status, c.status) << c.what;
        EXPECT_LE(int(p.size), limit) << c.what;
        ASSERT_EQ(p.replies.size(), c.replies.size()) << c.what;
        for (size_t i = 0; i < c.replies.size(); ++i) {
            ASSERT_GE(p.replies[i].size(), 4u) << c.what << ": reply " << i;
            EXPECT_EQ(p.replies[i][2], c.replies[i].first) << c.what << ": reply " << i;
            if (c.replies[i].second >= 0) {
                EXPECT_EQ(int(ReplyData(p.replies[i]).size()), c.replies[i].second) << c.what << ": reply " << i;
            }
        }
    }

    // So many requests that not even their statuses fit: the packet is
    // refused as a whole.
    MrChannel small(sim.Port(), MrChannel::kConnected, 100, true);
    ASSERT_TRUE(small.ok());
    Packed p = SendPacket(&small, std::vector<Bytes>(20, read_counter));
    EXPECT_EQ(p.status, 0x11);
    EXPECT_LE(p.size, 98u);
    EXPECT_TRUE(p.replies.empty());
    std::map<std::string, std::string> values;
    sim.Stop(&values);
    EXPECT_EQ(values["Counter"], "6");
}

TEST(SimulatorSizes, DelayedRepliesHoldUpNoOtherConnection)
{
    // Each reply waits the delay from its own request; the connections are
    // served side by side, so three replies take one delay, not three.
    const int kDelayMs = 600;
    LogixSim sim;
    std::string why;
    ASSERT_TRUE(sim.Start({"Counter:DINT=5", "--delay-ms", std::to_string(kDelayMs)}, &why)) << why;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<RawClient>(sim.Port()));
        ASSERT_TRUE(clients.back()->connected());
    }
    long start = NowMs();
    for (auto& client : clients) {
        client->Send(EncapMessage(0x65, 0, {1, 0, 0, 0}));
    }
    for (auto& client : clients) {
        Bytes reply = client->Receive(10000);
        ASSERT_GE(reply.size(), 28u);
        EXPECT_GE(NowMs() - start, kDelayMs) << "the reply waited the delay";
    }
    EXPECT_LT(NowMs() - start, 3 * kDelayMs) << "the delays ran side by side";
    sim.Stop();
}

TEST(SimulatorSizes, OurClientWritesLargeArraysInWholeElements)
{
    // The simulator refuses a fragment that does not start and end at an
    // element boundary, so every write below succeeds only if the client
    // cuts its pieces at whole elements; the values then read back alike.
    struct Mode {
        const char* option;
        const char* extra;
    };
    const Mode modes[] = {
        {nullptr, ""},
        {"--no-large-forward-open", ""},
        {nullptr, "&use_connected_msg=0"},
    };
    const char* names[] = {"D", "R"};
    for (const Mode& m : modes) {
        std::string what = std::string(m.option ? m.option : "Large Forward Open") + m.extra;
        LogixSim sim;
        std::string why;
        std::vector<std::string> args = {"D:DINT[2000]", "R:REAL[1500]"};
        if (m.option) {
            args.push_back(m.option);
        }
        ASSERT_TRUE(sim.Start(args, &why)) << why;
        for (const char* name : names) {
            bool real = name[0] == 'R';
            int count = real ? 1500 : 2000;
            int32_t tag = plc_tag_create(sim.Attributes(name, count, m.extra).c_str(), 3000);
            ASSERT_GT(tag, 0) << what << " " << name << ": " << plc_tag_decode_error(tag);
            for (int i = 0; i < count; ++i) {
                if (real) {
                    plc_tag_set_float32(tag, 4 * i, float(i) + 0.25f);
                }
                else {
                    plc_tag_set_int32(tag, 4 * i, i * 11 - 3);
                }
            }
            EXPECT_EQ(plc_tag_write(tag, 5000), PLCTAG_STATUS_OK) << what << " " << name;
            plc_tag_destroy(tag);
        }
        std::map<std::string, std::string> values;
        sim.Stop(&values);
        std::vector<std::string> dint = Split(values["D"]), real = Split(values["R"]);
        ASSERT_EQ(dint.size(), 2000u) << what;
        ASSERT_EQ(real.size(), 1500u) << what;
        int wrong = 0, first_wrong = -1;
        char text[32];
        for (int i = 0; i < 2000; ++i) {
            snprintf(text, sizeof text, "%g", double(float(i) + 0.25f));
            bool ok = dint[size_t(i)] == std::to_string(i * 11 - 3) && (i >= 1500 || real[size_t(i)] == text);
            if (!ok && first_wrong < 0) {
                first_wrong = i;
            }
            wrong += !ok;
        }
        EXPECT_EQ(wrong, 0) << what << ": first wrong element " << first_wrong;
    }
    plc_tag_shutdown();
}

}  // namespace
