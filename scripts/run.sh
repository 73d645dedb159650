#!/usr/bin/env bash
# Sets up the machine, builds the gateway's programs (optimised build) and
# shows the adapter's main job until Ctrl-C:
#
#   - unless a sensor database is configured (KESTREL_DB_FILE or
#     KESTREL_DB_SERVER in the environment or in the settings file), a private
#     Firebird server with the demo database is started in run/db, on
#     127.0.0.1 and a free port, with a random password of its own;
#   - eipadapter runs on the loopback address 127.0.0.1 (set EIP_IP_ADDRESS and
#     EIP_NETWORK_MASK to serve a plant network instead) with its log in run/;
#     its sensor publisher fills assembly 100 as soon as its listeners are
#     open, and again every cycle (5 s);
#   - with the demo database, a Logix tag simulator (tools/logixsim) serves
#     the tags of each demo PLC row on its loopback address (127.0.0.10-12,
#     port 44818), and tagpusher runs with its log in run/; the database's
#     "server" setting (cip at first) chooses which of the two programs works;
#     each simulator writes its tags' values to run/logixsim_<address>.txt
#     when it stops (the previous run's file is kept as .txt.1);
#   - statuspage serves the status page, /api/status and /metrics on
#     http://127.0.0.1:8080/ (STATUS_HTTP_ADDRESS, STATUS_HTTP_PORT), from the
#     database and the snapshots both daemons write to run/status;
#   - how to read assembly 100, how to change a reading, how to switch between
#     the adapter and the tag writer and how to watch the tags is printed.
#
# Ctrl-C (or SIGTERM) stops everything this script started.
#
#   scripts/run.sh [-h|--help]
#
# Settings that matter here (environment or settings file): EIP_IP_ADDRESS
# and EIP_NETWORK_MASK (default 127.0.0.1 and 255.0.0.0 here), KESTREL_DB_SERVER
# and KESTREL_DB_FILE (a database of your own instead of the demo),
# KESTREL_DB_PASSWORD, EIP_PUBLISH_PERIOD_MS, TAGPUSHER_CYCLE_MS,
# STATUS_HTTP_PORT; every setting is in the README.
#
# Example (the demo, with a publisher cycle every second):
#   EIP_PUBLISH_PERIOD_MS=1000 scripts/run.sh
set -euo pipefail
case "${1:-}" in
-h | --help)
    awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
    exit 0 ;;
"") ;;
*) echo "run.sh: no such option: $1 (see scripts/run.sh --help)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=build/release
RUN_DIR=$ROOT/run
DB_DIR=$RUN_DIR/db

# --- what this script started, stopped again by cleanup -----------------------
STARTED_PIDS=()        # programs running in the background, stopped with SIGINT
PRIVATE_DB_STARTED=0   # the private Firebird server in $DB_DIR

cleanup() {
    trap - EXIT INT TERM
    local pid
    for pid in "${STARTED_PIDS[@]}"; do
        kill -INT "$pid" 2>/dev/null || true
    done
    for pid in "${STARTED_PIDS[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    STARTED_PIDS=()
    if [ "$PRIVATE_DB_STARTED" = 1 ]; then
        tools/firebird_private.sh stop "$DB_DIR" || true
        PRIVATE_DB_STARTED=0
        echo "Stopped the private database server."
    fi
}
trap cleanup EXIT
trap 'echo; cleanup; exit 0' INT TERM

# --- steps --------------------------------------------------------------------
build() {
    scripts/setup.sh
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release
    # Only what the gateway's main job runs and the tools its instructions
    # name; the tests and benchmarks are built by scripts/test.sh or by hand.
    cmake --build "$BUILD" --target eipadapter tagpusher statuspage logixsim eipprobe tagtool
}

settings_file() {
    local file=${KESTREL_SETTINGS_FILE:-/etc/kestrel/gateway.conf}
    [ -f "$file" ] && echo "$file" || true
}

database_configured() {
    [ -n "${KESTREL_DB_FILE:-}${KESTREL_DB_SERVER:-}" ] && return 0
    local file
    file=$(settings_file)
    [ -n "$file" ] && grep -Eq '^[[:space:]]*KESTREL_DB_(FILE|SERVER)[[:space:]]*=' "$file"
}

