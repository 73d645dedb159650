// tagtool: reads or writes one tag of a Logix PLC through the PLC tag
// library, for checking a PLC by hand.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "libplctag.h"

namespace {

const char kUsage[] =
    "usage: tagtool read  GATEWAY TAG [options]\n"
    "       tagtool write GATEWAY TAG VALUE [options]\n"
    "  GATEWAY is the PLC's IPv4 address, optionally with :PORT\n"
    "  --type dint|real|bool  how to show and store the value (dint)\n"
    "  --count N              elements to read (1)\n"
    "  --path P               route to the controller (1,0)\n"
    "  --timeout MS           for each step (1000)\n";

int usage()
{
    fputs(kUsage, stderr);
    return 2;
}

int report(const char* aStep, int aStatus)
{
    fprintf(stderr, "tagtool: %s failed: %s (%d)\n", aStep, plc_tag_decode_error(aStatus), aStatus);
    return 1;
}

void printValues(int32_t aTag, const std::string& aType, int aCount)
{
    int size = plc_tag_get_size(aTag);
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
        if (i + 1 >= argc) {
            return usage();
        }
        std::string v = argv[++i];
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
    if (command == "write" && (!end || *end || value.empty())) {
        fprintf(stderr, "tagtool: '%s' is not a number\n", value.c_str());
        return 2;
    }
    if (plc_tag_check_lib_version(2, 1, 0) != PLCTAG_STATUS_OK) {
        fprintf(stderr, "tagtool: the PLC tag library is not compatible with 2.1.0\n");
        return 1;
    }
    std::string attributes = "protocol=ab-eip&gateway=" + gateway + "&path=" + path +
                             "&plc=ControlLogix&elem_size=1&elem_count=" + std::to_string(count) +
                             "&name=" + name;
    int32_t tag = plc_tag_create(attributes.c_str(), timeout);
    if (tag < 0) {
        return report("create", tag);
    }
    int status = plc_tag_read(tag, timeout);
    if (status != PLCTAG_STATUS_OK) {
        plc_tag_destroy(tag);
        return report("read", status);
    }
    if (command == "write") {
        int elem = plc_tag_get_size(tag) / count;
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
        if (status == PLCTAG_STATUS_OK) {
            status = plc_tag_read(tag, timeout);
        }
        if (status != PLCTAG_STATUS_OK) {
            plc_tag_destroy(tag);
            return report("write", status);
        }
    }
    printValues(tag, type, count);
    plc_tag_destroy(tag);
    plc_tag_shutdown();
    return 0;
}
