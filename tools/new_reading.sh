#!/usr/bin/env bash
# Stores a new reading of one sensor the way the sensor software does: the
# values given, the reading's index idx one higher and its time stamp date_t
# now (seconds since 1970, UTC). The tag writer tells readings apart by idx
# and date_t, so a value changed without them is not a new reading: it takes
# it for the reading its PLCs already hold.
#
#   new_reading.sh MAC [COLUMN=VALUE ...]
#
# COLUMN is a reading column of the sensor: rms, peak, rms_velocity,
# kurtosis, skewness, temperature_bottom, flags, rssi, battery_percentage,
# x_acc, y_acc, x_vel, y_vel, peak_freq, speed, breather_direction,
# breather_life, misc or fill_level; VALUE a decimal number. Without any,
# only idx and date_t change (the same values, read again).
#
# Example (the demo's Vexora sensor, velocity 7.5 mm/s):
#   (. run/env && tools/new_reading.sh C4:7F:51:00:10:01 rms_velocity=7.5)
#
# Uses the programs' own settings from the environment: KESTREL_DB_SERVER
# (host or host/port, default 127.0.0.1), KESTREL_DB_FILE (default
# /root/apps/kestrel/kestrel_v1.fdb), KESTREL_DB_USER (default SYSDBA) and
# KESTREL_DB_PASSWORD (required). Exit status 0 when the reading is stored,
# 1 when the database refused it or has no such sensor, 2 for a usage error.
set -euo pipefail

. "$(dirname "$0")/lib/common.sh"
usage() { header_help "$0"; }
case "${1:-}" in
-h | --help) usage; exit 0 ;;
"") usage >&2; exit 2 ;;
esac

MAC=$1
shift
# Everything that reaches the statement is checked first: a MAC address of
# hex digits and separators, known column names, plain decimal numbers.
if ! [[ $MAC =~ ^[0-9A-Za-z:._-]{1,32}$ ]]; then
    echo "new_reading: not a sensor MAC address: $MAC" >&2; exit 2
fi
SENSOR_COLUMNS=" rms peak rms_velocity kurtosis skewness temperature_bottom flags rssi
    battery_percentage x_acc y_acc x_vel y_vel peak_freq speed breather_direction breather_life misc "
sensor_set="" status_set=""
for arg in "$@"; do
    column=${arg%%=*} value=${arg#*=}
    if [ "$column" = "$arg" ] || ! [[ $value =~ ^-?[0-9]+(\.[0-9]+)?$ ]]; then
        echo "new_reading: not COLUMN=NUMBER: $arg" >&2; exit 2
    fi
    if [ "$column" = fill_level ]; then
        status_set="fill_level = $value"
    elif [[ $SENSOR_COLUMNS == *[[:space:]]"$column"[[:space:]]* ]]; then
        sensor_set+="$column = $value, "
    else
        echo "new_reading: not a reading column: $column (see --help)" >&2; exit 2
    fi
done

kestrel_db_env

NOW=$(date +%s)
status_update=""
[ -z "$status_set" ] || status_update="update status set $status_set where mac_address = '$MAC';"
# One transaction; the last line is the sensor's new idx and date_t, or
# nothing when there is no such sensor.
out=$(isql-fb -q -bail "$DB" <<SQL
set heading off;
update sensor set ${sensor_set}idx = coalesce(idx, -1) + 1, date_t = $NOW where mac_address = '$MAC';
$status_update
commit;
select idx, date_t from sensor where mac_address = '$MAC';
SQL
) || { echo "$out" >&2; echo "new_reading: the database did not take the reading" >&2; exit 1; }
read -r idx date_t <<<"$(echo "$out" | awk 'NF == 2 { line = $0 } END { print line }')"
if [ -z "${idx:-}" ]; then
    echo "new_reading: no sensor $MAC in $DB" >&2; exit 1
fi
echo "$MAC: new reading idx $idx, date_t $date_t${*:+ (}$*${*:+)}"