free_port() {
    local port
    for port in $(seq 3051 3150); do
        if [ -z "$(ss -Hltn "sport = :$port" 2>/dev/null)" ]; then echo "$port"; return 0; fi
    done
    echo "no free TCP port from 3051 to 3150 for the private database server" >&2
    return 1
}

start_private_database() {
    mkdir -p "$DB_DIR"
    # A server left behind by a run that was killed is this script's own.
    tools/firebird_private.sh stop "$DB_DIR"
    umask 077
    head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' >"$DB_DIR/password"
    umask 022
    export KESTREL_DB_PASSWORD
    KESTREL_DB_PASSWORD=$(cat "$DB_DIR/password")
    local port
    port=$(free_port)
    tools/firebird_private.sh start "$DB_DIR" "$port"
    PRIVATE_DB_STARTED=1
    export KESTREL_DB_SERVER=127.0.0.1/$port KESTREL_DB_FILE=$DB_DIR/kestrel_v1.fdb KESTREL_DB_USER=SYSDBA
    # The demo database stays open between connections (see make_demo_db.sh).
    tools/make_demo_db.sh --replace
}

# Every tag the demo PLC rows ask for: "address tag" lines.
demo_plc_tags() {
    ISC_USER=$KESTREL_DB_USER ISC_PASSWORD=$KESTREL_DB_PASSWORD isql-fb -q "$KESTREL_DB_SERVER:$KESTREL_DB_FILE" <<'SQL' |
set heading off;
select trim(p.ip_address), trim(s.sensor_type), trim(s.serial_number) from plc p
    join sensor s on s.mac_address = p.mac_address
    join status st on st.mac_address = s.mac_address
    where st.plc_state <> '-';
SQL
    while read -r ip type serial; do
        [ -n "$serial" ] || continue
        local stem=$serial suffixes
        case "$type" in
        Vexora) stem=_$serial; suffixes="acc_rms vel_rms skin_temp units time peak" ;;
        Performance) stem=_$serial
            suffixes="acc_rms vel_rms skin_temp units time peak x_acc y_acc x_vel y_vel peak_freq speed" ;;
        Lubricator) stem=${stem:0:2}_${stem:3:4}_${stem:8:6}_${stem:15}
            suffixes="fill_level flags time schedule cartridge_size units" ;;
        Breather) stem=${stem:0:2}_${stem:3:6}_${stem:10}
            suffixes="breather_direction breather_life skin_temp time units" ;;
        *) continue ;;
        esac
        local suffix
        for suffix in $suffixes; do echo "$ip ${stem}_$suffix"; done
    done
}

start_simulators() {
    SIM_ADDRESSES=()
    local tags ip
    tags=$(demo_plc_tags)
    for ip in $(echo "$tags" | awk '{print $1}' | sort -u); do
        case "$ip" in
        127.*) ;;
        *) echo "not simulating $ip: not a loopback address" >&2; continue ;;
        esac
        local args=() dump="$RUN_DIR/logixsim_$ip.txt"
        # The previous run's values stay for a comparison.
        [ ! -f "$dump" ] || mv -f "$dump" "$dump.1"
        for tag in $(echo "$tags" | awk -v ip="$ip" '$1 == ip {print $2}'); do args+=("$tag:DINT"); done
        "$ROOT/$BUILD/tools/logixsim/logixsim" --address "$ip" --port 44818 "${args[@]}" \
            >"$dump" 2>&1 &
        STARTED_PIDS+=("$!")
        SIM_ADDRESSES+=("$ip")
    done
}

start_tagpusher() {
    export TAGPUSHER_LOG_FILE=${TAGPUSHER_LOG_FILE:-$RUN_DIR/ethernet_ip_log.txt}
    (cd "$RUN_DIR" && exec "$ROOT/$BUILD/tagpusher/tagpusher") >"$RUN_DIR/tagpusher_console.txt" 2>&1 &
    STARTED_PIDS+=("$!")
}

# Settings for a second shell: ". run/env" (the password stays in its own file).
write_env() {
    cat >"$RUN_DIR/env" <<ENV
export KESTREL_DB_SERVER=$KESTREL_DB_SERVER KESTREL_DB_FILE=$KESTREL_DB_FILE KESTREL_DB_USER=SYSDBA
export KESTREL_DB_PASSWORD="\$(cat "$DB_DIR/password")"
ENV
}

