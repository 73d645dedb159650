// The hand-over of the sensor image under load: the adapter's stack runs in
// this process on 127.0.0.47 with the application's assemblies and hooks, a
// worker thread runs publisher cycles that alternate between two complete
// images, and a scanner reads assembly 100 as fast as it can. Every read must
// be one image or the other, never a mix.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "adapter_process.h"
#include "adapter_state.h"
#include "cipcommon.h"
#include "sensor_publisher.h"
#include "tessel_api.h"
#include "trace.h"

namespace {

const char* const kStackIp = "127.0.0.47";
const int kReads = 3000;

/// 20 Breathers (4 words each, words 1 to 80); every word of the two
/// variants differs, word 0 included (metric against imperial).
std::vector<Sensor> breathers(int aVariant)
{
    std::vector<Sensor> list;
    for (int i = 0; i < 20; ++i) {
        Sensor s = MakeAdapterSensor();
        s.mac_address = "M" + std::to_string(i);
        s.sensorType = "Breather";
        s.plc_state = "DOWN";
        s.serial_number = aVariant == 0 ? "AB_111111_111" : "AB_222222_222";
        s.cip_start = 1 + 4 * i;
        s.cip_end = s.cip_start + 3;
        s.date_t = (aVariant + 1) * 1000 + i;
        s.breather_direction = aVariant;
        s.breather_life = 10.0f + 10.0f * aVariant;
        s.temperature_bottom = 20.0f + i;
        list.push_back(s);
    }
    return list;
}

std::map<std::string, std::string> settings(int aVariant)
{
    return {{"server", "cip"}, {"unit", aVariant == 0 ? "metric" : "imperial"}};
}

TEST(ImageHandover, ReadsNeverMixTwoImages)
{
    g_TESSEL_TRACE_LEVEL = 0;
    runningIndicator = 1;
    numberOfActiveConnections = 0;
    const SensorPublisher::StateWriter noStates = [](const std::string&, const std::string&) {
        return true;
    };

    // The two images as one cycle builds them.
    SensorImage images[2];
    for (int v = 0; v < 2; ++v) {
        ImageHandover unused;
        SensorPublisher reference(unused);
        reference.RunCycle(breathers(v), settings(v), noStates);
        images[v] = reference.Image();
    }
    for (int w = 0; w <= 80; ++w)
        ASSERT_NE(images[0].Word(w), images[1].Word(w)) << w;

    CipStackInit(1);
    ConfigureNetworkInterface(kStackIp, "255.0.0.0", "0.0.0.0");
    ASSERT_EQ(ApplicationInitialization(), kEipStatusOk);
    ASSERT_EQ(NetworkHandlerInitialize(), kEipStatusOk);

    std::atomic<bool> done{false};
    std::atomic<long> cycles{0};
    std::thread worker([&] {
        SensorPublisher publisher(SensorImageHandover());
        const std::vector<Sensor> lists[2] = {breathers(0), breathers(1)};
        for (int v = 0; !done; v ^= 1, ++cycles)
            publisher.RunCycle(lists[v], settings(v), noStates);
    });
    while (cycles < 2)
        std::this_thread::yield();

    int seen[2] = {0, 0};
    int mixed = 0, failed = 0;
    std::thread scanner([&] {
        EncapClient client(kStackIp);
        if (client.RegisterSession() != 0) {
            std::vector<uint8_t> data;
            for (int i = 0; i < kReads; ++i) {
                if (!client.GetAttributeSingle(4, 100, 3, &data) || data.size() != size_t(kImageBytes)) {
                    ++failed;
                    continue;
                }
                if (memcmp(data.data(), images[0].Bytes(), kImageBytes) == 0)
                    ++seen[0];
                else if (memcmp(data.data(), images[1].Bytes(), kImageBytes) == 0)
                    ++seen[1];
                else
                    ++mixed;
            }
        }
        else {
            failed = kReads;
        }
        done = true;
    });

    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done && std::chrono::steady_clock::now() < until)
        NetworkHandlerProcessOnce();
    done = true;
    scanner.join();
    worker.join();
    NetworkHandlerFinish();
    ShutdownCipStack();

    printf("%d reads of assembly 100 during %ld publisher cycles: %d of the first image, %d of "
           "the second\n", kReads, cycles.load(), seen[0], seen[1]);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(mixed, 0);
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
}

}  // namespace
