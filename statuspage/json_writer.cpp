/*
 * Builds JSON text by appending to one string. A single flag, m_need_comma, records whether the
 * next item needs a comma before it, so no stack of open containers is kept; the caller must close
 * what it opens, in order, and call Key() before each value in an object.
 */
#include "json_writer.h"

#include <math.h>
#include <stdio.h>

namespace {

/// Length of the valid UTF-8 sequence at aText[aAt], 0 when it is not one.
size_t utf8Length(const std::string& aText, size_t aAt)
{
    unsigned char c = (unsigned char)aText[aAt];
    // The top bits of the first byte give the length: 0xc2 >> 5 is 6, so 2 bytes.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (n == 0 || aAt + n > aText.size())
        return 0;
    for (size_t i = 1; i < n; ++i)
        if (((unsigned char)aText[aAt + i] >> 6) != 0x2)
            return 0;
    return n;
}

}  // namespace

std::string JsonQuote(const std::string& aText)
{
    std::string out = "\"";
    for (size_t i = 0; i < aText.size();) {
        unsigned char c = (unsigned char)aText[i];
        size_t n = utf8Length(aText, i);
        // Only one byte is skipped, because the next one may begin a good sequence.
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(aText, i, n);
            i += n;
            continue;
        }
        ++i;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Escaping <, > and & keeps the text from being read as markup if the JSON is placed
            // in HTML.
            if (c < 0x20 || c == 0x7f || c == '<' || c == '>' || c == '&') {
                char buf[8];
                snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            }
            else {
                out += char(c);
            }
        }
    }
    out += '"';
    return out;
}

void JsonWriter::separate()
{
    // For {"a":1,"b":2}: '{' and Key() clear the flag, the value 1 sets it, and the next Key()
    // writes the comma.
    if (m_need_comma)
        m_out += ',';
    m_need_comma = true;
}

JsonWriter& JsonWriter::BeginObject()
{
    separate();
    m_out += '{';
    m_need_comma = false;
    return *this;
}

JsonWriter& JsonWriter::EndObject()
{
    m_out += '}';
    // The closed object is itself a value, so an item that follows it needs a comma.
    m_need_comma = true;
    return *this;
}

JsonWriter& JsonWriter::BeginArray()
{
    separate();
    m_out += '[';
    m_need_comma = false;
    return *this;
}

JsonWriter& JsonWriter::EndArray()
{
    m_out += ']';
    m_need_comma = true;
    return *this;
}

JsonWriter& JsonWriter::Key(const char* aName)
{
    separate();
    m_out += JsonQuote(aName);
    m_out += ':';
    m_need_comma = false;
    return *this;
}

JsonWriter& JsonWriter::String(const std::string& aValue)
{
    separate();
    m_out += JsonQuote(aValue);
    return *this;
}

JsonWriter& JsonWriter::Int(int64_t aValue)
{
    separate();
    m_out += std::to_string(aValue);
    return *this;
}

JsonWriter& JsonWriter::Number(double aValue, int aDecimals)
{
    // Checked first because JSON has no NaN or infinity, and Null() calls separate() itself.
    if (!isfinite(aValue))
        return Null();
    separate();
    char buf[64];
    snprintf(buf, sizeof buf, "%.*f", aDecimals, aValue);
    m_out += buf;
    return *this;
}

JsonWriter& JsonWriter::Bool(bool aValue)
{
    separate();
    m_out += aValue ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null()
{
    separate();
    m_out += "null";
    return *this;
}
