#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Batch issuance by the tool itself, in devices per second by --jobs: a lot
# of ECPKI_BATCH_DEVICES (default 20000) devices, each with its PKCS#12
# file, written under ECPKI_BENCH_DIR (default /dev/shm) with the CA's
# record an SQLite file beside them; each run starts from an empty folder
# and record, and is timed whole (reading the rows and reserving their
# serials included). Then a CSV of ECPKI_BATCH_BIG_ROWS (default 200000)
# rows is issued once with the most jobs, without PKCS#12 files, with its
# peak memory where /usr/bin/time is there.
#
#   bench/batch_jobs.sh TOOL [JOBS...]     (JOBS by default 1 2 4 8)
#   ECPKI_BATCH_BIG_ROWS=0 ...             leaves the large CSV out
set -euo pipefail
tool=$(realpath "$1")
shift
jobs_list=("$@")
[ ${#jobs_list[@]} -eq 0 ] && jobs_list=(1 2 4 8)
devices=${ECPKI_BATCH_DEVICES:-20000}
big=${ECPKI_BATCH_BIG_ROWS:-200000}
work=$(mktemp -d "${ECPKI_BENCH_DIR:-/dev/shm}/ecpki-batch-jobs.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

"$tool" key new --curve sm2 --out ca.key
"$tool" ca new --key ca.key --subject 'CN=Bench CA,O=Example,C=CN' --serial 0x1001 --days 3650 --out ca.pem \
  --db ca.db >/dev/null

# subject,serial,san rows as a factory's list has them.
rows() {
  awk -v n="$1" 'BEGIN { print "subject,serial,san"
    for (i = 1; i <= n; i++) printf "\"CN=dev-%07d,O=Example,C=CN\",%d,DNS:dev-%07d.example.com\n", i, 100000 + i, i }'
}

now() { date +%s.%N; }

rows "$devices" >lot.csv
echo "batch of $devices devices with PKCS#12 files in $work ($(nproc) processors here)"
printf '%6s %12s %14s %9s\n' jobs devices/s "ms per device" speedup
base=
for j in "${jobs_list[@]}"; do
  rm -rf out ca.db ca.db-wal ca.db-shm
  "$tool" db init --db ca.db >/dev/null
  t0=$(now)
  "$tool" issue --batch lot.csv --ca ca.pem --ca-key ca.key --out-dir out --days 365 --pass pass:bench \
    --db ca.db --jobs "$j" >summary.txt 2>/dev/null
  t1=$(now)
  rate=$(awk -v n="$devices" -v a="$t0" -v b="$t1" 'BEGIN { printf "%.0f", n / (b - a) }')
  [ -z "$base" ] && base=$rate
  awk -v j="$j" -v r="$rate" -v n="$devices" -v b="$base" \
    'BEGIN { printf "%6d %12d %14.3f %8.2fx\n", j, r, 1000 / r, r / b }'
done

if [ "$big" -gt 0 ]; then
  rm -rf out ca.db ca.db-wal ca.db-shm
  "$tool" db init --db ca.db >/dev/null
  rows "$big" >big.csv
  most=${jobs_list[-1]}
  echo "a CSV of $big rows ($(stat -c %s big.csv) bytes), --jobs $most, no PKCS#12 files:"
  measure=()
  [ -x /usr/bin/time ] && measure=(/usr/bin/time -f '  %e s wall, %M KiB peak memory')
  t0=$(now)
  "${measure[@]}" "$tool" issue --batch big.csv --ca ca.pem --ca-key ca.key --out-dir out --days 365 --db ca.db \
    --jobs "$most" 2>err.txt | sed 's/^/  /'
  t1=$(now)
  tail -n 1 err.txt
  awk -v n="$big" -v a="$t0" -v b="$t1" 'BEGIN { printf "  %.0f devices/s over the whole run\n", n / (b - a) }'
fi
