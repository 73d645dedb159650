#!/usr/bin/env bash
# Creates a sensor database with the reference schema (db/schema.sql) and,
# unless --schema-only is given, demo rows: sensors of all four types (some
# not published, plc_state '-'), the settings in common and PLC rows.
#
#   make_demo_db.sh [--schema-only | --empty] [--replace]
#
# --empty creates the database without any table.
# Uses the programs' own settings from the environment: KESTREL_DB_SERVER
# (host or host/port, default 127.0.0.1), KESTREL_DB_FILE (default
# /root/apps/kestrel/kestrel_v1.fdb), KESTREL_DB_USER (default SYSDBA) and
# KESTREL_DB_PASSWORD (required). The database is created through that
# server; --replace drops an existing one first.
#
# Example (a private server of tools/firebird_private.sh on port 3051):
#   KESTREL_DB_SERVER=127.0.0.1/3051 KESTREL_DB_FILE=/tmp/kestrel_db/kestrel_v1.fdb \
#       KESTREL_DB_PASSWORD=... tools/make_demo_db.sh --replace
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"
usage() { header_help "$0"; }
HERE=$(cd "$(dirname "$0")" && pwd)
SCHEMA="$HERE/../db/schema.sql"

schema_only=0; empty=0; replace=0
for arg in "$@"; do
    case "$arg" in
    --schema-only) schema_only=1 ;;
    --empty) empty=1 ;;
    --replace) replace=1 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
    esac
done

kestrel_db_env

if [ "$replace" = 1 ]; then
    echo "drop database;" | isql-fb -q "$DB" >/dev/null 2>&1 || true
fi
mkdir -p "$(dirname "$FILE")" 2>/dev/null || true
echo "create database '${DB//\'/\'\'}';" | isql-fb -q -bail
[ "$empty" = 1 ] && exit 0
isql-fb -q -bail -i "$SCHEMA" "$DB"
[ "$schema_only" = 1 ] && exit 0

isql-fb -q -bail "$DB" <<'SQL'
/* Vibration sensors (family Vexora) */
insert into sensor (mac_address, manuf_id, date_t, idx, rms, peak, rms_velocity, kurtosis, skewness,
    temperature_bottom, flags, rssi, serial_number, sensor_type)
values ('C4:7F:51:00:10:01', 'KST', 1734500000, 812, 0.52, 1.2345, 2.5, 3.1, 0.12, 21.26, 0, -61,
    '23010042', 'Vexora');
insert into sensor (mac_address, manuf_id, date_t, idx, rms, peak, rms_velocity, kurtosis, skewness,
    temperature_bottom, flags, rssi, serial_number, sensor_type)
values ('C4:7F:51:00:10:02', 'KST', 1734500030, 99, 1.08, 3.9, 4.75, 2.9, -0.31, 38.5, 4, -72,
    '23010043', 'Vexora');
/* Performance sensors: vibration set plus axis set */
insert into sensor (mac_address, manuf_id, date_t, idx, rms, peak, rms_velocity, kurtosis, skewness,
    temperature_bottom, flags, rssi, battery_percentage, x_acc, y_acc, x_vel, y_vel, peak_freq, speed,
    serial_number, sensor_type)
values ('C4:7F:51:00:20:01', 'KST', 1734500012, 4501, 1.5, 4.2, 4.0, 3.4, 0.05, 44.1, 0, -58, 87,
    0.81, 0.77, 2.2, 2.05, 1480, 1497.5, '77101200', 'Performance');
insert into sensor (mac_address, manuf_id, date_t, idx, rms, peak, rms_velocity, kurtosis, skewness,
    temperature_bottom, flags, rssi, battery_percentage, x_acc, y_acc, x_vel, y_vel, peak_freq, speed,
    serial_number, sensor_type)
values ('C4:7F:51:00:20:02', 'KST', 1734499950, 17, 0.35, 1.1, 0.9, 2.8, 0.2, 29.0, 0, -80, 12,
    0.2, 0.25, 0.6, 0.55, 960, 980.0, '77101201', 'Performance');
/* Lubricators: flags, misc (schedule in bits 4-11, cartridge code in bits 0-3), fill level */
insert into sensor (mac_address, manuf_id, date_t, idx, flags, rssi, misc, serial_number, sensor_type)
values ('C4:7F:51:00:30:01', 'LBX', 1734490000, 35, 0, -66, 194, 'LU-4410-250612-0007', 'Lubricator');
insert into sensor (mac_address, manuf_id, date_t, idx, flags, rssi, misc, serial_number, sensor_type)
values ('C4:7F:51:00:30:02', 'LBX', 1734480000, 36, 2, -70, 99, 'LU-4410-250613-0008', 'Lubricator');
/* Breathers: direction, remaining life, temperature */
insert into sensor (mac_address, manuf_id, date_t, idx, temperature_bottom, rssi, breather_direction,
    breather_life, serial_number, sensor_type)
