// The running eipadapter program with its sensor publisher against a
// private Firebird server: what the database holds reaches assembly 100 on
// the wire, the sensors' PLC states follow the scanners' sessions, and the
// mode switches, outages and odd rows behave.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "adapter_process.h"
#include "db_environment.h"
#include "sensor_db.h"

namespace {

using Image = std::vector<uint32_t>;

/// Milliseconds between two publisher cycles in these tests.
const char* const kPeriodMs = "200";

class PublisherProgram : public DbTest {
protected:
    PublisherProgram() { m_capture_stdout = false; }

    /// Starts the adapter on aAddress with the test database.
    void StartAdapter(const std::string& aAddress, const char* aPeriodMs = kPeriodMs)
    {
        address = aAddress;
        adapter = std::make_unique<AdapterProcess>(std::map<std::string, std::string>{
            {"EIP_IP_ADDRESS", aAddress},
            {"EIP_NETWORK_MASK", "255.0.0.0"},
            {"EIP_PUBLISH_PERIOD_MS", aPeriodMs},
            {"KESTREL_DB_SERVER", TestServer().server()},
            {"KESTREL_DB_FILE", SchemaDatabase()},
            {"KESTREL_DB_PASSWORD", TestServer().password()},
        });
        ASSERT_TRUE(adapter->WaitForOutput("running...")) << adapter->Stdout() << adapter->Stderr();
    }

    void TearDown() override
    {
        if (adapter) {
            adapter->Signal(SIGINT);
            EXPECT_EQ(adapter->WaitExit(), 0) << adapter->Stdout() << adapter->Stderr();
            EXPECT_EQ(adapter->Log().find(TestServer().password()), std::string::npos);
        }
        DbTest::TearDown();
    }

    /// Assembly 100 as 120 words, read with Get_Attribute_Single on a session of its own.
    std::optional<Image> ReadImage()
    {
        EncapClient scanner(address);
        std::vector<uint8_t> data;
        if (!scanner.RegisterSession() || !scanner.GetAttributeSingle(4, 100, 3, &data) ||
            data.size() != 480)
            return std::nullopt;
        Image image(120);
        for (size_t w = 0; w < 120; ++w)
            image[w] = data[4 * w] | data[4 * w + 1] << 8 | data[4 * w + 2] << 16 |
                       uint32_t(data[4 * w + 3]) << 24;
        return image;
    }

    /// Reads the image until aDone holds for it (at most about 10 s).
    Image WaitForImage(const std::function<bool(const Image&)>& aDone)
    {
        Image last;
        for (int i = 0; i < 200; ++i) {
            if (auto image = ReadImage()) {
                last = *image;
                if (aDone(last))
                    return last;
            }
            usleep(50000);
        }
        ADD_FAILURE() << "assembly 100 never became what the test waited for";
        return last;
    }

    /// Waits until the database's plc_state of aMac is aState (at most about 10 s).
    bool WaitForPlcState(const std::string& aMac, const std::string& aState)
    {
        for (int i = 0; i < 200; ++i) {
            if (QueryText("select plc_state from status where mac_address = '" + aMac + "'") == aState)
                return true;
            usleep(50000);
        }
        return false;
    }

    void Execute(const std::string& aStatement)
    {
        soci::transaction tr(m_admin);
        m_admin << aStatement;
        tr.commit();
    }

    /// Waits for two more cycles of the publisher to begin.
    void WaitCycles(int aCount = 2)
    {
        int start = Count(adapter->Stdout(), "thread run!");
        for (int i = 0; i < 200 && Count(adapter->Stdout(), "thread run!") < start + aCount; ++i)
            usleep(50000);
    }

    static std::string Tail(const std::string& aText)
    {
        return aText.substr(aText.size() > 12000 ? aText.size() - 12000 : 0);
    }

    static int Count(const std::string& aText, const std::string& aWhat)
    {
        int n = 0;
        for (size_t at = aText.find(aWhat); at != std::string::npos; at = aText.find(aWhat, at + 1))
            ++n;
        return n;
    }