# The status page; the daemons' snapshots go to run/status (a service
# manager's /run/kestrel is not there for a local run).
start_statuspage() {
    mkdir -p "$KESTREL_RUNTIME_DIR"
    (cd "$RUN_DIR" && exec "$ROOT/$BUILD/statuspage/statuspage") >"$RUN_DIR/statuspage_console.txt" 2>&1 &
    STARTED_PIDS+=("$!")
}

start_adapter() {
    export EIP_IP_ADDRESS=${EIP_IP_ADDRESS:-127.0.0.1}
    export EIP_NETWORK_MASK=${EIP_NETWORK_MASK:-255.0.0.0}
    mkdir -p "$RUN_DIR"
    (cd "$RUN_DIR" && exec "$ROOT/$BUILD/adapter/eipadapter") &
    ADAPTER_PID=$!
    STARTED_PIDS+=("$ADAPTER_PID")
}

instructions() {
    local probe="$BUILD/tools/eipprobe/eipprobe $EIP_IP_ADDRESS"
    cat <<MSG

eipadapter serves on $EIP_IP_ADDRESS (EtherNet/IP: TCP and UDP port 44818, I/O on UDP 2222).
Its sensor publisher fills input assembly 100 every ${EIP_PUBLISH_PERIOD_MS:-5000} ms; from another shell:
    $probe 4 100 3    # assembly 100: unit flag and sensor words
    $probe            # identity and product name
Log: run/${EIP_LOG_FILE:-cip_log.txt}. Stop with Ctrl-C.

Status page: http://${STATUS_HTTP_ADDRESS:-127.0.0.1}:${STATUS_HTTP_PORT:-8080}/ (open it in a browser; metrics for
Prometheus at /metrics, the page's data at /api/status; console run/statuspage_console.txt).
MSG
    if [ "$PRIVATE_DB_STARTED" = 1 ]; then
        cat <<MSG

Sensor database (demo rows): $KESTREL_DB_SERVER:$KESTREL_DB_FILE
(private Firebird server, user SYSDBA, password in run/db/password). Store a new reading as the
sensor software does (the values, idx + 1, date_t now), e.g. the Vexora sensor's velocity
(assembly 100 word 3, x 1000), then read assembly 100 again after one cycle (5 s):
    (. run/env && tools/new_reading.sh C4:7F:51:00:10:01 rms_velocity=7.5)

Switch between the adapter ("cip", as the demo starts) and the tag writer ("eip"); each program
prints and logs the switch within one cycle (5 s):
    (. run/env && tools/gateway_mode.sh eip)      # tagpusher writes the PLC tags, the adapter idles
    (. run/env && tools/gateway_mode.sh cip)      # back to the adapter
In "eip" mode tagpusher writes each demo reading into the tags of the simulated PLCs
${SIM_ADDRESSES[*]} (port 44818), and again after each new reading. Watch a tag:
    $BUILD/tools/tagtool/tagtool read 127.0.0.10 _23010042_vel_rms
    $BUILD/tools/tagtool/tagtool read 127.0.0.12 _77101200_speed
Tag writer: log run/ethernet_ip_log.txt, console run/tagpusher_console.txt; simulators:
run/logixsim_<address>.txt (each prints its tags' values when it stops; the previous run's
values are in run/logixsim_<address>.txt.1).
MSG
    else
        echo
        echo "Sensor database: the configured one (${KESTREL_DB_SERVER:-settings file}:${KESTREL_DB_FILE:-settings file})."
        echo "tagpusher runs too (log ${TAGPUSHER_LOG_FILE:-run/ethernet_ip_log.txt}); it writes the configured PLCs' tags while \"server\" is \"eip\"."
    fi
    echo "(These lines are also in run/how-to-try.txt.)"
    echo
}

# The adapter's console lines follow; the instructions stay in a file too.
print_instructions() {
    instructions | tee "$RUN_DIR/how-to-try.txt"
}

main() {
    build
    if ! database_configured; then
        start_private_database
    fi
    mkdir -p "$RUN_DIR"
    SIM_ADDRESSES=()
    if [ "$PRIVATE_DB_STARTED" = 1 ]; then
        write_env
        start_simulators
    fi
    export KESTREL_RUNTIME_DIR=${KESTREL_RUNTIME_DIR:-$RUN_DIR/status}
    start_adapter
    start_tagpusher
    start_statuspage
    print_instructions
    local rc=0
    wait "$ADAPTER_PID" || rc=$?
    # The adapter has ended; cleanup stops the rest of what was started.
    exit "$rc"
}

main "$@"
