#!/usr/bin/env bash
# A private Firebird 3 server: its own directory (configuration, security
# database with the SYSDBA password, lock and temporary files), its own TCP
# port on 127.0.0.1. It never uses or touches the system's server, its
# configuration or its databases.
#
#   firebird_private.sh prepare DIR PORT  write the configuration, create the
#                                         security database, set the password
#   firebird_private.sh run DIR           run the server in the foreground
#   firebird_private.sh start DIR PORT    prepare, start in the background
#                                         (pid in DIR/server.pid), wait until
#                                         the port accepts connections
#   firebird_private.sh stop DIR          stop the server started by "start"
#
# The SYSDBA password comes from KESTREL_DB_PASSWORD (required for prepare
# and start); it is passed to the tools through their standard input or the
# environment, never on a command line. FIREBIRD_SERVER overrides the server
# program (default /usr/sbin/firebird), FIREBIRD_HOME the engine directory.
#
# Example:
#   KESTREL_DB_PASSWORD='choose one' tools/firebird_private.sh start /tmp/kestrel_db 3051
set -euo pipefail

FB_HOME=${FIREBIRD_HOME:-/usr/lib/x86_64-linux-gnu/firebird/3.0}
FB_SERVER=${FIREBIRD_SERVER:-/usr/sbin/firebird}
SECURITY_SQL=${FIREBIRD_SECURITY_SQL:-/usr/share/firebird/3.0/security.sql}

. "$(dirname "$0")/lib/common.sh"
help() { header_help "$0"; }
usage() { help >&2; exit 2; }

private_env() {
    export FIREBIRD="$DIR" FIREBIRD_LOCK="$DIR/lock" FIREBIRD_TMP="$DIR/tmp"
    unset ISC_USER ISC_PASSWORD
}

sql_quote() { printf "%s" "${1//\'/\'\'}"; }

prepare() {
    : "${KESTREL_DB_PASSWORD:?KESTREL_DB_PASSWORD must hold the SYSDBA password}"
    mkdir -p "$DIR/lock" "$DIR/tmp"
    for entry in plugins intl UDF firebird.msg; do
        [ -e "$DIR/$entry" ] || ln -s "$FB_HOME/$entry" "$DIR/$entry"
    done
    [ -e "$DIR/plugins.conf" ] || cp "$FB_HOME/plugins.conf" "$DIR/plugins.conf"
    : >"$DIR/databases.conf"
    cat >"$DIR/firebird.conf" <<CONF
# Private server written by firebird_private.sh
RemoteServicePort = $PORT
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $DIR/security3.fdb
IpcName = kestrel_fb_$PORT
GuardianOption = 0
CONF
    private_env
    if [ ! -e "$DIR/security3.fdb" ]; then
        echo "create database '$DIR/security3.fdb';" | isql-fb -q -user SYSDBA >/dev/null
        isql-fb -q -user SYSDBA -i "$SECURITY_SQL" "$DIR/security3.fdb" >/dev/null
    fi
    printf "create or alter user SYSDBA password '%s' using plugin Srp;\ncommit;\n" \
        "$(sql_quote "$KESTREL_DB_PASSWORD")" |
        isql-fb -q -user SYSDBA "$DIR/security3.fdb" >/dev/null
}

# Waits until the server process itself listens on the port (another
# program may hold the port; then the server never gets it).
wait_for_port() {
    local pid=$1
    for _ in $(seq 1 100); do
        if ss -Hltnp "sport = :$PORT" 2>/dev/null | grep -q "pid=$pid,"; then return 0; fi
        kill -0 "$pid" 2>/dev/null || { echo "firebird_private: server ended, see $DIR/server.out" >&2; return 1; }
        sleep 0.1
    done
    echo "firebird_private: the server does not listen on port $PORT after 10 s (port taken?)" >&2
    kill -KILL "$pid" 2>/dev/null || true
    rm -f "$DIR/server.pid"
    return 1
}

case "${1:-}" in -h | --help) help; exit 0 ;; esac
[ $# -ge 2 ] || usage
CMD=$1
DIR=$(mkdir -p "$2" && cd "$2" && pwd)
case "$CMD" in
prepare)
    [ $# -eq 3 ] || usage; PORT=$3; prepare ;;
run)
    private_env; exec "$FB_SERVER" ;;
start)
    [ $# -eq 3 ] || usage; PORT=$3
    if [ -f "$DIR/server.pid" ] && kill -0 "$(cat "$DIR/server.pid")" 2>/dev/null; then
        echo "firebird_private: already running (pid $(cat "$DIR/server.pid"))" >&2; exit 1
    fi
    prepare
    setsid "$FB_SERVER" </dev/null >"$DIR/server.out" 2>&1 &
    echo $! >"$DIR/server.pid"
    wait_for_port "$(cat "$DIR/server.pid")" ;;
stop)
    [ -f "$DIR/server.pid" ] || exit 0
    pid=$(cat "$DIR/server.pid")
    if kill -0 "$pid" 2>/dev/null && [ "$(readlink "/proc/$pid/exe")" = "$(readlink -f "$FB_SERVER")" ]; then
        kill -TERM "$pid"
        for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
    fi
    rm -f "$DIR/server.pid" ;;
*)
    usage ;;
esac
