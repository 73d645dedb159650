// One row of the sensor join into the Sensor rule, as both programs read it:
// the input describes the row's columns, then the row is read in the
// adapter's and in the tag writer's form, the serial number normalised, and
// the adapter's block packed into the image of assembly 100 (metric, or
// imperial when the input's last byte is odd). A value of a type the readers do not take is refused with the database
// error the programs catch; nothing else may escape, and the serial-number
// rule must keep the text's length and change only separator positions, and
// the block must change no word of the image outside itself.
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
#include <map>
#include <stdexcept>
#include <string>

#include <soci/soci.h>

#include "fuzz_stack.h"
#include "image_layout.h"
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

/// The adapter packs the sensor's block into the image of assembly 100:
/// whatever the row holds, no word outside the block may change.
void packBlock(const Sensor& aSensor, bool aImperial)
{
    const uint32_t kUntouched = 0xA5A5A5A5u;
    SensorImage image;
    for (int w = 0; w < kImageWords; ++w)
        image.SetWord(w, kUntouched);
    std::map<std::string, std::string> common;
    common["unit"] = aImperial ? "imperial" : "metric";
    WriteSensorBlock(image, aSensor, common);

    int64_t first = aSensor.cip_start;
    int64_t end = first + BlockWords(aSensor.sensorType);
    for (int w = 0; w < kImageWords; ++w) {
        if ((w < first || w >= end) && image.Word(w) != kUntouched)
            fuzz::Fail(kTarget, "the block of a sensor at word " + std::to_string(first) + " changed word " +
                                    std::to_string(w));
    }
}

void readAs(const soci::row& aRow, sensordb::RowForm aForm, bool aImperial)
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
    if (aForm == sensordb::RowForm::kAdapter)
        packBlock(normalised, aImperial);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    fuzz::Quiet();
    Input in(aData, aSize);
    soci::row row;
    fillRow(in, row);
    bool imperial = aSize > 0 && (aData[aSize - 1] & 1);
    readAs(row, sensordb::RowForm::kAdapter, imperial);
    readAs(row, sensordb::RowForm::kTagWriter, imperial);
    return 0;
}
