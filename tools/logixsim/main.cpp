// logixsim: a Logix controller's tags over EtherNet/IP, for trials and tests
// of tag clients. Serves until SIGINT or SIGTERM, then prints what it served
// and every tag's value.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "sim_server.h"
#include "trace.h"
#include "tag_store.h"

namespace {

// The signal handlers touch nothing but these two flags. volatile makes the main loop read them
// afresh, and sig_atomic_t makes each access a single step.
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_report = 0;

// Printing is not allowed in a signal handler, so the work is left to the main loop, which looks
// at the flags between two calls of Serve().
void onStop(int) { g_stop = 1; }
void onReport(int) { g_report = 1; }

const char kUsage[] =
    "usage: logixsim [options] TAG...\n"
    "  TAG is NAME:TYPE or NAME:TYPE[n] (an array), TYPE DINT, REAL or BOOL, optionally\n"
    "  =VALUE for every element\n"
    "  --address IPV4        address to listen on (127.0.0.1)\n"
    "  --port N              TCP port (44818; 0 picks a free one)\n"
    "  --tags FILE           more tags, one per line\n"
    "  --refuse NAME         every access to the tag is refused (privilege violation)\n"
    "  --clamp NAME=LOW:HIGH written values are held within LOW..HIGH\n"
    "  --delay-ms N          each reply waits N ms after its request (other connections\n"
    "                        are not held up)\n"
    "  --close-after N       a TCP connection is closed at its request N+1\n"
    "  --mute-after N        a TCP connection gets no answer after N requests\n"
    "  --no-large-forward-open  Large Forward Open is refused (service not supported)\n"
    "  --no-connected        every Forward Open is refused (unconnected messaging only)\n"
    "  --zero-context        RegisterSession, Forward Open and unconnected replies carry an\n"
    "                        all-zero sender context, whatever the request carried\n"
    "  --reply-with-o2t-id   connected replies carry the O->T connection id (the one the\n"
    "                        client sends with) instead of the T->O id\n"
    "  -h, --help            this text\n"
    "SIGUSR1 prints the counts; SIGINT/SIGTERM stop and print counts and tag values.\n"
    "example: logixsim --address 127.0.0.10 Counter:DINT=5 Speed:REAL Levels:DINT[100]\n";

// Accepts a whole decimal number from aMin to 1000000000. Empty text is caught by end == aText and
// trailing characters by *end, so "" and "12x" both fail. The upper limit fits an int and also
// catches a number too large for strtol, which returns LONG_MAX. *aValue is left alone on failure.
bool parseInt(const char* aText, int aMin, int* aValue)
{
    char* end = nullptr;
    long v = strtol(aText, &end, 10);
    if (!end || *end || end == aText || v < aMin || v > 1000000000) {
        return false;
    }
    *aValue = int(v);
    return true;
}

void printCounts(const SimCounts& aCounts)
{
    printf("logixsim: tcp_connections=%d sessions=%d forward_opens=%d forward_closes=%d requests=%d\n",
           aCounts.tcp_connections, aCounts.sessions, aCounts.forward_opens, aCounts.forward_closes,
           aCounts.requests);
    // Output to a pipe is held back in a buffer, so without the flush a program waiting for the
    // answer to SIGUSR1 might not see it.
    fflush(stdout);
}

// Returns the exit status for a usage or setup error, so that main() can report and leave in one
// statement.
int fail(const std::string& aWhy)
{
    fprintf(stderr, "logixsim: %s\n", aWhy.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    SimOptions options;
    TagStore tags;
    std::string why;
    struct Clamp {
        std::string name;
        double low, high;
    };
    // The names are only collected while the arguments are read and are looked up afterwards,
    // because an option may come before the tag it refers to.
    std::vector<std::string> refused;
    std::vector<Clamp> clamps;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Null for the last argument; need() turns that into an error if the option takes a value.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Called only by options that take a value. It moves i past the value, so the loop does
        // not take it for a tag: with "--port 0" the "0" is used up here. It must be called once
        // per option, as a second call would skip another argument.
        auto need = [&]() {
            if (!value) {
                fprintf(stderr, "logixsim: %s needs a value\n%s", arg.c_str(), kUsage);
                exit(2);
            }
            ++i;
            return value;
        };
        if (arg == "--help" || arg == "-h") {
            fputs(kUsage, stdout);
            return 0;
        }
        else if (arg == "--address") {
            options.address = need();
        }
        else if (arg == "--port") {
            // 0 is let through, as it asks for a free port. The upper limit is tested here because
            // parseInt() allows far larger numbers.
            if (!parseInt(need(), 0, &options.port) || options.port > 65535) {
                return fail("bad port");
            }
        }
        else if (arg == "--tags") {
            if (!tags.AddFile(need(), &why)) {
                return fail(why);
            }
        }
        else if (arg == "--refuse") {
            refused.push_back(need());
        }
        else if (arg == "--clamp") {
            std::string clamp = need();
            Clamp c;
            // Split at the first '=' and the last ':'. For "Speed=-5:10" these are at 5 and 8,
            // which gives the name "Speed", the low end "-5" and the high end "10". A colon in
            // front of the '=' cannot separate the limits and is refused.
            size_t eq = clamp.find('='), colon = clamp.rfind(':');
            char* end1 = nullptr;
            char* end2 = nullptr;
            if (eq == std::string::npos || colon == std::string::npos || colon < eq) {
                return fail("--clamp takes NAME=LOW:HIGH");
            }
            c.name = clamp.substr(0, eq);
            std::string low = clamp.substr(eq + 1, colon - eq - 1), high = clamp.substr(colon + 1);
            // The end pointers point into low and high, so both strings must still exist when they
            // are tested below.
            c.low = strtod(low.c_str(), &end1);
            c.high = strtod(high.c_str(), &end2);
            // The empty test is needed besides the end pointers: strtod() on an empty text returns
            // 0 with the end pointer at the terminator, which would pass for a valid number.
            if (low.empty() || high.empty() || *end1 || *end2 || c.low > c.high) {
                return fail("--clamp takes NAME=LOW:HIGH");
            }
            clamps.push_back(c);
        }
        else if (arg == "--delay-ms") {
            if (!parseInt(need(), 0, &options.delay_ms)) {
                return fail("bad --delay-ms");
            }
        }
        else if (arg == "--close-after") {
            if (!parseInt(need(), 0, &options.close_after)) {
                return fail("bad --close-after");
            }
        }
        else if (arg == "--mute-after") {
            if (!parseInt(need(), 0, &options.mute_after)) {
                return fail("bad --mute-after");
            }
        }
        else if (arg == "--no-large-forward-open") {
            options.large_forward_open = false;
        }
        else if (arg == "--no-connected") {
            options.connected = false;
        }
        else if (arg == "--zero-context") {
            options.zero_context = true;
        }
        else if (arg == "--reply-with-o2t-id") {
            options.reply_with_ot_id = true;
        }
        else if (!arg.empty() && arg[0] == '-') {
            // Reached after all known options have been compared, so a misspelt option is reported
            // here and does not become a tag. Everything without a leading dash is taken as a tag
            // definition.
            fprintf(stderr, "logixsim: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
        else if (!tags.AddTag(arg, &why)) {
            return fail(why);
        }
    }
    // A name that matches no tag stops the program, so a typing error cannot leave a tag open to
    // access that was meant to be refused.
    for (const std::string& name : refused) {
        SimTag* tag = tags.Find(name);
        if (!tag) {
            return fail("--refuse names no tag: " + name);
        }
        tag->refused = true;
    }
    for (const Clamp& c : clamps) {
        SimTag* tag = tags.Find(c.name);
        if (!tag) {
            return fail("--clamp names no tag: " + c.name);
        }
        tag->clamped = true;
        tag->low = c.low;
        tag->high = c.high;
    }

    // Zeroed, so no flags are set; without SA_RESTART a signal can interrupt a blocking wait.
    struct sigaction stop{};
    stop.sa_handler = onStop;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    struct sigaction report{};
    report.sa_handler = onReport;
    sigaction(SIGUSR1, &report, nullptr);
    // A client may drop its connection while a reply is being sent. Ignoring SIGPIPE makes that a
    // failed write and not the end of the simulator.
    signal(SIGPIPE, SIG_IGN);

    g_TESSEL_TRACE_LEVEL = 0;  // the codecs' traces are the adapter's
    // The server works on this same tag store through the pointer, so the values printed at the
    // end are those the clients left, and the store must outlive the server.
    SimServer server(options, &tags);
    if (!server.Listen(&why)) {
        return fail(why);
    }
    // Printed only once the socket is listening, so a program that started the simulator can wait
    // for this line before it connects. The port comes from the server, because with --port 0 the
    // option does not name the one that was picked.
    printf("logixsim: listening on %s:%d with %zu tags\n", options.address.c_str(), server.Port(),
           tags.Tags().size());
    fflush(stdout);

    while (!g_stop) {
        server.Serve(100);
        if (g_report) {
            // Cleared before printing: a signal that arrives during the output sets it again and
            // gets a report of its own.
            g_report = 0;
            printCounts(server.Counts());
        }
    }
    printCounts(server.Counts());
    // One line per tag, with the elements of an array joined by commas, so three elements read
    // like 1,2,3.
    for (const SimTag& tag : tags.Tags()) {
        std::string values;
        for (int i = 0; i < tag.count; ++i) {
            values += (i ? "," : "") + tag.ValueText(i);
        }
        printf("logixsim: tag %s = %s\n", tag.name.c_str(), values.c_str());
    }
    fflush(stdout);
    return 0;
}
