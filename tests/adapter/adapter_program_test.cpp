/*
 * Starts the real adapter program once per case and judges it from outside, by its exit code, its
 * two output streams and its log file. Most cases build a settings map, pass it to AdapterProcess
 * as environment variables, wait for the running message, send a signal and then check what was
 * printed; the cases with unusable settings or a taken address skip the signal and expect the
 * program to end by itself with 2 or 3. Output that must be complete is read after WaitExit, since
 * only then can nothing more be added to it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "adapter_process.h"

namespace {

/// Settings for an adapter on its own loopback address.
std::map<std::string, std::string> onLoopback(const std::string& aAddress)
{
    // Linux treats the whole 127 block as loopback, so an adapter can bind any address in it
    // without an interface being set up, and the mask covers that block.
    return {{"EIP_IP_ADDRESS", aAddress}, {"EIP_NETWORK_MASK", "255.0.0.0"}};
}

/// A publisher period far beyond the test's waits: an exit that waited for
/// the worker's period would time out.
const char* const kLongPeriodMs = "600000";

// Counts in a text the caller has already captured, so several checks can share one reading;
// LogCount reads the log file anew on each call.
int CountOf(const std::string& aText, const std::string& aPart)
{
    int n = 0;
    for (size_t at = aText.find(aPart); at != std::string::npos; at = aText.find(aPart, at + 1))
        ++n;
    return n;
}

TEST(AdapterProgram, EndsWithZeroOnSigintSighupAndSigterm)
{
    // Each signal needs a process of its own, as the one before has ended by then.
    for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        auto settings = onLoopback("127.0.0.5");
        settings["EIP_PUBLISH_PERIOD_MS"] = kLongPeriodMs;
        AdapterProcess adapter(settings);
        // The signal is held back until the program reports that it runs, so the exit under test
        // is that of a working adapter and not of one still starting.
        ASSERT_TRUE(adapter.WaitForOutput("running...")) << adapter.Stdout() << adapter.Stderr();
        adapter.Signal(sig);
        EXPECT_EQ(adapter.WaitExit(), 0);
        std::string out = adapter.Stdout();
        // Position 0 means the output has to begin with this text; the other checks accept theirs
        // anywhere.
        EXPECT_EQ(out.find("CIP INIT"), 0u) << out;
        EXPECT_NE(out.find("Starting work thread...\n"), std::string::npos) << out;
        EXPECT_NE(out.find("got signal"), std::string::npos) << out;
        EXPECT_NE(out.find("\ncleaning up and ending..."), std::string::npos) << out;
    }
}

TEST(AdapterProgram, BadMacAddressTextEndsWithTwo)
{
    auto settings = onLoopback("127.0.0.6");
    // Five groups instead of six, with separators that are otherwise right, so it is the length of
    // the address that has to be noticed.
    settings["EIP_MAC_ADDRESS"] = "00:15:C5:BF:D0";
    settings["EIP_PUBLISH_PERIOD_MS"] = kLongPeriodMs;
    AdapterProcess adapter(settings);
    // The worker has started by then; it is stopped, not left to std::terminate.
    EXPECT_EQ(adapter.WaitExit(), 2);
    // This line shows that the worker was started before the address was refused. The text is
    // matched exactly as the program prints it, spelling included.
    EXPECT_NE(adapter.Stdout().find("thread star!!!t"), std::string::npos) << adapter.Stdout();
    EXPECT_NE(adapter.Stdout().find("Bad macaddress format. It can use either : or - to separate:\n"
                                    " e.g. 00:15:C5:BF:D0:87 or 00-15-C5-BF-D0-87"),
              std::string::npos)
        << adapter.Stdout();
}

TEST(AdapterProgram, UnusableSettingIsNamedAndEndsWithTwo)
{
    // The first value is no number at all, while the second is a well-formed number that has to be
    // refused for its size.
    const std::pair<const char*, const char*> cases[] = {
        {"EIP_SERIAL_NUMBER", "twelve"},
        {"EIP_TRACE_LEVEL", "16"},
    };
    for (const auto& c : cases) {
        auto settings = onLoopback("127.0.0.6");
        settings[c.first] = c.second;
        AdapterProcess adapter(settings);
        EXPECT_EQ(adapter.WaitExit(), 2);
        // The exit code is the same for both settings, so only the name on standard error tells
        // the user which one to correct.
        EXPECT_NE(adapter.Stderr().find(c.first), std::string::npos) << adapter.Stderr();
    }
}

TEST(AdapterProgram, AddressThatCannotBeBoundEndsWithThree)
{
    // Another listener already holds 127.0.0.7:44818.
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(44818);
    inet_pton(AF_INET, "127.0.0.7", &sa.sin_addr);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // A listening socket keeps the address taken even for a program that binds with SO_REUSEADDR,
    // so the adapter's own bind has to fail.
    ASSERT_EQ(listen(holder, 1), 0);

    AdapterProcess adapter(onLoopback("127.0.0.7"));
    // 3 sets a network failure apart from the 2 that unusable settings give.
    EXPECT_EQ(adapter.WaitExit(), 3);
    EXPECT_NE(adapter.Stderr().find("Unable to initialize NetworkHandlers"), std::string::npos)
        << adapter.Stderr();
    // Why: the listener, its address and the system's reason.
    EXPECT_NE(adapter.Stderr().find("TCP listener 127.0.0.7:44818: bind: Address already in use"),
              std::string::npos)
        << adapter.Stderr();
    // Released only after the adapter has ended, so the address stays taken during its whole
    // start.
    close(holder);
}

TEST(AdapterProgram, BadAddressSettingsAreNamedAndEndWithTwo)
{
    const std::pair<const char*, const char*> cases[] = {
        {"EIP_IP_ADDRESS", "not.an.address"},
        {"EIP_IP_ADDRESS", "300.1.1.1"},
        {"EIP_IP_ADDRESS", ""},
        {"EIP_NETWORK_MASK", "255.255.255"},
        {"EIP_NETWORK_MASK", "255.0.255.0"},
        {"EIP_GATEWAY", "gateway"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + "='" + c.second + "'");
        auto settings = onLoopback("127.0.0.6");
        // Replaces the good value from onLoopback, or adds the gateway, which that map lacks; the
        // case's value is thus the only bad one.
        settings[c.first] = c.second;
        AdapterProcess adapter(settings);
        EXPECT_EQ(adapter.WaitExit(), 2);
        std::string err = adapter.Stderr();
        EXPECT_NE(err.find(std::string(c.first) + " must be"), std::string::npos) << err;
        // The quotes are part of the search, so the message has to show the refused value whole
        // and delimited.
        EXPECT_NE(err.find(std::string("'") + c.second + "'"), std::string::npos) << err;
        // The program has to refuse the setting before it ever reports that it runs.
        EXPECT_EQ(adapter.Stdout().find("running..."), std::string::npos);
    }
}

TEST(AdapterProgram, MissingSettingsFileEndsWithTwo)
{
    auto settings = onLoopback("127.0.0.6");
    // AdapterProcess applies the test's map after its own default for this variable, so this path
    // is the one the program sees and the one the message must repeat.
    settings["KESTREL_SETTINGS_FILE"] = "/nonexistent/gateway.conf";
    AdapterProcess adapter(settings);
    EXPECT_EQ(adapter.WaitExit(), 2);
    EXPECT_NE(adapter.Stderr().find("KESTREL_SETTINGS_FILE names '/nonexistent/gateway.conf': "
                                    "No such file or directory"),
              std::string::npos)
        << adapter.Stderr();
}

TEST(AdapterProgram, UnknownKeyInTheSettingsFileIsWarnedAbout)
{
    // A typo for EIP_IP_ADDRESS: the line is ignored, the adapter runs, and
    // standard error names the file, the line and the unknown key.
    std::string file = "/tmp/eipadapter_settings_" + std::to_string(getpid()) + ".conf";
    {
        FILE* f = fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("EIP_IP_ADRESS=127.0.0.6\n", f);
        // Closing the file flushes the line to it before the adapter starts and reads it.
        fclose(f);
    }
    // The usable address comes from the environment, so the start does not depend on the misspelt
    // line.
    auto settings = onLoopback("127.0.0.6");
    settings["KESTREL_SETTINGS_FILE"] = file;
    AdapterProcess adapter(settings);
    ASSERT_TRUE(adapter.WaitForOutput("running...")) << adapter.Stdout() << adapter.Stderr();
    adapter.Signal(SIGINT);
    EXPECT_EQ(adapter.WaitExit(), 0);
    // The 1 between the colons is the line number; the file has just one line.
    EXPECT_NE(adapter.Stderr().find("Warning: " + file + ":1: unknown setting EIP_IP_ADRESS"),
              std::string::npos)
        << adapter.Stderr();
    unlink(file.c_str());
}

TEST(AdapterProgram, LogsRegisteredSessionsOnceAndTheirClose)
{
    AdapterProcess adapter(onLoopback("127.0.0.8"));
    ASSERT_TRUE(adapter.WaitForOutput("running...")) << adapter.Stdout() << adapter.Stderr();

    // A connection that never registers a session is not counted.
    EncapClient idle("127.0.0.8");
    ASSERT_TRUE(idle.Connected());

    {
        // The client lives only in this block: its destructor closes the socket at the end, and
        // that close is what the next wait looks for.
        EncapClient plc("127.0.0.8");
        ASSERT_TRUE(plc.Connected());
        EXPECT_NE(plc.RegisterSession(), 0u);
        ASSERT_TRUE(adapter.WaitForLog("New connections over TCP: 127.0.0.1")) << adapter.Log();
        // Standard output has a space before the colon and the log has none, so each needs its own
        // search text.
        EXPECT_TRUE(adapter.WaitForOutput("New connections over TCP : 127.0.0.1"));
        // Waiting for a text proves only that it came once; the pause gives a repeated line time
        // to appear before the count.
        usleep(200000);
        EXPECT_EQ(adapter.LogCount("New connections over TCP: "), 1) << adapter.Log();
    }
    ASSERT_TRUE(adapter.WaitForLog("Closed connection: 127.0.0.1")) << adapter.Log();
    EXPECT_TRUE(adapter.WaitForOutput("Closed connection: 127.0.0.1"));

    // Counting again after the close shows that the end of the session is logged once and does not
    // log the connection a second time.
    usleep(200000);
    EXPECT_EQ(adapter.LogCount("New connections over TCP: "), 1) << adapter.Log();
    EXPECT_EQ(adapter.LogCount("Closed connection: "), 1) << adapter.Log();

    adapter.Signal(SIGINT);
    EXPECT_EQ(adapter.WaitExit(), 0);
}

TEST(AdapterProgram, TraceLevelSettingSelectsTheTraces)
{
    // The start-up trace of the listeners is an info trace; the hex dump of a
    // received message is printed at every level but 0, which prints nothing
    // of the stack at all.
    const char* const kInfo = "NetworkHandlerInitialize:\n tcp_listener";
    // Level 1 is the case that separates the two kinds of trace: the dump is there and the
    // start-up trace is not.
    const struct {
        const char* level;  // nullptr: the default
        bool info;
        bool dump;
    } cases[] = {{nullptr, true, true}, {"8", true, true}, {"1", false, true}, {"0", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level ? c.level : "default");
        auto settings = onLoopback("127.0.0.51");
        // Leaving the variable out, instead of setting it to some value, is what exercises the
        // program's default.
        if (c.level)
            settings["EIP_TRACE_LEVEL"] = c.level;
        AdapterProcess adapter(settings);
        ASSERT_TRUE(adapter.WaitForOutput("running...")) << adapter.Stdout() << adapter.Stderr();
        {
            EncapClient plc("127.0.0.51");
            // The request sent here is the received message whose hex dump is looked for below.
            EXPECT_NE(plc.RegisterSession(), 0u);
            EXPECT_TRUE(adapter.WaitForOutput("New connections over TCP : 127.0.0.1"));
        }
        adapter.Signal(SIGINT);
        EXPECT_EQ(adapter.WaitExit(), 0);
        std::string out = adapter.Stdout();
        // Comparing the two truth values checks both directions: the trace must be there when
        // expected and missing when not.
        EXPECT_EQ(out.find(kInfo) != std::string::npos, c.info) << out;
        // These are the first four bytes that RegisterSession sends, in the order sent.
        EXPECT_EQ(out.find("rTCP: 65 00 04 00") != std::string::npos, c.dump) << out;
        if (!c.dump) {
            for (const char* stack : {"HandleReceivedExplicitTcpData", "RegisterSession[", "CloseSocket"})
                EXPECT_EQ(out.find(stack), std::string::npos) << out;
        }
    }
}

TEST(AdapterProgram, WarnsOnceWhenTheBuiltInDatabasePasswordIsInUse)
{
    // The two cases differ only in the password, so the warning has to depend on its value and not
    // merely on the variable being set.
    const struct {
        const char* password;
        bool warned;
    } cases[] = {{"tulipvase", true}, {"s3cret-of-the-plant", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        auto settings = onLoopback("127.0.0.62");
        settings["KESTREL_DB_PASSWORD"] = c.password;
        settings["EIP_PUBLISH_PERIOD_MS"] = kLongPeriodMs;
        AdapterProcess adapter(settings);
        ASSERT_TRUE(adapter.WaitForOutput("running...")) << adapter.Stdout() << adapter.Stderr();
        adapter.Signal(SIGINT);
        EXPECT_EQ(adapter.WaitExit(), 0);
        std::string err = adapter.Stderr(), log = adapter.Log(), out = adapter.Stdout();
        const std::string warning = "KESTREL_DB_PASSWORD is the built-in default";
        // A count of exactly one, in standard error and in the log separately, also fails when the
        // warning is repeated.
        EXPECT_EQ(CountOf(err, warning), c.warned ? 1 : 0) << err;
        EXPECT_EQ(CountOf(log, warning), c.warned ? 1 : 0) << log;
        // The password itself must not show up in any of the three texts, whether or not it caused
        // the warning.
        for (const std::string* text : {&err, &log, &out})
            EXPECT_EQ(text->find(c.password), std::string::npos) << *text;
    }
}

/// What eipprobe prints for aArgs (after the program's path).
std::string probe(const std::string& aArgs, int* aStatus)
{
    std::string out;
    // popen hands the line to a shell, which splits aArgs at its spaces, so "1 1 6" arrives as
    // three arguments; 2>&1 adds error messages to the captured text.
    if (FILE* p = popen((std::string(EIPPROBE_PATH) + " " + aArgs + " 2>&1").c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        // pclose waits for the program and returns its wait status; a death by signal becomes -1.
        // If popen fails, aStatus is left as the caller set it.
        int status = pclose(p);
        *aStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return out;
}

TEST(AdapterProgram, ProbeDecodesTheIdentityAndShowsOtherAttributesInHex)
{
    auto settings = onLoopback("127.0.0.56");
    // Chosen values for the serial number and the host name, so the table below can tell that the
    // replies carry the settings.
    settings["EIP_SERIAL_NUMBER"] = "4023";
    settings["EIP_HOST_NAME"] = "gw7";
    settings["EIP_PUBLISH_PERIOD_MS"] = kLongPeriodMs;
    AdapterProcess adapter(settings);
    ASSERT_TRUE(adapter.WaitForOutput("running...")) << adapter.Stdout() << adapter.Stderr();
    // With no numbers given the probe asks for 1/1/7, whose 17 bytes are one length byte and 16
    // characters. The host name "gw7" comes back as 03 00, a two-byte little-endian length, then
    // 67 77 37, its characters, five bytes in all. The status line stops after 0x, which leaves
    // its value open, and an attribute that is refused makes the probe exit with 1.
    const struct {
        const char* args;
        int status;
        const char* line;
    } cases[] = {
        {"", 0, "Get_Attribute_Single 1/1/7: general status 0x00, 17 data bytes: product name \"tidewater beacon\"\n"},
        {"1 1 1", 0, "1/1/1: general status 0x00, 2 data bytes: vendor id 60000\n"},
        {"1 1 2", 0, "1/1/2: general status 0x00, 2 data bytes: device type 12\n"},
        {"1 1 3", 0, "1/1/3: general status 0x00, 2 data bytes: product code 65001\n"},
        {"1 1 4", 0, "1/1/4: general status 0x00, 2 data bytes: revision 1.2\n"},
        {"1 1 5", 0, "1/1/5: general status 0x00, 2 data bytes: status 0x"},
        {"1 1 6", 0, "1/1/6: general status 0x00, 4 data bytes: serial number 4023\n"},
        // The TCP/IP Interface object's host name: not decoded, hex as before.
        {"0xF5 1 6", 0, "245/1/6: general status 0x00, 5 data bytes: 03 00 67 77 37\n"},
        {"1 1 99", 1, "1/1/99: general status 0x14, 0 data bytes:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // -1 is neither of the expected codes, so a probe that could not be started fails the
        // check.
        int status = -1;
        std::string out = probe(std::string("127.0.0.56 ") + c.args, &status);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    adapter.Signal(SIGINT);
    EXPECT_EQ(adapter.WaitExit(), 0);
}

TEST(AdapterProgram, IdleAdapterEndsAtOnceOnASignal)
{
    auto settings = onLoopback("127.0.0.52");
    settings["EIP_PUBLISH_PERIOD_MS"] = kLongPeriodMs;
    AdapterProcess adapter(settings);
    ASSERT_TRUE(adapter.WaitForOutput("running...")) << adapter.Stdout() << adapter.Stderr();
    // Without this pause the signal could arrive while the adapter is still busy just after its
    // start.
    usleep(300000);  // idle: waiting between passes
    adapter.Signal(SIGINT);
    // A wait that ignored the signal, slept on without a bound or waited for
    // the publisher's period would miss this; so would an end that had to
    // leave the publisher behind. The bound is the one of every other end
    // here, so that a loaded machine's slow exit is no failure.
    EXPECT_EQ(adapter.WaitExit(), 0);
    EXPECT_NE(adapter.Stdout().find("\ncleaning up and ending..."), std::string::npos) << adapter.Stdout();
    // Exit code 0 alone would not show a thread left behind, so the complaint about one must be
    // missing too.
    EXPECT_EQ(adapter.Stderr().find("did not end"), std::string::npos) << adapter.Stderr();
}

}  // namespace
