#ifndef TAGPUSHER_PLC_HANDLER_H_
#define TAGPUSHER_PLC_HANDLER_H_

/// Writes one value into one named tag of a ControlLogix PLC and confirms it
/// by reading the tag back, through the PLC tag library (libplctag 2.1 API).
/// Every call creates its own tag handle, reads the tag, sets the value,
/// writes, reads back and destroys the handle. Each failure of a library call
/// is reported on standard error and as a log record at error severity, and
/// the call returns false; a read-back that differs returns false silently.

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

/// What became of one tag of a batch.
enum class TagOutcome {
    kNotTried,   ///< not written: the attempt was stopped, or its group ended before it
    kConfirmed,  ///< written and read back unchanged (a check: holds the value)
    kFailed,     ///< a library call failed or the value read back differs
};

/// One tag of a batch for one PLC.
struct TagJob {
    std::string tag_name;
    int32_t value = 0;  ///< written, or (a check) expected
    const char* label = "";  ///< what the tag is called in warnings
    int group = 0;      ///< the jobs of a group are one sensor's tags, in order
    /// A failed job of the group ends the group: its later jobs are not written.
    bool ends_group = false;
    TagOutcome outcome = TagOutcome::kNotTried;
};

class PlcHandler {
public:
    /// Time-out of each create, read and write, in milliseconds.
    static const int kDefaultTimeoutMs = 1000;

    explicit PlcHandler(int aTimeoutMs = kDefaultTimeoutMs) : m_timeout_ms(aTimeoutMs) {}

    bool writeTag(std::string ip_address, std::string tag_name, float value);
    bool writeTag(std::string ip_address, std::string tag_name, int value);
    bool writeTag(std::string ip_address, std::string tag_name, bool value);

    /// Writes every job's value into its 32-bit integer tag of the PLC at
    /// ip_address and confirms it by reading it back, as writeTag(int) does
    /// and with the same reports, but for all jobs at once: every create is
    /// started without waiting, then every read, every write and every read
    /// back, each step waiting for all of the batch. A step fails a job that
    /// has not finished when the PLC has answered none of the batch for the
    /// time-out. Before the writes, the later jobs of a group that ends on a
    /// failure are dropped (kNotTried). aStop, asked while waiting, abandons
    /// every job that is not finished (kNotTried) and writes nothing more.
    void writeTags(const std::string& ip_address, std::vector<TagJob*>& jobs,
                   const std::function<bool()>& aStop = {});

    /// Reads every job's tag at once (create and read, no write) and
    /// confirms the jobs whose tag holds their value; a tag that cannot be
    /// read fails its job without a report.
    void checkTags(const std::string& ip_address, std::vector<TagJob*>& jobs,
                   const std::function<bool()>& aStop = {});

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
