// Operations in flight on one session at once travel in one Multiple
// Service Packet, against a scripted Logix controller that checks every
// packet against the connection size: each service gets its own status,
// and what does not fit one packet goes in the next.
#include <gtest/gtest.h>

#include <time.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libplctag.h"
#include "scripted_plc.h"
#include "sim_fixture.h"

namespace {

/// What the controller saw of one request after the set-up.
struct Seen {
    unsigned services;  ///< 1 for a request of its own, else the packet's count
    size_t request_bytes;
    size_t reply_bytes;
};

/// A controller with DINT arrays by name. A read of "Gate" is answered
/// after 300 ms, so that a test can start operations while it is on the
/// wire; names in `refusals` are answered with that status.
class TagTable {
public:
    std::map<std::string, std::vector<int32_t>> values;
    std::map<std::string, Bytes> refusals;  // general status, size, extended words
    bool packets_refused = false;           // answers a packet with 0x08
    size_t limit = 4000;                    // message-router bytes each way
    std::vector<std::pair<uint32_t, size_t>> pieces;  // Write Tag Fragmented: offset, bytes

    ScriptedPlc::Script Script()
    {
        return [this](const Bytes& r, int i, uint32_t to_id) {
            if (IsSetup(r)) {
                return SetUpAnswer(r, i, to_id);
            }
            Bytes mr = MrOf(r);
            Bytes reply = mr[0] == 0x0A ? servePacket(mr) : serveOne(mr);
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back({mr[0] == 0x0A ? Get16(mr, 6) : 1u, mr.size(), reply.size()});
            return Answer(r, reply, to_id);
        };
    }
    std::vector<Seen> SeenSoFar()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    Bytes servePacket(const Bytes& aMr)
    {
        if (packets_refused) {
            return {0x8A, 0, 0x08, 0};
        }
        unsigned count = Get16(aMr, 6);
        std::vector<Bytes> replies;
        bool failed = false;
        for (unsigned k = 0; k < count; ++k) {
            size_t start = 6 + Get16(aMr, 8 + 2 * k);
            size_t end = k + 1 < count ? 6 + Get16(aMr, 10 + 2 * k) : aMr.size();
            replies.push_back(serveOne(Bytes(aMr.begin() + long(start), aMr.begin() + long(end))));
            failed = failed || replies.back()[2] != 0;
        }
        Bytes out = {0x8A, 0, uint8_t(failed ? 0x1E : 0), 0};
        Put16(&out, count);
        unsigned offset = 2 + 2 * count;
        for (const Bytes& reply : replies) {
            Put16(&out, offset);
            offset += unsigned(reply.size());
        }
        for (const Bytes& reply : replies) {
            out.insert(out.end(), reply.begin(), reply.end());
        }
        return out;
    }
    Bytes serveOne(const Bytes& aMr)
    {
        uint8_t service = uint8_t(aMr[0] | 0x80);
        std::string name(aMr.begin() + 4, aMr.begin() + 4 + aMr[3]);
        size_t after_path = 2 + 2 * size_t(aMr[1]);
        if (refusals.count(name)) {
            Bytes out = {service, 0};
            out.insert(out.end(), refusals[name].begin(), refusals[name].end());
            return out;
        }
        auto found = values.find(name);
        if (found == values.end()) {
            return {service, 0, 0x04, 0};
        }
        std::vector<int32_t>& value = found->second;
        if (aMr[0] == 0x4C) {
            if (name == "Gate") {
                struct timespec pause = {0, 300 * 1000 * 1000};
                nanosleep(&pause, nullptr);
            }
            unsigned count = Get16(aMr, after_path);
            if (count > value.size()) {
                return {service, 0, 0xFF, 1, 0x05, 0x21};
            }
            Bytes out = {service, 0, 0, 0, 0xC4, 0};
            for (unsigned e = 0; e < count; ++e) {
                Put32(&out, uint32_t(value[e]));
            }
            return out;
        }
        if (aMr[0] == 0x4D) {
            unsigned count = Get16(aMr, after_path + 2);
            for (unsigned e = 0; e < count && e < value.size(); ++e) {
                value[e] = int32_t(Get32(aMr, after_path + 4 + 4 * e));
            }
            return {service, 0, 0, 0};
        }
        if (aMr[0] == 0x53) {
            // Write Tag Fragmented: type, count, byte offset, a piece.
            uint32_t offset = Get32(aMr, after_path + 4);
            size_t length = aMr.size() - (after_path + 8);
            pieces.push_back({offset, length});
            for (size_t b = 0; b < length; ++b) {
                size_t at = offset + b;
                if (at / 4 < value.size()) {
                    uint32_t word = uint32_t(value[at / 4]) & ~(0xFFu << (8 * (at % 4)));
                    value[at / 4] = int32_t(word | (uint32_t(aMr[after_path + 8 + b]) << (8 * (at % 4))));
                }
            }
            return {service, 0, 0, 0};
        }
        return {service, 0, 0x08, 0};
    }

