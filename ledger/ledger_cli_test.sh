#!/bin/sh
# The ledger through the real command channel, read back with the sqlite3 tool:
#   ledger_cli_test.sh TARN-INVOKE SCHEMA-FILE
set -eu
invoke=$1
schema=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
db="$work/vault/ledger.db"

expect() {  # expect WHAT GOT WANT
  if [ "$2" != "$3" ]; then
    printf '%s\n  got:  %s\n  want: %s\n' "$1" "$2" "$3" >&2
    exit 1
  fi
}

out=$("$invoke" ledger_add "{\"dir\":\"$work/vault\",\"room\":\"r\",\"table\":\"t\",\"src\":\"page:p\",\"row\":{\"b\":1,\"a\":[1.0,2]}}")
expect "ledger_add answers the id" "$out" '{"ok":1}'
expect "the row is stored as its data text" "$(sqlite3 "$db" 'SELECT data FROM entries')" '{"a":[1.0,2],"b":1}'

expect "the schema" "$(sqlite3 "$db" .schema)" "$(cat "$schema")"
expect "write-ahead logging" "$(sqlite3 "$db" 'PRAGMA journal_mode')" 'wal'

out=$("$invoke" ledger_put "{\"dir\":\"$work/vault\",\"room\":\"r\",\"at\":\"x\",\"rows\":[[\"t\",1]]}" || true)
expect "a malformed put item" "$out" '{"error":"invalid args `rows` for command `ledger_put`: invalid length 2, expected struct Row with 3 elements"}'

out=$("$invoke" ledger_drop "{\"dir\":\"$work/vault\",\"room\":\"r\",\"table\":\"t\",\"id\":1}")
expect "ledger_drop answers true" "$out" '{"ok":true}'
expect "the removal left a grave" "$(sqlite3 "$db" 'SELECT room, tbl, src FROM graves')" 'r|t|page:p'
