// tagtool: reads or writes one tag of a Logix PLC through the PLC tag
// library, for checking a PLC by hand.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "libplctag.h"

namespace {

const char kUsage[] =
    "usage: tagtool read  GATEWAY TAG [options]\n"
    "       tagtool write GATEWAY TAG VALUE [options]\n"
    "Reads one tag of a Logix PLC and prints its value, or writes VALUE, reads it\n"
    "back and prints what the PLC holds. Exit 0 on success, 1 when the PLC or the\n"
    "connection fails (the cause on standard error), 2 for a usage error.\n"
    "  GATEWAY                the PLC's IPv4 address, optionally with :PORT (44818)\n"
    "  TAG                    a Logix tag name: Name, Name[3], Name.Member, Name.N (bit N)\n"
    "  --type dint|real|bool  how to show and store the value (dint)\n"
    "  --count N              elements to read (1)\n"
    "  --path P               route to the controller (1,0)\n"
    "  --timeout MS           for each step (1000)\n"
    "  -h, --help             this text\n"
    "example: tagtool write 127.0.0.10 _23010042_vel_rms 1250\n";

// Callers return this result, so the help text on standard error goes with exit code 2.
int usage()
{
    fputs(kUsage, stderr);
    return 2;
}

/// "address:port" of a gateway argument, with the default port.
std::string withPort(const std::string& aGateway)
{
    // Used for messages and the connection test; the tag library gets the gateway as it was typed.
    return aGateway.find(':') == std::string::npos ? aGateway + ":44818" : aGateway;
}

/// Why a connection to aGateway could not be opened, found by trying once
/// more: the tag library reports only that it could not.
std::string connectCause(const std::string& aGateway, int aTimeoutMs)
{
    std::string address = withPort(aGateway);
    size_t colon = address.find(':');
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(atoi(address.c_str() + colon + 1)));
    if (inet_pton(AF_INET, address.substr(0, colon).c_str(), &sa.sin_addr) != 1) {
        return "cannot connect to " + address;
    }
    // Non-blocking, so that the wait is bounded by aTimeoutMs in poll and not by the system's own
    // connect timeout.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd p = {fd, POLLOUT, 0};
            socklen_t length = sizeof error;
            // poll also returns 1 when the attempt has failed, so SO_ERROR has to tell the
            // outcome: 0 for connected, otherwise the reason, such as ECONNREFUSED. getsockopt
            // puts it into error, which the expression then keeps; no event in time, or a failing
            // call, counts as ETIMEDOUT.
            error = poll(&p, 1, aTimeoutMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0
                        ? error
                        : ETIMEDOUT;
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    switch (error) {
    case ECONNREFUSED: return "connection refused by " + address;
    case ETIMEDOUT: return "no answer from " + address;
    // The second attempt worked, so the reason for the first failure can no longer be found.
    case 0: return "cannot connect to " + address + " (it answers now)";
    default: return "cannot connect to " + address + ": " + strerror(error);
    }
}

/// What a failed step's status means for this PLC and tag.
std::string cause(int aStatus, const std::string& aGateway, const std::string& aTag, int aTimeoutMs)
{
    const std::string address = withPort(aGateway);
    switch (aStatus) {
    // This status costs a further connection attempt, and so up to another aTimeoutMs of waiting.
    case PLCTAG_ERR_OPEN: return connectCause(aGateway, aTimeoutMs);
    case PLCTAG_ERR_TIMEOUT: return "no answer from " + address + " within " + std::to_string(aTimeoutMs) + " ms";
    case PLCTAG_ERR_BAD_GATEWAY:
        return "'" + aGateway + "' is not a PLC address (an IPv4 address, optionally with :PORT)";
    case PLCTAG_ERR_BAD_CONNECTION: return "the connection to " + address + " was lost";
    case PLCTAG_ERR_NOT_FOUND: return address + " has no tag " + aTag;
    case PLCTAG_ERR_NOT_ALLOWED: return address + " refused access to " + aTag;
    case PLCTAG_ERR_OUT_OF_BOUNDS: return aTag + " has fewer elements or bits than asked for";
    case PLCTAG_ERR_BAD_PARAM: return "'" + aTag + "' or an option is not accepted";
    case PLCTAG_ERR_UNSUPPORTED: return address + " does not support the request for " + aTag;
    case PLCTAG_ERR_BAD_REPLY: return address + " sent a reply that cannot be understood";
    case PLCTAG_ERR_TOO_LARGE: return aTag + " is too large for one request";
    default: return address + " reported a failure";
    }
}

// Returns exit code 1 for main to pass on. The line gives both the meaning for this PLC and the
// library's own text for the status.
int report(const char* aCommand, int aStatus, const std::string& aGateway, const std::string& aTag,
           int aTimeoutMs)
{
    fprintf(stderr, "tagtool: %s of %s at %s failed: %s (%s)\n", aCommand, aTag.c_str(), withPort(aGateway).c_str(),
            cause(aStatus, aGateway, aTag, aTimeoutMs).c_str(), plc_tag_decode_error(aStatus));
    return 1;
}

void printValues(int32_t aTag, const std::string& aType, int aCount)
{
    int size = plc_tag_get_size(aTag);
    // Bytes per element come from the size the library holds, not from aType: 12 bytes for 3
    // elements puts them at offsets 0, 4 and 8. A bool is addressed by bit, so the byte offset is
    // multiplied by 8 and the element's first bit is shown.
    int elem = aCount > 0 ? size / aCount : 0;
    for (int i = 0; i < aCount; ++i) {
        if (aType == "real") {
            printf("%g\n", double(plc_tag_get_float32(aTag, i * elem)));
        }
        else if (aType == "bool") {
            printf("%d\n", plc_tag_get_bit(aTag, i * elem * 8));
        }
        else {
            printf("%d\n", plc_tag_get_int32(aTag, i * elem));
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Looked for before anything else, so help wins wherever it stands, even when required
    // arguments are missing.
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            fputs(kUsage, stdout);
            return 0;
        }
    }
    if (argc < 4) {
        return usage();
    }
    std::string command = argv[1], gateway = argv[2], name = argv[3], value;
    int next = 4;
    if (command == "write") {
        if (argc < 5) {
            return usage();
        }
        value = argv[4];
        next = 5;
    }
    else if (command != "read") {
        return usage();
    }
    std::string type = "dint", path = "1,0";
    int count = 1, timeout = 1000;
    for (int i = next; i < argc; ++i) {
        std::string arg = argv[i];
        // Every option takes a value, so a lone last argument is an error.
        if (i + 1 >= argc) {
            return usage();
        }
        std::string v = argv[++i];
        // An unknown option and a known one with a value it can't take both end in the last
        // branch. atoi gives 0 for text without a number, which the tests for a positive value
        // refuse.
        if (arg == "--type" && (v == "dint" || v == "real" || v == "bool")) {
            type = v;
        }
        else if (arg == "--count" && atoi(v.c_str()) > 0) {
            count = atoi(v.c_str());
        }
        else if (arg == "--path") {
            path = v;
        }
        else if (arg == "--timeout" && atoi(v.c_str()) > 0) {
            timeout = atoi(v.c_str());
        }
        else {
            return usage();
        }
    }

    char* end = nullptr;
    double number = strtod(value.c_str(), &end);
    // For read the value is empty and number stays unused. For write the empty test is needed
    // because strtod then stops at the terminator, just as it does after a full parse.
    if (command == "write" && (!end || *end || value.empty())) {
        fprintf(stderr, "tagtool: '%s' is not a number\n", value.c_str());
        return 2;
    }
    if (plc_tag_check_lib_version(2, 1, 0) != PLCTAG_STATUS_OK) {
        fprintf(stderr, "tagtool: the PLC tag library is not compatible with 2.1.0\n");
        return 1;
    }
    // elem_size is 1 whatever the type, so the element offsets are worked out later from the tag's
    // size after a read.
    std::string attributes = "protocol=ab-eip&gateway=" + gateway + "&path=" + path +
                             "&plc=ControlLogix&elem_size=1&elem_count=" + std::to_string(count) +
                             "&name=" + name;
    int32_t tag = plc_tag_create(attributes.c_str(), timeout);
    const char* what = command == "write" ? "write" : "read";
    // A negative result is a status and not a handle, so there is nothing to destroy here.
    if (tag < 0) {
        return report(what, tag, gateway, name, timeout);
    }
    // A write reads first too: the size gives the element offsets, and setting a single bit leaves
    // the element's other bits as the PLC had them.
    int status = plc_tag_read(tag, timeout);
    if (status != PLCTAG_STATUS_OK) {
        plc_tag_destroy(tag);
        return report(what, status, gateway, name, timeout);
    }
    if (command == "write") {
        int elem = plc_tag_get_size(tag) / count;
        // The same number goes into each of the count elements; a failing set ends the loop and
        // nothing is sent to the PLC.
        for (int i = 0; i < count && status == PLCTAG_STATUS_OK; ++i) {
            if (type == "real") {
                status = plc_tag_set_float32(tag, i * elem, float(number));
            }
            else if (type == "bool") {
                status = plc_tag_set_bit(tag, i * elem * 8, number != 0);
            }
            else {
                status = plc_tag_set_int32(tag, i * elem, int32_t(number));
            }
        }
        if (status == PLCTAG_STATUS_OK) {
            status = plc_tag_write(tag, timeout);
        }
        // Reading back replaces the local values, so the output shows what the PLC kept, for
        // example a limited value instead of the one asked for.
        if (status == PLCTAG_STATUS_OK) {
            status = plc_tag_read(tag, timeout);
        }
        if (status != PLCTAG_STATUS_OK) {
            plc_tag_destroy(tag);
            return report(what, status, gateway, name, timeout);
        }
    }
    printValues(tag, type, count);
    // The handle is released before the library it belongs to is shut down.
    plc_tag_destroy(tag);
    plc_tag_shutdown();
    return 0;
}