    std::mutex mutex_;
    std::vector<Seen> seen_;
};

/// Waits until aTag's operation has ended; its status.
int Settle(int32_t aTag)
{
    long until = NowMSecs() + 5000;
    int status;
    while ((status = plc_tag_status(aTag)) == PLCTAG_STATUS_PENDING && NowMSecs() < until) {
        struct timespec pause = {0, 2 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return status;
}

/// Starts a read of "Gate" (timeout 0); what is started until it is
/// answered goes out together after it.
int32_t OpenGate(ScriptedPlc& aPlc, const std::string& aMode)
{
    int32_t gate = plc_tag_create(aPlc.Attributes("Gate", aMode).c_str(), 2000);
    EXPECT_GT(gate, 0);
    size_t received = aPlc.Requests().size();
    EXPECT_EQ(plc_tag_read(gate, 0), PLCTAG_STATUS_PENDING);
    long until = NowMSecs() + 5000;
    while (aPlc.Requests().size() == received && NowMSecs() < until) {
        struct timespec pause = {0, 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return gate;
}

TEST(Packing, ConcurrentReadsAndWritesTravelInOnePacket)
{
    for (const char* mode : {"", "&use_connected_msg=0"}) {
        TagTable table;
        table.values["Gate"] = {0};
        for (int t = 0; t < 6; ++t) {
            table.values["T" + std::to_string(t)] = {t};
        }
        ScriptedPlc plc(table.Script());
        int32_t tags[6];
        for (int t = 0; t < 6; ++t) {
            tags[t] = plc_tag_create(plc.Attributes("T" + std::to_string(t), mode).c_str(), 2000);
            ASSERT_GT(tags[t], 0) << mode;
        }
        size_t before = table.SeenSoFar().size();
        int32_t gate = OpenGate(plc, mode);
        // Reads of the even tags, writes of the odd ones, all at once.
        for (int t = 0; t < 6; ++t) {
            if (t % 2) {
                plc_tag_set_int32(tags[t], 0, 100 + t);
                EXPECT_EQ(plc_tag_write(tags[t], 0), PLCTAG_STATUS_PENDING);
            }
            else {
                EXPECT_EQ(plc_tag_read(tags[t], 0), PLCTAG_STATUS_PENDING);
            }
        }
        EXPECT_EQ(Settle(gate), PLCTAG_STATUS_OK);
        for (int t = 0; t < 6; ++t) {
            EXPECT_EQ(Settle(tags[t]), PLCTAG_STATUS_OK) << mode << t;
            EXPECT_EQ(plc_tag_get_int32(tags[t], 0), t % 2 ? 100 + t : t) << mode << t;
            EXPECT_EQ(table.values["T" + std::to_string(t)][0], t % 2 ? 100 + t : t) << mode << t;
        }
        std::vector<Seen> seen = table.SeenSoFar();
        ASSERT_EQ(seen.size(), before + 3) << mode << ": the gate's create and read, then one packet";
        EXPECT_EQ(seen[before + 1].services, 1u);
        EXPECT_EQ(seen[before + 2].services, 6u) << mode;
        EXPECT_EQ(plc.Connections(), 1);
        plc_tag_shutdown();
    }
}

TEST(Packing, EachServiceStatusReachesItsOwnTag)
{
    TagTable table;
    table.values = {{"Gate", {0}}, {"Good", {7}}, {"Other", {8}}, {"Locked", {0}}, {"Short", {1}}, {"Gone", {2}}};
    ScriptedPlc plc(table.Script());
    struct Case {
        const char* name;
        bool write;
        int expected;
    };
    const Case cases[] = {
        {"Good", false, PLCTAG_STATUS_OK},
        {"Locked", true, PLCTAG_ERR_NOT_ALLOWED},
        {"Other", true, PLCTAG_STATUS_OK},
        {"Short", false, PLCTAG_ERR_OUT_OF_BOUNDS},
        {"Gone", false, PLCTAG_ERR_NOT_FOUND},
    };
    std::vector<int32_t> tags;
    for (const Case& c : cases) {
        tags.push_back(plc_tag_create(plc.Attributes(c.name).c_str(), 2000));
        ASSERT_GT(tags.back(), 0) << c.name;
    }
    // Refused from now on, as if the program had changed.
    table.refusals["Locked"] = {0x0F, 0};
    table.refusals["Short"] = {0xFF, 1, 0x05, 0x21};
    table.refusals["Gone"] = {0x04, 0};
    size_t before = table.SeenSoFar().size();
    int32_t gate = OpenGate(plc, "");
    for (size_t k = 0; k < tags.size(); ++k) {
        if (cases[k].write) {
            plc_tag_set_int32(tags[k], 0, 55);
        }
        EXPECT_EQ(cases[k].write ? plc_tag_write(tags[k], 0) : plc_tag_read(tags[k], 0), PLCTAG_STATUS_PENDING);
    }
    EXPECT_EQ(Settle(gate), PLCTAG_STATUS_OK);
    for (size_t k = 0; k < tags.size(); ++k) {
        EXPECT_EQ(Settle(tags[k]), cases[k].expected) << cases[k].name << ": " << plc_tag_decode_error(Settle(tags[k]));
    }
    EXPECT_EQ(plc_tag_get_int32(tags[0], 0), 7);
    EXPECT_EQ(table.values["Other"][0], 55);
    EXPECT_EQ(table.values["Locked"][0], 0);
    std::vector<Seen> seen = table.SeenSoFar();
    ASSERT_EQ(seen.size(), before + 3) << "the gate's create and read, then one packet";
    EXPECT_EQ(seen.back().services, tags.size());
    // The refusals ended nothing: the good tags go on.
    EXPECT_EQ(plc_tag_read(tags[0], 2000), PLCTAG_STATUS_OK);
    EXPECT_EQ(plc.Connections(), 1);
    plc_tag_shutdown();
}

TEST(Packing, WhatDoesNotFitOnePacketGoesInTheNext)
{
    // 40 arrays of 30 DINTs: 126 reply bytes each, more than one packet
    // holds connected (4000) and far more unconnected (500).
    struct Case {
        const char* mode;
        size_t limit;
        size_t fewest_packets;
    };
    const Case cases[] = {
        {"", 4000, 2},
        {"&use_connected_msg=0", 500, 14},
    };
    for (const Case& c : cases) {
        TagTable table;
        table.values["Gate"] = {0};
        std::vector<int32_t> tags;
        for (int t = 0; t < 40; ++t) {
            table.values["Array" + std::to_string(t)] = std::vector<int32_t>(30, t);
        }
        ScriptedPlc plc(table.Script());
        for (int t = 0; t < 40; ++t) {
            tags.push_back(plc_tag_create(
                plc.Attributes("Array" + std::to_string(t), std::string(c.mode) + "&elem_count=30").c_str(), 2000));
            ASSERT_GT(tags.back(), 0) << c.mode << t;
        }
        size_t before = table.SeenSoFar().size();
        int32_t gate = OpenGate(plc, c.mode);
        for (int32_t tag : tags) {
            EXPECT_EQ(plc_tag_read(tag, 0), PLCTAG_STATUS_PENDING);
        }
        EXPECT_EQ(Settle(gate), PLCTAG_STATUS_OK);
        for (int t = 0; t < 40; ++t) {
            EXPECT_EQ(Settle(tags[size_t(t)]), PLCTAG_STATUS_OK) << c.mode << t;
            EXPECT_EQ(plc_tag_get_int32(tags[size_t(t)], 4 * 29), t) << c.mode << t;
        }
        std::vector<Seen> seen = table.SeenSoFar();
        size_t services = 0;
        for (size_t k = before + 2; k < seen.size(); ++k) {  // after the gate's create and read
            EXPECT_LE(seen[k].request_bytes, c.limit) << c.mode << " request " << k;
            EXPECT_LE(seen[k].reply_bytes, c.limit) << c.mode << " reply " << k;
            services += seen[k].services;
        }
        EXPECT_EQ(services, 40u) << c.mode;
        EXPECT_GE(seen.size() - before - 2, c.fewest_packets) << c.mode;
        EXPECT_LE(seen.size() - before - 2, c.fewest_packets + 2) << c.mode << ": packets as full as they go";
        plc_tag_shutdown();
    }
}

TEST(Fragments, AWriteLargerThanARequestIsCutAtWholeElements)
{
    // 1500 DINTs: pieces of a 4000-byte connection and of 500-byte
    // unconnected requests; a controller stores whole elements only.
    for (const char* mode : {"", "&use_connected_msg=0"}) {
        TagTable table;
        table.values["Big"] = std::vector<int32_t>(1500, 0);
        ScriptedPlc plc(table.Script());
        int32_t tag = plc_tag_create(plc.Attributes("Big", std::string(mode) + "&elem_count=1500").c_str(), 3000);
        ASSERT_GT(tag, 0) << mode << plc_tag_decode_error(tag);
        for (int e = 0; e < 1500; ++e) {
            plc_tag_set_int32(tag, 4 * e, 0x01010101 * (e % 100) + e);
        }
        EXPECT_EQ(plc_tag_write(tag, 3000), PLCTAG_STATUS_OK) << mode;
        ASSERT_GE(table.pieces.size(), *mode ? 12u : 2u) << mode;
        uint32_t next = 0;
        for (const auto& piece : table.pieces) {
            EXPECT_EQ(piece.first, next) << mode << ": pieces follow each other";
            EXPECT_EQ(piece.first % 4, 0u) << mode << ": a piece starts at an element";
            EXPECT_EQ(piece.second % 4, 0u) << mode << ": a piece holds whole elements";
            next = piece.first + uint32_t(piece.second);
        }
        EXPECT_EQ(next, 6000u) << mode;
        int wrong = 0;
        for (int e = 0; e < 1500; ++e) {
            wrong += table.values["Big"][size_t(e)] != 0x01010101 * (e % 100) + e;
        }
        EXPECT_EQ(wrong, 0) << mode;
        plc_tag_shutdown();
    }
}

TEST(Packing, ControllersWithoutPacketsAndTagsThatOptOutGetRequestsOfTheirOwn)
{
    struct Case {
        const char* what;
        bool packets_refused;
        const char* extra;
    };
    const Case cases[] = {
        {"a controller that refuses packets", true, ""},
        {"tags with allow_packing=0", false, "&allow_packing=0"},
    };
    for (const Case& c : cases) {
        TagTable table;
        table.values = {{"Gate", {0}}, {"A", {1}}, {"B", {2}}, {"C", {3}}};
        table.packets_refused = c.packets_refused;
        ScriptedPlc plc(table.Script());
        std::vector<int32_t> tags;
        for (const char* name : {"A", "B", "C"}) {
            tags.push_back(plc_tag_create(plc.Attributes(name, c.extra).c_str(), 2000));
            ASSERT_GT(tags.back(), 0) << c.what;
        }
        int32_t gate = OpenGate(plc, "");
        for (int32_t tag : tags) {
            EXPECT_EQ(plc_tag_read(tag, 0), PLCTAG_STATUS_PENDING);
        }
        EXPECT_EQ(Settle(gate), PLCTAG_STATUS_OK);
        for (size_t k = 0; k < tags.size(); ++k) {
            EXPECT_EQ(Settle(tags[k]), PLCTAG_STATUS_OK) << c.what;
            EXPECT_EQ(plc_tag_get_int32(tags[k], 0), int(k) + 1) << c.what;
        }
        int alone = 0;
        for (const Seen& s : table.SeenSoFar()) {
            alone += s.services == 1;
        }
        EXPECT_GE(alone, 3 + 3 + 2) << c.what << ": creates, gate and the three reads each alone";
        plc_tag_shutdown();
    }
}

TEST(Packing, AttributeValuesAreChecked)
{
    TagTable table;
    table.values["A"] = {1};
    ScriptedPlc plc(table.Script());
    EXPECT_GT(plc_tag_create(plc.Attributes("A", "&allow_packing=1").c_str(), 2000), 0);
    EXPECT_EQ(plc_tag_create(plc.Attributes("A", "&allow_packing=yes").c_str(), 2000), PLCTAG_ERR_BAD_PARAM);
    plc_tag_shutdown();
}

/// Drives aCount tags of one simulator the asynchronous way: creates, then
/// writes, then reads, each started for all tags before any is awaited.
int DriveAsync(LogixSim& aSim, int aCount, int aBase)
{
    int failures = 0;
    std::vector<int32_t> tags;
    for (int t = 0; t < aCount; ++t) {
        tags.push_back(plc_tag_create(aSim.Attributes("T" + std::to_string(t)).c_str(), 0));
        failures += tags.back() <= 0;
    }
    for (int32_t tag : tags) {
        failures += Settle(tag) != PLCTAG_STATUS_OK;
    }
    for (int round = 0; round < 3; ++round) {
        for (int t = 0; t < aCount; ++t) {
            plc_tag_set_int32(tags[size_t(t)], 0, aBase + round * 1000 + t);
            failures += plc_tag_write(tags[size_t(t)], 0) != PLCTAG_STATUS_PENDING;
        }
        for (int32_t tag : tags) {
            failures += Settle(tag) != PLCTAG_STATUS_OK;
            plc_tag_set_int32(tag, 0, -1);
            failures += plc_tag_read(tag, 0) != PLCTAG_STATUS_PENDING;
        }
        for (int t = 0; t < aCount; ++t) {
            failures += Settle(tags[size_t(t)]) != PLCTAG_STATUS_OK;
            failures += plc_tag_get_int32(tags[size_t(t)], 0) != aBase + round * 1000 + t;
        }
    }
    for (int32_t tag : tags) {
        plc_tag_destroy(tag);
    }
    return failures;
}

TEST(Packing, AsynchronousUseFromOneThreadPerPlcPacks)
{
    const int kTags = 60;
    std::vector<std::string> names;
    for (int t = 0; t < kTags; ++t) {
        names.push_back("T" + std::to_string(t) + ":DINT");
    }
    // Replies after 20 ms, as a slow controller's come, so that what a
    // phase starts is on its way before the first reply is in even when a
    // loaded machine lets the driving threads run only now and then.
    names.insert(names.end(), {"--delay-ms", "20"});
    LogixSim plcs[2];
    std::string why;
    for (LogixSim& plc : plcs) {
        ASSERT_TRUE(plc.Start(names, &why)) << why;
    }
    int failures[2] = {0, 0};
    std::thread threads[2];
    for (int p = 0; p < 2; ++p) {
        threads[p] = std::thread([&, p] { failures[p] = DriveAsync(plcs[p], kTags, p * 100000); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    plc_tag_shutdown();
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(failures[p], 0) << "PLC " << p;
        SimCounts counts = plcs[p].Stop();
        // 60 creates and 3 x 60 writes and 60 reads, one by one, would be 420.
        printf("PLC %d: %d requests for %d operations\n", p, counts.requests, 7 * kTags);
        EXPECT_LT(counts.requests, 7 * kTags / 4) << "PLC " << p << ": operations were packed";
        EXPECT_EQ(counts.tcp_connections, 1);
    }
}

}  // namespace

namespace {

TEST(Packing, ArraysOnTheSimulatorArePackedToTheConnectionSizeAndArriveWhole)
{
    // 12 arrays of 300 DINTs (1200 bytes each): three to a 4002-byte
    // packet; unconnected each goes alone, in pieces. (Creates go alone:
    // before the first read the client cannot know the type.)
    std::vector<std::string> names;
    for (int t = 0; t < 12; ++t) {
        names.push_back("A" + std::to_string(t) + ":DINT[300]");
    }
    for (const char* mode : {"", "&use_connected_msg=0"}) {
        LogixSim sim;
        std::string why;
        // Replies that take a while, as a controller's do, so that all
        // twelve operations are started while the first is on the wire.
        std::vector<std::string> args = names;
        args.insert(args.end(), {"--delay-ms", "20"});
        ASSERT_TRUE(sim.Start(args, &why)) << why;
        std::vector<int32_t> tags;
        for (int t = 0; t < 12; ++t) {
            tags.push_back(plc_tag_create(sim.Attributes("A" + std::to_string(t), 300, mode).c_str(), 0));
        }
        for (int32_t tag : tags) {
            ASSERT_EQ(Settle(tag), PLCTAG_STATUS_OK) << mode;
        }
        for (size_t t = 0; t < tags.size(); ++t) {
            for (int e = 0; e < 300; ++e) {
                plc_tag_set_int32(tags[t], 4 * e, int32_t(t * 1000) + e);
            }
        }
        for (int32_t tag : tags) {
            EXPECT_EQ(plc_tag_write(tag, 0), PLCTAG_STATUS_PENDING);
        }
        for (int32_t tag : tags) {
            EXPECT_EQ(Settle(tag), PLCTAG_STATUS_OK) << mode;
            plc_tag_set_int32(tag, 0, -1);
            EXPECT_EQ(plc_tag_read(tag, 0), PLCTAG_STATUS_PENDING);
        }
        int wrong = 0;
        for (size_t t = 0; t < tags.size(); ++t) {
            EXPECT_EQ(Settle(tags[t]), PLCTAG_STATUS_OK) << mode;
            for (int e = 0; e < 300; ++e) {
                wrong += plc_tag_get_int32(tags[t], 4 * e) != int32_t(t * 1000) + e;
            }
        }
        EXPECT_EQ(wrong, 0) << mode;
        plc_tag_shutdown();
        std::map<std::string, std::string> values;
        SimCounts counts = sim.Stop(&values);
        EXPECT_EQ(values["A11"].substr(0, 12), "11000,11001,") << mode;
        printf("%s: %d requests for 12 creates, writes and reads of 1200 bytes\n", *mode ? "unconnected" : "connected",
               counts.requests);
        if (!*mode) {
            // Set-up, creates, then writes and reads three to a packet (the
            // first of each may go alone before the others are started).
            EXPECT_LE(counts.requests, 2 + 12 + 5 + 5 + 1);
        }
    }
}

}  // namespace
