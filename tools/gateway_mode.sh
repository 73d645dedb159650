#!/usr/bin/env bash
# Chooses which program serves the PLCs: writes "cip" (the adapter publishes,
# the tag writer idles) or "eip" (the tag writer writes tags, the adapter
# idles) into the key "server" of the table common. Both programs follow it
# within one cycle (5 s).
#
#   gateway_mode.sh cip|eip
#
# Uses the programs' own settings from the environment: KESTREL_DB_SERVER
# (host or host/port, default 127.0.0.1), KESTREL_DB_FILE (default
# /root/apps/kestrel/kestrel_v1.fdb), KESTREL_DB_USER (default SYSDBA) and
# KESTREL_DB_PASSWORD (required).
#
# Example (the demo of scripts/run.sh, whose settings are in run/env):
#   (. run/env && tools/gateway_mode.sh eip)
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"
usage() { header_help "$0"; }
case "${1:-}" in
cip | eip) MODE=$1 ;;
-h | --help) usage; exit 0 ;;
*) usage >&2; exit 2 ;;
esac
kestrel_db_env
isql-fb -q -bail "$DB" <<SQL
update common set val = '$MODE' where name = 'server';
insert into common (name, val) select 'server', '$MODE' from rdb\$database
    where not exists (select 1 from common where name = 'server');
commit;
SQL
echo "server = $MODE"