values ('C4:7F:51:00:40:01', 'BRT', 1734500100, 210, 24.5, -63, 1, 87.5, 'BR-118822-009', 'Breather');
insert into sensor (mac_address, manuf_id, date_t, idx, temperature_bottom, rssi, breather_direction,
    breather_life, serial_number, sensor_type)
values ('C4:7F:51:00:40:02', 'BRT', 1734500101, 211, 19.75, -77, 0, 42.0, 'BR-118822-010', 'Breather');

/* Status: cip_index orders the adapter's blocks, cip_start/cip_end place them in the
   input assembly (Vexora 6 words, Performance 8, Lubricator 5, Breather 4);
   '-' keeps a sensor unpublished. */
insert into status (opc_state, ble_state, plc_state, opc_channel, mac_address, cip_index, cip_start, cip_end, fill_level)
values ('1', 'C', 'DOWN', 'ns=2;s=VX0042', 'C4:7F:51:00:10:01', 1, 1, 6, null);
insert into status (opc_state, ble_state, plc_state, opc_channel, mac_address, cip_index, cip_start, cip_end, fill_level)
values ('1', 'C', '-', 'ns=2;s=VX0043', 'C4:7F:51:00:10:02', 8, 0, 0, null);
insert into status (opc_state, ble_state, plc_state, opc_channel, mac_address, cip_index, cip_start, cip_end, fill_level)
values ('1', 'C', '1/2', 'ns=2;s=PF1200', 'C4:7F:51:00:20:01', 2, 7, 14, null);
insert into status (opc_state, ble_state, plc_state, opc_channel, mac_address, cip_index, cip_start, cip_end, fill_level)
values ('0', 'D', 'DOWN', 'ns=2;s=PF1201', 'C4:7F:51:00:20:02', 3, 15, 22, null);
insert into status (opc_state, ble_state, plc_state, opc_channel, mac_address, cip_index, cip_start, cip_end, fill_level)
values ('1', 'C', 'UP', 'ns=2;s=LU0612', 'C4:7F:51:00:30:01', 4, 23, 27, 72.5);
insert into status (opc_state, ble_state, plc_state, opc_channel, mac_address, cip_index, cip_start, cip_end, fill_level)
values ('1', 'C', '-', 'ns=2;s=LU0613', 'C4:7F:51:00:30:02', 9, 0, 0, 15.0);
insert into status (opc_state, ble_state, plc_state, opc_channel, mac_address, cip_index, cip_start, cip_end, fill_level)
values ('1', 'C', '0/0', 'ns=2;s=BR0009', 'C4:7F:51:00:40:01', 5, 28, 31, null);
insert into status (opc_state, ble_state, plc_state, opc_channel, mac_address, cip_index, cip_start, cip_end, fill_level)
values ('1', 'C', 'DOWN', 'ns=2;s=BR0010', 'C4:7F:51:00:40:02', 6, 32, 35, null);

/* Settings: the adapter serves the PLCs, metric units. */
insert into common (name, val) values ('server', 'cip');
insert into common (name, val) values ('unit', 'metric');

/* PLCs fed by the sensors (one sensor may feed several PLCs). The addresses are
   loopback ones, each served on this machine by a tag simulator (scripts/run.sh),
   so that trying the demo never sends anything off the machine. No PLC holds a
   reading yet (last_idx 0): the tag writer's first cycle in "eip" mode writes
   every one. */
insert into plc (mac_address, ip_address, last_update, last_state, last_date_t, last_idx)
values ('C4:7F:51:00:10:01', '127.0.0.10', null, '-', 0, 0);
insert into plc (mac_address, ip_address, last_update, last_state, last_date_t, last_idx)
values ('C4:7F:51:00:10:01', '127.0.0.11', null, '-', 0, 0);
insert into plc (mac_address, ip_address, last_update, last_state, last_date_t, last_idx)
values ('C4:7F:51:00:20:01', '127.0.0.10', null, '-', 0, 0);
insert into plc (mac_address, ip_address, last_update, last_state, last_date_t, last_idx)
values ('C4:7F:51:00:20:01', '127.0.0.12', null, '-', 0, 0);
insert into plc (mac_address, ip_address, last_update, last_state, last_date_t, last_idx)
values ('C4:7F:51:00:30:01', '127.0.0.10', null, '-', 0, 0);
commit;
SQL

# The server keeps the demo database open for a minute after its last
# connection ends. Otherwise programs that start together (both programs and
# the status page) make their first connections at the same moment to a
# closed database, and one of them may wait a second for the others.
echo "alter database set linger to 60; commit;" | isql-fb -q -bail "$DB"
