// One row of the sensor join into the Sensor rule, as both programs read it:
// the input describes the row's columns, then the row is read in the
// adapter's and in the tag writer's form and the serial number normalised.
// A value of a type the readers do not take is refused with the database
// error the programs catch; nothing else may escape, and the serial-number
// rule must keep the text's length and change only separator positions.
//
// Input: one byte, the column count (39 for the join; up to 48, anything
// above means 39). Then per column one byte: bits 0-2 the type as the
// database reports it (0 text, 1 integer, 2 64-bit integer, 3 unsigned
// 64-bit integer, 4 double, 5 time stamp, 6 and 7 a blob), bit 7 NULL; and
// the value: a text or blob as a 2-byte length and that many bytes (any
// length and content), numbers as 4 or 8 little-endian bytes, a time stamp as
// six 4-byte fields (year, month, day, hour, minute, second). Missing bytes
// read as zero.

#include <string.h>

#include <ctime>
#include <exception>
#include <stdexcept>
#include <string>

#include <soci/soci.h>

#include "fuzz_stack.h"
#include "sensor.h"
#include "sensor_db.h"

namespace {

const char* const kTarget = "fuzz_sensor_row";

/// The input, read front to back; zeros once it is used up.
class Input {
public:
    Input(const uint8_t* aData, size_t aSize) : m_at(aData), m_end(aData + aSize) {}

    bool Empty() const { return m_at == m_end; }
    uint8_t Byte() { return m_at < m_end ? *m_at++ : 0; }
    uint64_t Number(int aBytes)
    {
        uint64_t v = 0;
        for (int i = 0; i < aBytes; ++i)
            v |= uint64_t(Byte()) << (8 * i);
        return v;
    }
    std::string Text()
    {
        size_t n = size_t(Number(2));
        size_t left = size_t(m_end - m_at);
        if (n > left)
            n = left;
        std::string t(reinterpret_cast<const char*>(m_at), n);
        m_at += n;
        return t;
    }

private:
    const uint8_t* m_at;
    const uint8_t* m_end;
};

template <typename T>
void addColumn(soci::row& aRow, soci::data_type aType, T* aValue, bool aNull)
{
    soci::column_properties p;
    p.set_name("c" + std::to_string(aRow.size() + 1));
    p.set_data_type(aType);
    aRow.add_properties(p);
    aRow.add_holder(aValue, new soci::indicator(aNull ? soci::i_null : soci::i_ok));
}

void fillRow(Input& aIn, soci::row& aRow)
{
    int columns = aIn.Byte();
    if (columns > 48)
        columns = 39;
    for (int i = 1; i <= columns; ++i) {
        uint8_t kind = aIn.Byte();
        bool null = (kind & 0x80) != 0;
        switch (kind & 7) {
        case 0: addColumn(aRow, soci::dt_string, new std::string(aIn.Text()), null); break;
        case 1: addColumn(aRow, soci::dt_integer, new int(int32_t(aIn.Number(4))), null); break;
        case 2: addColumn(aRow, soci::dt_long_long, new long long(int64_t(aIn.Number(8))), null); break;
        case 3: addColumn(aRow, soci::dt_unsigned_long_long, new unsigned long long(aIn.Number(8)), null); break;
        case 4: {
            // Any bit pattern: NaN, infinities, huge and tiny values.
            uint64_t bits = aIn.Number(8);
            double d;
            memcpy(&d, &bits, sizeof d);
            addColumn(aRow, soci::dt_double, new double(d), null);
            break;
        }
        case 5: {
            std::tm* t = new std::tm();
            t->tm_year = int32_t(aIn.Number(4));
            t->tm_mon = int32_t(aIn.Number(4));
            t->tm_mday = int32_t(aIn.Number(4));
            t->tm_hour = int32_t(aIn.Number(4));
            t->tm_min = int32_t(aIn.Number(4));
            t->tm_sec = int32_t(aIn.Number(4));
            addColumn(aRow, soci::dt_date, t, null);
            break;
        }
        default: addColumn(aRow, soci::dt_blob, new std::string(aIn.Text()), null); break;
        }
    }
}

void checkSerialRule(const Sensor& aBefore, const Sensor& aAfter)
{
    const std::string& a = aBefore.serial_number;
    const std::string& b = aAfter.serial_number;
    if (a.size() != b.size())
        fuzz::Fail(kTarget, "the serial-number rule changed the length of '" + a + "'");
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && b[i] != '_')
            fuzz::Fail(kTarget, "the serial-number rule changed a character of '" + a + "' into other than '_'");
    }
    bool known = aBefore.sensorType == "Breather" || aBefore.sensorType == "Lubricator";
    if (!known && a != b)
        fuzz::Fail(kTarget, "the serial number of a sensor of type '" + aBefore.sensorType + "' was changed");
}

void readAs(const soci::row& aRow, sensordb::RowForm aForm)
{
    Sensor s;
    try {
        s = sensordb::SensorFromRow(aRow, aForm);
    }
    catch (const soci::soci_error&) {
        return;  // a column of a type the reader does not take
    }
    catch (const std::out_of_range&) {
        return;  // fewer columns than the reader asks for
    }
    Sensor normalised = s;
    NormaliseSerialNumber(normalised);
    checkSerialRule(s, normalised);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    fuzz::Quiet();
    Input in(aData, aSize);
    soci::row row;
    fillRow(in, row);
    readAs(row, sensordb::RowForm::kAdapter);
    readAs(row, sensordb::RowForm::kTagWriter);
    return 0;
}
