#ifndef SENSOR_SENSOR_H_
#define SENSOR_SENSOR_H_

/// One wireless sensor's latest reading and states, as both programs read it
/// from the join of the tables sensor and status.
///
/// A default-constructed Sensor carries the tag writer's defaults. The adapter
/// starts its records from MakeAdapterSensor(), which differs only in
/// mac_address ("12:23:32") and in rms, rms_velocity and temperature_bottom
/// (3.14). Fields that only some sensor types carry start at 0; every reader
/// overwrites the fields of the sensor's type.

#include <stdint.h>

#include <string>

#include "db_timestamp.h"

struct Sensor {
    std::string mac_address;
    char opc_state = '-';
    char ble_state = '-';
    std::string plc_state = "-";
    std::string serial_number;
    std::string manuf_id;
    int32_t date_t = 0;
    int32_t idx = -1;
    float rms = 0.0f;
    float peak = 0.0f;
    float rms_velocity = 0.0f;
    float kurtosis = 0.0f;
    float skewness = 0.0f;
    float temperature_bottom = 0.0f;
    int32_t flags = 0;
    int32_t rssi = 0;
    int32_t battery_percentage = 0;
    float x_vel = 0.0f;
    float y_vel = 0.0f;
    float x_acc = 0.0f;
    float y_acc = 0.0f;
    int32_t peak_freq = 0;
    float mag_z = 0.0f;
    float speed = 0.0f;
    float fill_level = 0.0f;
    std::string sensorType;
    std::string opc_channel;
    int32_t breather_direction = 0;
    float breather_life = 0.0f;
    int32_t cip_start = 0;  ///< adapter only: first word of the sensor's block in assembly 100
    int32_t cip_end = 0;    ///< adapter only: last word of that block
    int32_t misc = 0;       ///< lubricator: bits 4-11 schedule, bits 0-3 cartridge-size code
    DbTimestamp last_update;
};

/// The sensor types the readers know.
extern const char* const kSensorTypeVexora;       // "Vexora"
extern const char* const kSensorTypePerformance;  // "Performance"
extern const char* const kSensorTypeLubricator;   // "Lubricator"
extern const char* const kSensorTypeBreather;     // "Breather"

/// A Sensor with the adapter's defaults.
Sensor MakeAdapterSensor();

/// Replaces the separators of a Breather's (zero-based positions 2 and 9) or a
/// Lubricator's (2, 7 and 14) serial number by '_', whatever character is
/// there; positions beyond the end of the string are left out. Other types
/// keep their serial number.
void NormaliseSerialNumber(Sensor& aSensor);

#endif  // SENSOR_SENSOR_H_
