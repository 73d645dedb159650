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
#     its sensor publisher fills assembly 100 within one cycle (5 s);
#   - how to read assembly 100 and how to change a reading is printed.
#
# Ctrl-C (or SIGTERM) stops everything this script started.
set -euo pipefail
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
    cmake --build "$BUILD"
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
    tools/make_demo_db.sh --replace
}

start_adapter() {
    export EIP_IP_ADDRESS=${EIP_IP_ADDRESS:-127.0.0.1}
    export EIP_NETWORK_MASK=${EIP_NETWORK_MASK:-255.0.0.0}
    mkdir -p "$RUN_DIR"
    (cd "$RUN_DIR" && exec "$ROOT/$BUILD/examples/POSIX/eipadapter") &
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
MSG
    if [ "$PRIVATE_DB_STARTED" = 1 ]; then
        cat <<MSG

Sensor database (demo rows): $KESTREL_DB_SERVER:$KESTREL_DB_FILE
(private Firebird server, user SYSDBA, password in run/db/password). Change a reading, e.g. the
Vexora sensor's velocity (assembly 100 word 3, x 1000), then read assembly 100 again after 5 s:
    echo "update sensor set rms_velocity = 7.5 where mac_address = 'C4:7F:51:00:10:01'; commit;" | ISC_USER=SYSDBA ISC_PASSWORD="\$(cat run/db/password)" isql-fb -q $KESTREL_DB_SERVER:$KESTREL_DB_FILE
MSG
    else
        echo
        echo "Sensor database: the configured one (${KESTREL_DB_SERVER:-settings file}:${KESTREL_DB_FILE:-settings file})."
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
    start_adapter
    print_instructions
    local rc=0
    wait "$ADAPTER_PID" || rc=$?
    STARTED_PIDS=()
    exit "$rc"
}

main "$@"
