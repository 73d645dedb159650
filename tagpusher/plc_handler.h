#ifndef TAGPUSHER_PLC_HANDLER_H_
#define TAGPUSHER_PLC_HANDLER_H_

/// Writes one value into one named tag of a ControlLogix PLC and confirms it
/// by reading the tag back, through the PLC tag library (libplctag 2.1 API).
/// Every call creates its own tag handle, reads the tag, sets the value,
/// writes, reads back and destroys the handle. Each failure of a library call
/// is reported on standard error and as a log record at error severity, and
/// the call returns false; a read-back that differs returns false silently.

#include <string>

class PlcHandler {
public:
    /// Time-out of each create, read and write, in milliseconds.
    static const int kDefaultTimeoutMs = 1000;

    explicit PlcHandler(int aTimeoutMs = kDefaultTimeoutMs) : m_timeout_ms(aTimeoutMs) {}

    bool writeTag(std::string ip_address, std::string tag_name, float value);
    bool writeTag(std::string ip_address, std::string tag_name, int value);
    bool writeTag(std::string ip_address, std::string tag_name, bool value);

    /// The tag's attribute string:
    /// "protocol=ab-eip&gateway=" ip "&path=1,0&plc=ControlLogix&elem_size=1&name=" tag.
    std::string prepareTagPath(std::string ip_address, std::string tag_name);

    /// Diagnostic: reads, sets and reads back the bits of the tag
    /// "units_10015901" of the PLC at aAddress (a test PLC on this machine by
    /// default), printing what it finds.
    void test(const std::string& aAddress = "127.0.0.1");

    /// True when the library is compatible with version 2.1.0. Otherwise
    /// prints "Required compatible library version 2.1.0 not available!" on
    /// standard error and returns false (the program then ends with status 1).
    static bool CheckLibrary();

    /// True when the address is a dotted IPv4 address and the tag name is not
    /// empty and holds no '&', '=', space or control character: values that
    /// cannot change the meaning of the attribute string.
    static bool SafeTagPath(const std::string& ip_address, const std::string& tag_name);

    /// Whether the result of plc_tag_get_bit confirms aValue: a negative
    /// result is a failed read, never a set bit.
    static bool BitConfirms(int aGetBitResult, bool aValue)
    {
        return aGetBitResult >= 0 && (aGetBitResult != 0) == aValue;
    }

private:
    enum class Kind { kFloat, kInt, kBool };
    struct Value {
        Kind kind;
        float f;
        int i;
        bool b;
    };
    bool write(const std::string& ip_address, const std::string& tag_name, const Value& aValue);

    int m_timeout_ms;
};

#endif  // TAGPUSHER_PLC_HANDLER_H_