    std::string address;
    std::unique_ptr<AdapterProcess> adapter;
};

SensorRow row(const std::string& aMac, const std::string& aType, const std::string& aSerial,
              int aIndex, int aStart, int aEnd)
{
    SensorRow r;
    r.mac = aMac;
    r.type = aType;
    r.serial = aSerial;
    r.cip_index = aIndex;
    r.cip_start = aStart;
    r.cip_end = aEnd;
    return r;
}

TEST_F(PublisherProgram, EachSensorTypesBlockReachesTheWire)
{
    SensorRow vexora = row("V1", "Vexora", "23010042", 1, 1, 6);
    vexora.rms = 0.5;
    vexora.rms_velocity = 2.5;
    vexora.temperature_bottom = 21.26;
    vexora.peak = 1.2345;
    SensorRow performance = row("P1", "Performance", "77101200", 2, 7, 14);
    performance.rms = 1.5;
    performance.rms_velocity = 4.0;
    performance.x_acc = -0.5;
    SensorRow breather = row("B1", "Breather", "AB-123456-789", 3, 15, 18);
    SensorRow lubricator = row("L1", "Lubricator", "LU-4410-250612-0007", 4, 19, 23);
    for (const SensorRow& r : {vexora, performance, breather, lubricator})
        InsertSensor(r);
    InsertCommon("server", "cip");
    InsertCommon("unit", "metric");
    StartAdapter("127.0.0.41");

    Image image = WaitForImage([](const Image& i) { return i[1] != 0; });
    Image expected(120, 0);
    const uint32_t words[] = {
        // Vexora at 1: serial, rms, velocity, temperature, date, peak
        23010042, 1024, 2500, 213, 1700000000, 1235,
        // Performance at 7: serial, date, rms|velocity, x_acc|x_vel (x_acc < 0 gives 0),
        // y_acc|y_vel, peak|peak_freq, speed, temperature
        77101200, 1700000000, 98308000, 1500, 250u * 65536 + 1750, 1250u * 65536 + 1480, 1497500, 2125,
        // Breather at 15: serial, date, direction|life, temperature
        123456789, 1700000000, 74286, 2125,
        // Lubricator at 19: serial, date, fill level, flags, misc
        120007, 1700000000, 7250, 7, 194};
    for (size_t k = 0; k < sizeof words / sizeof words[0]; ++k)
        expected[1 + k] = words[k];
    EXPECT_EQ(image, expected);
    EXPECT_NE(adapter->Stdout().find("TEMP: 2125\n"), std::string::npos);

    // The probe shows the same as words with their indices.
    std::string probe;
    if (FILE* p = popen((std::string(EIPPROBE_PATH) + " " + address + " 4 100 3").c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            probe += buf;
        EXPECT_EQ(pclose(p), 0) << probe;
    }
    for (const char* line : {"  word   0: 0 (unit flag: metric)\n", "  word   1: 23010042\n",
                             "  word  23: 194\n"})
        EXPECT_NE(probe.find(line), std::string::npos) << line << probe;
    EXPECT_EQ(Count(probe, "  word "), 24) << probe;

    // Imperial units: the flag, the Vexora's velocity and temperature.
    Execute("update common set val = 'imperial' where name = 'unit'");
    image = WaitForImage([](const Image& i) { return i[0] == 1; });
    EXPECT_EQ(image[3], 98u);
    EXPECT_EQ(image[4], 703u);
}

TEST_F(PublisherProgram, FirstCycleRunsAsSoonAsTheListenersAreOpen)
{
    // A period far longer than the wait below: only a first cycle that does
    // not wait for it fills the image in time.
    InsertSensor(row("V1", "Vexora", "23010042", 1, 1, 6));
    InsertCommon("server", "cip");
    StartAdapter("127.0.0.55", "600000");
    Image image = WaitForImage([](const Image& i) { return i[1] != 0; });
    EXPECT_EQ(image[1], 23010042u);
}

/// The payload of the next UDP datagram to port 2222 seen on the loopback
/// interface through aPacketSocket (an AF_PACKET socket), empty after 3 s.
std::vector<uint8_t> nextIoDatagram(int aPacketSocket)
{
    uint8_t frame[2048];
    // Bounded: the database's TCP traffic passes by too.
    for (int i = 0; i < 20000; ++i) {
        ssize_t n = recv(aPacketSocket, frame, sizeof frame, 0);
        if (n <= 0)
            return {};
        // Loopback frames: 14-byte Ethernet header, IPv4, UDP.
        if (n < 14 + 20 + 8 || frame[12] != 0x08 || frame[13] != 0x00 || frame[14 + 9] != 17)
            continue;
        size_t ip_len = size_t(frame[14] & 0x0F) * 4;
        const uint8_t* udp = frame + 14 + ip_len;
        if (udp + 8 > frame + n || (udp[2] << 8 | udp[3]) != 2222)
            continue;
        return std::vector<uint8_t>(udp + 8, static_cast<const uint8_t*>(frame + n));
    }
    return {};
}

TEST_F(PublisherProgram, ClassOneConnectionCarriesTheImage)
{
    // The adapter's own I/O socket holds UDP port 2222 of this host, so the
    // produced datagrams are watched on the loopback interface (root only).
    int watch = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_IP));
    if (watch < 0)
        GTEST_SKIP() << "no packet socket (needs root): " << strerror(errno);
    sockaddr_ll lo{};
    lo.sll_family = AF_PACKET;
    lo.sll_protocol = htons(ETH_P_IP);
    lo.sll_ifindex = int(if_nametoindex("lo"));
    ASSERT_EQ(bind(watch, reinterpret_cast<sockaddr*>(&lo), sizeof lo), 0) << strerror(errno);
    timeval tv{3, 0};
    setsockopt(watch, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    SensorRow breather = row("B1", "Breather", "AB-123456-789", 1, 40, 43);
    InsertSensor(breather);
    InsertCommon("server", "cip");
    InsertCommon("unit", "imperial");
    StartAdapter("127.0.0.49");
    Image image = WaitForImage([](const Image& i) { return i[40] != 0; });
    ASSERT_EQ(image[40], 123456789u);
    ASSERT_EQ(image[0], 1u);

    EncapClient scanner(address);
    ASSERT_NE(scanner.RegisterSession(), 0u);
    ASSERT_TRUE(scanner.OpenInputOnly(50000)) << (usleep(300000), Tail(adapter->Stdout()));
    for (int k = 0; k < 3; ++k) {
        std::vector<uint8_t> d = nextIoDatagram(watch);
        // Two items: sequenced address (4 + 8 bytes), connected data (4 + 2 + 480 bytes).
        ASSERT_EQ(d.size(), 2u + 12 + 4 + 2 + 480) << Tail(adapter->Stdout());
        Image produced(120);
        const uint8_t* data = d.data() + 2 + 12 + 4 + 2;
        for (size_t w = 0; w < 120; ++w)
            produced[w] = data[4 * w] | data[4 * w + 1] << 8 | data[4 * w + 2] << 16 |
                          uint32_t(data[4 * w + 3]) << 24;
        EXPECT_EQ(produced, image);
    }
    close(watch);
}

TEST_F(PublisherProgram, PlcStateFollowsAScannersSession)
{
    InsertSensor(row("V1", "Vexora", "1", 1, 1, 6));
    Execute("update status set plc_state = 'UP'");
    InsertCommon("server", "cip");
    StartAdapter("127.0.0.42");

    EXPECT_TRUE(WaitForPlcState("V1", "DOWN"));
    EXPECT_TRUE(adapter->WaitForLog("Sensor:V1 has been updated to DOWN!"));
    {
        EncapClient plc(address);
        ASSERT_NE(plc.RegisterSession(), 0u);
        EXPECT_TRUE(WaitForPlcState("V1", "UP"));
        EXPECT_TRUE(adapter->WaitForOutput("Sensor:V1 has been updated to UP!"));
    }
    EXPECT_TRUE(WaitForPlcState("V1", "DOWN"));
    WaitCycles();
    EXPECT_EQ(adapter->LogCount("has been updated to"), 3) << adapter->Log();
}

TEST_F(PublisherProgram, SwitchToTheTagWriterClearsAfterTheLastSensorOnce)
{
    InsertSensor(row("V1", "Vexora", "11", 1, 1, 6));
    InsertSensor(row("V2", "Vexora", "22", 2, 20, 25));
    InsertCommon("server", "cip");
    StartAdapter("127.0.0.43");
    WaitForImage([](const Image& i) { return i[20] == 22; });

    // V2 leaves the list as the tag writer takes over: the 20 words after V1 go.
    {
        soci::transaction tr(m_admin);
        m_admin << "update status set plc_state = '-' where mac_address = 'V2'";
        m_admin << "update common set val = 'eip' where name = 'server'";
        m_admin << "update status set plc_state = 'UP' where mac_address = 'V1'";
        tr.commit();
    }
    Image image = WaitForImage([](const Image& i) { return i[20] == 0; });
    EXPECT_EQ(image[1], 11u);
    for (int w = 7; w <= 26; ++w)
        EXPECT_EQ(image[w], 0u) << w;
    WaitCycles();
    EXPECT_EQ(Count(adapter->Stdout(), "Switching from CIP to EtherNet/IP...\n"), 1);
    EXPECT_EQ(adapter->LogCount("Switching from CIP to EtherNet/IP..."), 1);
    // The tag writer's turn: the adapter leaves the states alone.
    EXPECT_EQ(QueryText("select plc_state from status where mac_address = 'V1'"), "UP");

    Execute("update common set val = 'cip' where name = 'server'");
    EXPECT_TRUE(adapter->WaitForLog("Switching from EtherNet/IP to CIP..."));
    EXPECT_TRUE(WaitForPlcState("V1", "DOWN"));
    EXPECT_EQ(adapter->LogCount("Switching from EtherNet/IP to CIP..."), 1);
}

TEST_F(PublisherProgram, DatabaseOutageLeavesImageAndModeAlone)
{
    InsertSensor(row("V1", "Vexora", "11", 1, 1, 6));
    InsertCommon("server", "cip");
    InsertCommon("unit", "imperial");
    StartAdapter("127.0.0.44");
    Image before = WaitForImage([](const Image& i) { return i[0] == 1 && i[1] == 11; });

    TestServer().Stop();
    ASSERT_TRUE(adapter->WaitForLog("Could not get sensors table. ERROR: "));
    int zoffsets = Count(adapter->Stdout(), "zoffset");
    WaitCycles();
    // The outage is told once, with where the database is and what the
    // first failing call met; the calls' own reports go on every cycle.
    const std::string where = "(server 127.0.0.1, port " + std::to_string(TestServer().port()) +
                              ", database " + SchemaDatabase() + ")";
    EXPECT_EQ(adapter->LogCount("Sensor database unavailable " + where + ": "), 1) << adapter->Log();
    EXPECT_EQ(Count(adapter->Stdout(), "Sensor database unavailable " + where + ": "), 1);
    EXPECT_EQ(adapter->LogCount("unavailable " + where + ": Session is not connected."), 0) << adapter->Log();
    EXPECT_EQ(ReadImage(), before);
    EXPECT_EQ(Count(adapter->Stdout(), "zoffset"), zoffsets);
    EXPECT_EQ(adapter->Stdout().find("Switching"), std::string::npos);
    EXPECT_GE(adapter->LogCount("Could not get common table. ERROR: "), 2);
    // Still in adapter mode: a new scanner session is counted and logged.
    {
        EncapClient plc(address);
        ASSERT_NE(plc.RegisterSession(), 0u);
        EXPECT_TRUE(adapter->WaitForLog("New connections over TCP: "));
    }

    std::string error;
    ASSERT_TRUE(TestServer().Start(&error)) << error;
    m_admin.close();
    sensordb::Connect(m_admin, SettingsFor(SchemaDatabase()));
    Execute("update sensor set date_t = 5 where mac_address = 'V1'");
    Image after = WaitForImage([](const Image& i) { return i[5] == 5; });
    EXPECT_EQ(after[0], 1u);
    EXPECT_EQ(adapter->Stdout().find("Switching"), std::string::npos);
    ASSERT_TRUE(adapter->WaitForLog("Sensor database available again " + where));
    WaitCycles();
    EXPECT_EQ(adapter->LogCount("Sensor database available again " + where + "\n"), 1) << adapter->Log();
    EXPECT_EQ(Count(adapter->Stdout(), "Sensor database available again " + where + "\n"), 1);
    EXPECT_EQ(adapter->LogCount("Sensor database unavailable"), 1);
}

TEST_F(PublisherProgram, ShortSerialNumbersAndBlocksAtTheEndKeepItRunning)
{
    InsertSensor(row("L1", "Lubricator", "LU-44", 1, 1, 5));
    InsertSensor(row("B1", "Breather", "AB-12", 2, 117, 120));
    InsertCommon("server", "cip");
    StartAdapter("127.0.0.45");

    Image image = WaitForImage([](const Image& i) { return i[118] != 0; });
    EXPECT_EQ(image[1], 0u);           // no characters for the lubricator's number
    EXPECT_EQ(image[2], 1700000000u);
    EXPECT_EQ(image[117], 12u);        // the breather's two digits
    EXPECT_EQ(image[119], 74286u);     // its temperature word would be word 120
    WaitCycles();
    // Handing over to the tag writer clears from word 121: nothing.
    Execute("update common set val = 'eip' where name = 'server'");
    EXPECT_TRUE(adapter->WaitForLog("Switching from CIP to EtherNet/IP..."));
    EXPECT_EQ(ReadImage(), image);
}

TEST_F(PublisherProgram, SessionThatClosesWhileTheTagWriterServesLeavesNoStaleSlot)
{
    InsertSensor(row("V1", "Vexora", "11", 1, 1, 6));
    InsertCommon("server", "cip");
    StartAdapter("127.0.0.46");
    auto first = std::make_unique<EncapClient>(address);
    ASSERT_NE(first->RegisterSession(), 0u);
    ASSERT_TRUE(adapter->WaitForLog("New connections over TCP: "));
    ASSERT_TRUE(WaitForPlcState("V1", "UP"));

    Execute("update common set val = 'eip' where name = 'server'");
    ASSERT_TRUE(adapter->WaitForLog("Switching from CIP to EtherNet/IP..."));
    first.reset();  // closes while the tag writer serves
    // Sessions take the slots in turn: after four more the fifth gets the first one's slot.
    for (int i = 0; i < 4; ++i) {
        EncapClient passing(address);
        ASSERT_NE(passing.RegisterSession(), 0u);
        passing.Close();
        usleep(100000);
    }
    EncapClient second(address);
    ASSERT_NE(second.RegisterSession(), 0u);
    WaitCycles(1);

    Execute("update common set val = 'cip' where name = 'server'");
    ASSERT_TRUE(adapter->WaitForLog("Switching from EtherNet/IP to CIP..."));
    EXPECT_TRUE(adapter->WaitForLog("New connections over TCP: 127.0.0.1"));
    usleep(300000);
    EXPECT_EQ(adapter->LogCount("New connections over TCP: "), 2) << adapter->Log();
    second.Close();
    EXPECT_TRUE(adapter->WaitForLog("Closed connection: "));
    EXPECT_TRUE(WaitForPlcState("V1", "DOWN"));
}

TEST_F(PublisherProgram, SignalWhileACycleHoldsTheDatabaseEndsWithZero)
{
    // With no wait between cycles, the signal always meets an open
    // database connection (the client library's own signal handling would
    // shut it down under the publisher).
    InsertSensor(row("V1", "Vexora", "11", 1, 1, 6));
    InsertCommon("server", "cip");
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        StartAdapter("127.0.0.48", "0");
        WaitCycles(3);
        adapter->Signal(sig);
        std::string out = adapter->Stdout();
        EXPECT_EQ(adapter->WaitExit(), 0) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0)
                                          << adapter->Stderr();
        adapter.reset();
    }
}

