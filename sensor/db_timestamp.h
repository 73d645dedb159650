#ifndef SENSOR_DB_TIMESTAMP_H_
#define SENSOR_DB_TIMESTAMP_H_

/// A date and time as the sensor database stores it (a Firebird TIMESTAMP
/// without fractions), in local time.

#include <ctime>

struct DbTimestamp {
    int year = 1;    ///< e.g. 2024
    int month = 1;   ///< 1..12
    int day = 1;     ///< 1..31
    int hours = 0;   ///< 0..23
    int minutes = 0; ///< 0..59
    int seconds = 0; ///< 0..59

    /// The current local time, to the second.
    static DbTimestamp Now();
    /// From the broken-down time the database library delivers.
    static DbTimestamp FromTm(const std::tm& aTm);
};

bool operator==(const DbTimestamp& a, const DbTimestamp& b);
inline bool operator!=(const DbTimestamp& a, const DbTimestamp& b) { return !(a == b); }

#endif  // SENSOR_DB_TIMESTAMP_H_
