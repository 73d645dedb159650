/*
 * Fills a DbTimestamp from the clock or from a std::tm, with Now going through FromTm so that both
 * share one conversion.
 */
#include "db_timestamp.h"

DbTimestamp DbTimestamp::Now()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return FromTm(local);
}

DbTimestamp DbTimestamp::FromTm(const std::tm& aTm)
{
    DbTimestamp t;
    // std::tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    t.year = aTm.tm_year + 1900;
    t.month = aTm.tm_mon + 1;
    t.day = aTm.tm_mday;
    t.hours = aTm.tm_hour;
    t.minutes = aTm.tm_min;
    t.seconds = aTm.tm_sec;
    return t;
}

bool operator==(const DbTimestamp& a, const DbTimestamp& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hours == b.hours &&
           a.minutes == b.minutes && a.seconds == b.seconds;
}