TEST_F(PublisherProgram, WorkerKeepsOneConnectionFromCycleToCycle)
{
    // The database client library keeps a little of every connection ever
    // made, so the worker makes one, not one per cycle.
    InsertSensor(row("V1", "Vexora", "11", 1, 1, 6));
    InsertCommon("server", "cip");
    StartAdapter("127.0.0.54", "20");
    WaitForImage([](const Image& i) { return i[1] == 11; });
    const std::string kOthers =
        "select cast(list(mon$attachment_id) as varchar(400)) from mon$attachments "
        "where mon$attachment_id <> current_connection and mon$system_flag = 0";
    std::string first = QueryText(kOthers);
    EXPECT_NE(first, "<null>");  // also between two cycles
    EXPECT_EQ(first.find(','), std::string::npos) << first;
    for (int i = 0; i < 5; ++i) {
        WaitCycles(3);
        EXPECT_EQ(QueryText(kOthers), first);
    }
}

TEST_F(PublisherProgram, ServerKilledDuringCyclesLeavesTheImageAloneUntilItIsBack)
{
    InsertSensor(row("V1", "Vexora", "11", 1, 1, 6));
    InsertCommon("server", "cip");
    InsertCommon("unit", "imperial");
    // No wait between cycles: the server dies before, during or after a
    // cycle's reads, its state update or the end of its connection.
    StartAdapter("127.0.0.50", "0");
    const int kDelaysUs[] = {0, 700, 2000, 5000, 11000, 23000, 47000};
    int round = 0;
    for (int delayUs : kDelaysUs) {
        SCOPED_TRACE("killed " + std::to_string(delayUs) + " us after a cycle began");
        const uint32_t stamp = uint32_t(1000 + ++round);
        Execute("update sensor set date_t = " + std::to_string(stamp) + " where mac_address = 'V1'");
        // The server is back and the cycles read it again.
        Image before = WaitForImage([&](const Image& i) { return i[5] == stamp; });
        ASSERT_EQ(before[0], 1u);
        int reported = adapter->LogCount("Could not ");
        WaitCycles(1);
        usleep(useconds_t(delayUs));
        TestServer().Kill();

        ASSERT_TRUE(adapter->WaitForLog("Could not get sensors table. ERROR: "));
        for (int i = 0; i < 200 && adapter->LogCount("Could not ") < reported + 2; ++i)
            usleep(50000);
        WaitCycles(2);
        // Nothing changed: the last good image is still served, the mode
        // is the same.
        ASSERT_EQ(ReadImage(), before) << adapter->Stderr();
        EXPECT_EQ(adapter->Stdout().find("Switching"), std::string::npos);
        EXPECT_NE(adapter->Stdout().find("Session is not connected."), std::string::npos);

        std::string error;
        ASSERT_TRUE(TestServer().Start(&error)) << error;
        ReconnectAdmin();
    }
    EXPECT_EQ(adapter->Stdout().find("Sensor publisher cycle failed"), std::string::npos);
    Execute("update common set val = 'metric' where name = 'unit'");
    WaitForImage([](const Image& i) { return i[0] == 0; });
}

