#include "plc_handler.h"

#include <arpa/inet.h>
#include <stdio.h>

#include <spdlog/spdlog.h>

#include "libplctag.h"

namespace {

const char* const kTagPathStart = "protocol=ab-eip&gateway=";
const char* const kTagPathMiddle = "&path=1,0&plc=ControlLogix&elem_size=1&name=";

void reportCreate(int aStatus, const std::string& aTagName, bool aWithName)
{
    const char* text = plc_tag_decode_error(aStatus);
    if (aWithName)
        fprintf(stderr, "ERROR %s: Could not create tag: %s\n", text, aTagName.c_str());
    else
        fprintf(stderr, "ERROR %s: Could not create tag!\n", text);
    spdlog::error("ERROR {}: Could not create tag!", text);
}

void reportStatus(int aStatus)
{
    const char* text = plc_tag_decode_error(aStatus);
    fprintf(stderr, "Error setting up tag internal state. Error %s\n", text);
    spdlog::error("Error setting up tag internal state. Error {}", text);
}

void reportRead(int aStatus)
{
    const char* text = plc_tag_decode_error(aStatus);
    fprintf(stderr, "ERROR: Unable to read the data! Got error code %d: %s\n", aStatus, text);
    spdlog::error("ERROR: Unable to read the data! Got error code  {}: {}", aStatus, text);
}

void reportWrite(int aStatus)
{
    const char* text = plc_tag_decode_error(aStatus);
    fprintf(stderr, "ERROR: Unable to write the data! Got error code %d: %s\n", aStatus, text);
    spdlog::error("ERROR: Unable to write the data! Got error code  {}: {}", aStatus, text);
}

/// Destroys the tag handle when the call ends, whichever way.
class TagHandle {
public:
    explicit TagHandle(int32_t aTag) : m_tag(aTag) {}
    ~TagHandle()
    {
        if (m_tag >= 0)
            plc_tag_destroy(m_tag);
    }
    TagHandle(const TagHandle&) = delete;
    TagHandle& operator=(const TagHandle&) = delete;
    int32_t get() const { return m_tag; }

private:
    int32_t m_tag;
};

}  // namespace

bool PlcHandler::CheckLibrary()
{
    if (plc_tag_check_lib_version(2, 1, 0) == PLCTAG_STATUS_OK)
        return true;
    fprintf(stderr, "Required compatible library version %d.%d.%d not available!", 2, 1, 0);
    fflush(stderr);
    return false;
}

bool PlcHandler::SafeTagPath(const std::string& ip_address, const std::string& tag_name)
{
    in_addr parsed;
    if (inet_pton(AF_INET, ip_address.c_str(), &parsed) != 1 ||
        ip_address.find('\0') != std::string::npos)
        return false;
    if (tag_name.empty())
        return false;
    for (unsigned char c : tag_name)
        if (c == '&' || c == '=' || c == ' ' || c < 0x20 || c == 0x7f)
            return false;
    return true;
}

std::string PlcHandler::prepareTagPath(std::string ip_address, std::string tag_name)
{
    return kTagPathStart + ip_address + kTagPathMiddle + tag_name;
}

bool PlcHandler::writeTag(std::string ip_address, std::string tag_name, float value)
{
    return write(ip_address, tag_name, Value{Kind::kFloat, value, 0, false});
}

bool PlcHandler::writeTag(std::string ip_address, std::string tag_name, int value)
{
    return write(ip_address, tag_name, Value{Kind::kInt, 0.0f, value, false});
}

bool PlcHandler::writeTag(std::string ip_address, std::string tag_name, bool value)
{
    return write(ip_address, tag_name, Value{Kind::kBool, 0.0f, 0, value});
}

bool PlcHandler::write(const std::string& ip_address, const std::string& tag_name,
                       const Value& aValue)
{
    bool withName = aValue.kind == Kind::kInt;
    // Database values that could add or change attributes are refused.
    if (!SafeTagPath(ip_address, tag_name)) {
        reportCreate(PLCTAG_ERR_BAD_PARAM, tag_name, withName);
        return false;
    }
    int32_t created = plc_tag_create(prepareTagPath(ip_address, tag_name).c_str(), m_timeout_ms);
    if (created < 0) {
        reportCreate(created, tag_name, withName);
        return false;
    }
    TagHandle tag(created);
    int rc = plc_tag_status(tag.get());
    if (rc != PLCTAG_STATUS_OK) {
        reportStatus(rc);
        return false;
    }
    rc = plc_tag_read(tag.get(), m_timeout_ms);
    if (rc != PLCTAG_STATUS_OK) {
        reportRead(rc);
        return false;
    }
    switch (aValue.kind) {
    case Kind::kFloat:
        printf("line 136\n%f\n", double(plc_tag_get_float32(tag.get(), 0)));
        plc_tag_set_float32(tag.get(), 0, aValue.f);
        break;
    case Kind::kInt:
        plc_tag_set_int32(tag.get(), 0, aValue.i);
        break;
    case Kind::kBool:
        plc_tag_set_bit(tag.get(), 0, aValue.b ? 1 : 0);
        break;
    }
    rc = plc_tag_write(tag.get(), m_timeout_ms);
    if (rc != PLCTAG_STATUS_OK) {
        reportWrite(rc);
        return false;
    }
    rc = plc_tag_read(tag.get(), m_timeout_ms);
    if (rc != PLCTAG_STATUS_OK) {
        reportRead(rc);
        return false;
    }
    switch (aValue.kind) {
    case Kind::kFloat: {
        float back = plc_tag_get_float32(tag.get(), 0);
        printf("line 156\n%f\n", double(back));
        return back == aValue.f;
    }
    case Kind::kInt:
        return plc_tag_get_int32(tag.get(), 0) == aValue.i;
    case Kind::kBool: {
        int bit = plc_tag_get_bit(tag.get(), 0);
        if (bit < 0)
            reportRead(bit);
        return BitConfirms(bit, aValue.b);
    }
    }
    return false;
}

void PlcHandler::test(const std::string& aAddress)
{
    if (!CheckLibrary())
        return;
    int32_t created =
        plc_tag_create(prepareTagPath(aAddress, "units_10015901").c_str(), m_timeout_ms);
    if (created < 0) {
        reportCreate(created, "units_10015901", false);
        return;
    }
    TagHandle tag(created);
    int rc = plc_tag_status(tag.get());
    if (rc != PLCTAG_STATUS_OK) {
        reportStatus(rc);
        return;
    }
    rc = plc_tag_read(tag.get(), m_timeout_ms);
    if (rc != PLCTAG_STATUS_OK) {
        reportRead(rc);
        return;
    }
    int size = plc_tag_get_int_attribute(tag.get(), "elem_size", 0);
    int count = plc_tag_get_int_attribute(tag.get(), "elem_count", 0);
    fprintf(stderr, "Tag has %d elements each of %d bytes.\n", count, size);
    for (int i = 0; i < count; ++i)
        printf("%d\n", plc_tag_get_bit(tag.get(), i * size));
    for (int i = 0; i < count; ++i)
        plc_tag_set_bit(tag.get(), i * size, 1);
    rc = plc_tag_write(tag.get(), m_timeout_ms);
    if (rc != PLCTAG_STATUS_OK) {
        reportWrite(rc);
        return;
    }
    rc = plc_tag_read(tag.get(), m_timeout_ms);
    if (rc != PLCTAG_STATUS_OK) {
        reportRead(rc);
        return;
    }
    for (int i = 0; i < count; ++i)
        printf("line 93\n%d\n", plc_tag_get_bit(tag.get(), i * size));
}
