/*
 * Turns sensor readings into the 32-bit words of the assembly image. WriteSensorBlock picks a
 * layout by sensor type, converts units, scales and rounds, and stores each word through SetWord,
 * which keeps the bounds. BlockWords gives the sizes of the same layouts, so a word added to one
 * needs the matching change in the other.
 */
#include "image_layout.h"

#include <ctype.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "gateway_mode.h"

void SensorImage::SetWord(int64_t aWord, uint32_t aValue)
{
    if (aWord < 0 || aWord >= kImageWords)
        return;
    // Storing by shifts makes the byte order independent of the host: 0x01020304 is stored as 04
    // 03 02 01.
    uint8_t* p = &m_bytes[size_t(aWord) * 4];
    p[0] = uint8_t(aValue);
    p[1] = uint8_t(aValue >> 8);
    p[2] = uint8_t(aValue >> 16);
    p[3] = uint8_t(aValue >> 24);
}

uint32_t SensorImage::Word(int64_t aWord) const
{
    if (aWord < 0 || aWord >= kImageWords)
        return 0;
    const uint8_t* p = &m_bytes[size_t(aWord) * 4];
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void SensorImage::ClearWords(int64_t aFirst, int64_t aCount)
{
    // The end is computed from the unclipped start, so words before the image use up part of the
    // count: first -2 with count 5 clears words 0 to 2.
    for (int64_t w = std::max<int64_t>(aFirst, 0); w < aFirst + aCount && w < kImageWords; ++w)
        SetWord(w, 0);
}

float convertRmsVelocity(float rms_velocity, std::map<std::string, std::string> common)
{
    if (IsImperial(common))
        return float(double(rms_velocity) * 0.03937);
    return rms_velocity;
}

float convertTemperature(float temperature, std::map<std::string, std::string> common)
{
    if (IsImperial(common))
        return temperature * 9.0f / 5.0f + 32.0f;
    return temperature;
}

int32_t RoundSigned(float aValue)
{
    if (std::isnan(aValue))
        return 0;
    float r = std::round(aValue);
    // The largest int32_t has no exact float, so the test is against 2^31, the first value that no
    // longer fits; converting it would be undefined behaviour.
    if (r >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    // -2^31 itself fits and is exact in float, hence the strict comparison.
    if (r < -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return int32_t(r);
}

uint32_t RoundUnsigned(float aValue)
{
    if (std::isnan(aValue))
        return 0;
    float r = std::round(aValue);
    if (r <= 0.0f)
        return 0;
    if (r >= 4294967296.0f)
        return std::numeric_limits<uint32_t>::max();
    return uint32_t(r);
}

int32_t LeadingNumber(const std::string& aText)
{
    size_t at = 0;
    while (at < aText.size() && isspace(static_cast<unsigned char>(aText[at])))
        ++at;
    bool negative = false;
    if (at < aText.size() && (aText[at] == '+' || aText[at] == '-'))
        negative = aText[at++] == '-';
    int64_t value = 0;
    // The negative limit is one larger, 2147483648, so the smallest int32_t can be reached.
    // Clamping after each digit keeps value * 10 far inside 64 bits however long the text is;
    // "-2147483649" gives -2147483648.
    const int64_t limit = negative ? -int64_t(std::numeric_limits<int32_t>::min())
                                   : int64_t(std::numeric_limits<int32_t>::max());
    for (; at < aText.size() && isdigit(static_cast<unsigned char>(aText[at])); ++at) {
        value = value * 10 + (aText[at] - '0');
        if (value > limit)
            value = limit;
    }
    return int32_t(negative ? -value : value);
}

namespace {

/// Up to aCount characters from aPos; none when the text ends before aPos.
std::string charactersAt(const std::string& aText, size_t aPos, size_t aCount)
{
    // substr throws when the position is past the end, so a short serial number is caught here and
    // yields an empty piece.
    return aPos < aText.size() ? aText.substr(aPos, aCount) : std::string();
}

/// a x 65536 + b in 32-bit arithmetic: a is the high half, b is not masked.
uint32_t packed(uint32_t aHigh, uint32_t aLow)
{
    return aHigh * 65536u + aLow;
}

}  // namespace

int32_t SerialNumberWord(const Sensor& aSensor)
{
    const std::string& serial = aSensor.serial_number;
    // Positions count from 0 and the character between the two pieces is skipped: "ABC123456-789"
    // gives 123456789. The pieces are joined as text before parsing, so leading zeros in the
    // second one keep their place value.
    if (aSensor.sensorType == kSensorTypeBreather)
        return LeadingNumber(charactersAt(serial, 3, 6) + charactersAt(serial, 10, 3));
    if (aSensor.sensorType == kSensorTypeLubricator)
        return LeadingNumber(charactersAt(serial, 12, 2) + charactersAt(serial, 15, 4));
    return LeadingNumber(serial);
}

// Each size is the highest offset WriteSensorBlock uses for that type plus one.
int BlockWords(const std::string& aSensorType)
{
    if (aSensorType == kSensorTypeVexora)
        return 6;
    if (aSensorType == kSensorTypePerformance)
        return 8;
    if (aSensorType == kSensorTypeLubricator)
        return 5;
    if (aSensorType == kSensorTypeBreather)
        return 4;
    return 1;
}

void WriteSensorBlock(SensorImage& aImage, const Sensor& s,
                      const std::map<std::string, std::string>& aCommon)
{
    // Held in 64 bits to leave room for adding the offsets. SetWord drops each word outside the
    // image separately, so a block starting at 117 keeps just its first three words.
    const int64_t at = s.cip_start;
    // Units are converted before scaling, so the PLC gets thousandths of whichever unit is set:
    // 2.5 mm/s gives 2500 in metric.
    auto velocity = [&](float aValue) { return convertRmsVelocity(aValue, aCommon) * 1000.0f; };
    auto temperature = [&](float aScale) {
        return convertTemperature(s.temperature_bottom, aCommon) * aScale;
    };

    // Written for every type; an unknown type matches no branch below and ends with this one word.
    aImage.SetWord(at, uint32_t(SerialNumberWord(s)));
    if (s.sensorType == kSensorTypeVexora) {
        aImage.SetWord(at + 1, uint32_t(RoundSigned(s.rms * 2048.0f)));
        aImage.SetWord(at + 2, uint32_t(RoundSigned(velocity(s.rms_velocity))));
        // The temperature scale depends on the type: 21.5 degrees is 215 here, but 2150 for
        // Performance and Breather.
        aImage.SetWord(at + 3, uint32_t(RoundSigned(temperature(10.0f))));
        aImage.SetWord(at + 4, uint32_t(s.date_t));
        aImage.SetWord(at + 5, uint32_t(RoundSigned(s.peak * 1000.0f)));
    }
    else if (s.sensorType == kSensorTypePerformance) {
        // Rounded as signed so that values below zero survive: -5 degrees becomes -500, stored as
        // 0xFFFFFE0C.
        int32_t temp = RoundSigned(temperature(100.0f));
        aImage.SetWord(at + 1, uint32_t(s.date_t));
        // Two readings share one word, acceleration in the high half: in metric, rms 1.5 and
        // velocity 2.25 give 1500 x 65536 + 2250 = 98306250.
        aImage.SetWord(at + 2, packed(RoundUnsigned(s.rms * 1000.0f),
                                      RoundUnsigned(velocity(s.rms_velocity))));
        aImage.SetWord(at + 3, packed(RoundUnsigned(s.x_acc * 1000.0f), RoundUnsigned(velocity(s.x_vel))));
        aImage.SetWord(at + 4, packed(RoundUnsigned(s.y_acc * 1000.0f), RoundUnsigned(velocity(s.y_vel))));
        aImage.SetWord(at + 5, packed(RoundUnsigned(s.peak * 1000.0f), uint32_t(s.peak_freq)));
        aImage.SetWord(at + 6, RoundUnsigned(s.speed * 1000.0f));
        aImage.SetWord(at + 7, uint32_t(temp));
        printf("TEMP: %d\n", temp);
    }
    else if (s.sensorType == kSensorTypeLubricator) {
        aImage.SetWord(at + 1, uint32_t(s.date_t));
        aImage.SetWord(at + 2, RoundUnsigned(s.fill_level * 100.0f));
        aImage.SetWord(at + 3, uint32_t(s.flags));
        aImage.SetWord(at + 4, uint32_t(s.misc));
    }
    else if (s.sensorType == kSensorTypeBreather) {
        aImage.SetWord(at + 1, uint32_t(s.date_t));
        aImage.SetWord(at + 2, packed(uint32_t(s.breather_direction),
                                      RoundUnsigned(s.breather_life * 100.0f)));
        aImage.SetWord(at + 3, uint32_t(RoundSigned(temperature(100.0f))));
    }
}