TEST_F(PublisherProgram, ServerThatStopsAnsweringHoldsUpNeitherTheMainLoopNorTheEnd)
{
    InsertSensor(row("V1", "Vexora", "11", 1, 1, 6));
    InsertCommon("server", "cip");
    StartAdapter("127.0.0.53", "50");
    Image before = WaitForImage([](const Image& i) { return i[1] == 11; });
    TestServer().Pause();
    WaitCycles(1);
    usleep(400000);  // longer than a cycle: the worker waits for the server
    EXPECT_EQ(ReadImage(), before);
    TestServer().Resume();
    Execute("update sensor set date_t = 77 where mac_address = 'V1'");
    WaitForImage([](const Image& i) { return i[5] == 77; });
    adapter->Signal(SIGINT);
    EXPECT_EQ(adapter->WaitExit(), 0) << adapter->Stderr();
    adapter.reset();

    // A stop signal while the worker waits for the server.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        StartAdapter("127.0.0.53", "0");
        WaitForImage([](const Image& i) { return i[5] == 77; });
        TestServer().Pause();
        usleep(300000);
        adapter->Signal(sig);
        EXPECT_EQ(adapter->WaitExit(), 0) << adapter->Stderr();
        EXPECT_NE(adapter->Stdout().find("cleaning up and ending..."), std::string::npos);
        adapter.reset();
        TestServer().Resume();
    }
}

}  // namespace
