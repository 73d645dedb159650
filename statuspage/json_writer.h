#ifndef STATUSPAGE_JSON_WRITER_H_
#define STATUSPAGE_JSON_WRITER_H_

/// A small writer of JSON text: objects, arrays and values appended in
/// order, with commas and string escapes taken care of.

#include <stdint.h>

#include <string>

class JsonWriter {
public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    /// The name of the next member (inside an object).
    JsonWriter& Key(const char* aName);
    JsonWriter& String(const std::string& aValue);
    JsonWriter& Int(int64_t aValue);
    /// A number with up to aDecimals decimals; null when it is not finite.
    JsonWriter& Number(double aValue, int aDecimals = 3);
    JsonWriter& Bool(bool aValue);
    JsonWriter& Null();

    const std::string& Text() const { return m_out; }

private:
    void separate();

    std::string m_out;
    bool m_need_comma = false;
};

/// aText as a JSON string literal, quotes included; bytes that are not
/// valid UTF-8 become U+FFFD.
std::string JsonQuote(const std::string& aText);

#endif  // STATUSPAGE_JSON_WRITER_H_
