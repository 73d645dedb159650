# Shared by the scripts in tools/ (sourced, not run).

# The header comment of the script $1 (its usage, settings and an example).
header_help() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$1"; }

# The database the programs' KESTREL_DB_* settings name: SERVER, FILE and DB
# (what isql-fb opens). isql takes user and password from the environment,
# not from its command line, so they are exported here.
kestrel_db_env() {
    SERVER=${KESTREL_DB_SERVER-127.0.0.1}
    FILE=${KESTREL_DB_FILE:-/root/apps/kestrel/kestrel_v1.fdb}
    : "${KESTREL_DB_PASSWORD:?KESTREL_DB_PASSWORD must hold the database password}"
    export ISC_USER=${KESTREL_DB_USER:-SYSDBA}
    export ISC_PASSWORD=$KESTREL_DB_PASSWORD
    if [ -n "$SERVER" ]; then DB="$SERVER:$FILE"; else DB="$FILE"; fi
}
