#!/usr/bin/env bash
# Regenerates the database files and their test tables into a temporary
# directory and fails when they differ by one byte from the committed ones;
# then reads the committed files back and checks them against cctbx.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
py=/usr/bin/python3
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# The check against cctbx reads only the committed files: it runs beside the generator
# (each keeps one core busy for half a minute), its report shown after the comparison.
"$py" "$root/tools/check_databases.py" "$root/data" "$root/tests/crystal/data" >"$tmp/cctbx.log" 2>&1 &
cctbx_check=$!
"$py" "$root/tools/gen_databases.py" "$tmp/data" "$tmp/fixtures"

status=0
compare() {  # committed, regenerated [, name to report]
  if ! cmp -s "$1" "$2"; then
    status=1
    echo "check_databases: ${3:-${1#"$root"/}} differs from what the generator writes" >&2
    if [[ -f "$1" ]]; then
      diff -u "$1" "$2" | awk 'NR > 2 && /^[-+]/' | head -n 20 >&2 || true
      echo "  ($(diff "$1" "$2" | grep -c '^[<>]' || true) lines differ)" >&2
    else
      echo "  (file missing)" >&2
    fi
  fi
}
for f in spgri spgra asfdc; do
  compare "$root/data/$f" "$tmp/data/$f"
done
for f in db_orders.txt db_spot_values.txt; do
  compare "$root/tests/crystal/data/$f" "$tmp/fixtures/$f"
done
# The list of settings in data/README.md.
"$py" "$root/tools/gen_databases.py" --settings-table > "$tmp/settings"
awk '/^<!-- settings table -->$/ {on = 1; next}
     /^<!-- end of settings table -->$/ {on = 0}
     on && !/^```$/' "$root/data/README.md" > "$tmp/readme-settings"
compare "$tmp/readme-settings" "$tmp/settings" "the settings list of data/README.md"

cctbx_status=0
wait "$cctbx_check" || cctbx_status=$?
if ((status)); then
  echo "check_databases: rerun /usr/bin/python3 tools/gen_databases.py and commit" >&2
else
  echo "check_databases: data/ matches the generator"
fi
cat "$tmp/cctbx.log"
((status == 0 && cctbx_status == 0))
