#ifndef EXAMPLES_POSIX_IMAGE_LAYOUT_H_
#define EXAMPLES_POSIX_IMAGE_LAYOUT_H_

/// The sensor image of input assembly 100 and how one sensor's reading is
/// laid out in it: 120 words of 32 bits, each a little-endian integer (the
/// PLC reads the image as an array of DINTs). Word 0 is the unit flag, every
/// published sensor has a block at the word its cip_start names.
///
/// Placement comes from the database and is not checked for overlap or
/// order, but nothing is ever written outside the 120 words: a word index
/// outside 0..119 is left out (blocks and cleared areas are clipped).

#include <stdint.h>

#include <array>
#include <map>
#include <string>

#include "sensor.h"

/// 480 bytes, the size of input assembly 100.
const int kImageBytes = 480;
const int kImageWords = kImageBytes / 4;

class SensorImage {
public:
    SensorImage() { m_bytes.fill(0); }

    /// Writes aValue little-endian into word aWord; left out when aWord is
    /// outside the image.
    void SetWord(int64_t aWord, uint32_t aValue);
    /// Word aWord (0 outside the image).
    uint32_t Word(int64_t aWord) const;
    /// Sets aCount words from aFirst to 0, clipped to the image.
    void ClearWords(int64_t aFirst, int64_t aCount);

    const uint8_t* Bytes() const { return m_bytes.data(); }
    bool operator==(const SensorImage& aOther) const { return m_bytes == aOther.m_bytes; }
    bool operator!=(const SensorImage& aOther) const { return !(*this == aOther); }

private:
    std::array<uint8_t, kImageBytes> m_bytes;
};

/// mm/s to in/s when common["unit"] is "imperial" (the product formed in
/// double and rounded to float); otherwise unchanged. A missing key is metric.
float convertRmsVelocity(float rms_velocity, std::map<std::string, std::string> common);
/// Degrees Celsius to Fahrenheit (in float) when common["unit"] is
/// "imperial"; otherwise unchanged.
float convertTemperature(float temperature, std::map<std::string, std::string> common);


/// aValue rounded to the nearest integer, halves away from zero, as a signed
/// 32-bit integer: beyond the range it saturates, NaN gives 0.
int32_t RoundSigned(float aValue);
/// The same rounding as an unsigned 32-bit integer: negative values give 0,
/// beyond the range it saturates, NaN gives 0.
uint32_t RoundUnsigned(float aValue);

/// The leading decimal number of aText like atoi (blanks, then an optional
/// sign, then digits; 0 when there are none), saturated to 32 bits.
int32_t LeadingNumber(const std::string& aText);

/// The number a sensor publishes as its serial number (block word +0):
/// a Breather the 6 characters from position 3 followed by the 3 from
/// position 10, a Lubricator the 2 from position 12 followed by the 4 from
/// position 15, every other type the whole text; then LeadingNumber. A
/// serial number too short for its rule gives only the characters it has.
int32_t SerialNumberWord(const Sensor& aSensor);

/// Number of words the block of a sensor of this type covers (1 for a type
/// the layout does not know: only the serial-number word).
int BlockWords(const std::string& aSensorType);

/// Writes the block of aSensor at its cip_start, converted for aCommon.
/// A Performance sensor prints "TEMP: " and its temperature word.
void WriteSensorBlock(SensorImage& aImage, const Sensor& aSensor,
                      const std::map<std::string, std::string>& aCommon);

#endif  // EXAMPLES_POSIX_IMAGE_LAYOUT_H_
