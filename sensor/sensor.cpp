/*
 * Supplies the adapter's starting record and rewrites serial numbers by sensor type, so sensorType
 * must be set before NormaliseSerialNumber runs.
 */
#include "sensor.h"

const char* const kSensorTypeVexora = "Vexora";
const char* const kSensorTypePerformance = "Performance";
const char* const kSensorTypeLubricator = "Lubricator";
const char* const kSensorTypeBreather = "Breather";

Sensor MakeAdapterSensor()
{
    Sensor s;
    s.mac_address = "12:23:32";
    s.rms = 3.14f;
    s.rms_velocity = 3.14f;
    s.temperature_bottom = 3.14f;
    return s;
}

namespace {

// N is taken from the array, so position tables of different lengths share this code.
template <size_t N>
void replaceAt(std::string& aText, const size_t (&aPositions)[N])
{
    for (size_t pos : aPositions)
        if (pos < aText.size())
            aText[pos] = '_';
}

}  // namespace

void NormaliseSerialNumber(Sensor& aSensor)
{
    // A Breather's "AB-123456-7" becomes "AB_123456_7"; with nine characters only position 2 would
    // be replaced.
    static const size_t kBreather[] = {2, 9};
    static const size_t kLubricator[] = {2, 7, 14};
    if (aSensor.sensorType == kSensorTypeBreather)
        replaceAt(aSensor.serial_number, kBreather);
    else if (aSensor.sensorType == kSensorTypeLubricator)
        replaceAt(aSensor.serial_number, kLubricator);
}
