# SPDX-License-Identifier: Apache-2.0
# Shared by the scripts: installing missing Debian packages and stage headers.

stage() { printf '\n==== %s ====\n' "$*"; }

# How many jobs the builds and test runs use: ECPKI_JOBS, by default one per
# core. Anything but a positive whole number is refused.
ecpki_jobs() {
  local jobs=${ECPKI_JOBS:-$(nproc 2>/dev/null || echo 2)}
  if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
    echo "ECPKI_JOBS must be a positive whole number of jobs, got '$jobs'" >&2
    return 2
  fi
  echo "$jobs"
}

# Prints the shell block of README.md marked <!-- $1: begin --> ... <!-- $1: end -->,
# without its fences.
readme_block() {
  sed -n "/^<!-- $1: begin -->\$/,/^<!-- $1: end -->\$/p" README.md | sed '/^<!-- /d; /^```/d'
}

# The demo stage: scripts/demo exactly as README's Quick start runs it, the
# modes it promises for what holds a secret, then README's tour block as it
# stands, from the top of the tree, in a shell that knows no password.
demo_stage() {
  local out=build/demo/demo-out f mode
  stage "demo: scripts/demo"
  scripts/demo
  stage "demo: file modes"
  for f in "$out"/sm2-ca-key.der "$out"/ecc192-ca-key.der "$out"/sm2-user.pem "$out"/sm2-user.p12 \
           "$out"/p12-password; do
    mode=$(stat -c %a "$f") || return 1
    if [ "$mode" != 600 ]; then
      echo "demo check failed: $f has mode $mode, not 600" >&2
      return 1
    fi
  done
  echo "  the keys, PKCS#12 files and the password file are 0600"
  stage "demo: README's tour, as written"
  local tour
  tour=$(readme_block tour)
  if [ -z "$tour" ]; then
    echo "demo check failed: README.md has no <!-- tour: begin --> block" >&2
    return 1
  fi
  if ! env -u ECPKI_DEMO_PASSWORD bash -euxo pipefail -c "$tour" >build/demo/tour.log 2>&1; then
    cat build/demo/tour.log
    echo "demo check failed: a command of README's tour fails (build/demo/tour.log)" >&2
    return 1
  fi
  echo "  every command of the tour: ok (output in build/demo/tour.log)"
}

# Installs, with apt-get, those of the given packages that are not installed.
# Runs apt-get as root, or through sudo otherwise.
ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  stage "installing ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Enables a foreign Debian architecture (e.g. armhf) for multiarch packages.
# ensure_packages refreshes the package lists afterwards, since the packages
# of a newly added architecture are then missing.
ensure_foreign_arch() {
  local arch=$1
  [ "$(dpkg --print-architecture)" = "$arch" ] && return 0
  dpkg --print-foreign-architectures | grep -qx "$arch" && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  stage "enabling the $arch architecture"
  "${sudo[@]}" dpkg --add-architecture "$arch"
}

# What cross-building for 32-bit ARM and running its tests under qemu-arm
# need: the cross compilers, the emulator, and the target's libcrypto,
# GoogleTest and SQLite from Debian's armhf multiarch packages. (The armhf
# tool is built without the record's PostgreSQL backend: libpq-dev:armhf
# must be the very version of the host's libpq-dev, which Debian's
# security updates often leave apart.)
ensure_armhf_toolchain() {
  ensure_foreign_arch armhf
  ensure_packages g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf qemu-user \
    libssl-dev:armhf libgtest-dev:armhf libsqlite3-dev:armhf
}

# What the fuzz stage needs: clang with its libFuzzer and sanitizer
# runtimes, and llvm-symbolizer for readable sanitizer reports.
ensure_fuzz_toolchain() {
  ensure_packages clang-14 libclang-rt-14-dev llvm-14
}

# The tsan stage: the thread tests under ThreadSanitizer (preset tsan,
# clang), built alone in build/tsan with $1 jobs: the companion library's
# and the software device's (tests/threads), the core's signing threads and
# its concurrent trace dumps; then the tool (built there too) issuing a
# small batch on four jobs and running it again. Any report fails the
# stage (in the tool, its exit status); scripts/tsan.supp
# holds the one known false positive, and says why.
tsan_stage() {
  local jobs=$1 dir=build/tsan
  stage "tsan: configure and build"
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j "$jobs"
  stage "tsan: thread tests"
  local options="suppressions=$PWD/scripts/tsan.supp halt_on_error=1 second_deadlock_stack=1"
  TSAN_OPTIONS=$options "$dir/tests/test_threads"
  TSAN_OPTIONS=$options "$dir/tests/test_ecc" --gtest_filter='Concurrency.*'
  TSAN_OPTIONS=$options "$dir/tests/test_x509_fake" --gtest_filter='CreateX509.Concurrent*'
  stage "tsan: a batch of the tool on four jobs, and its re-run"
  local lot tool
  lot=$(mktemp -d)
  tool=$PWD/$dir/cli/ecpki
  (
    cd "$lot"
    export TSAN_OPTIONS="$options exitcode=66"
    "$tool" key new --curve sm2 --out ca.key
    "$tool" ca new --key ca.key --subject 'CN=Lot CA,O=Example,C=CN' --serial 0x1001 --days 3650 --out ca.pem >/dev/null
    awk 'BEGIN { print "subject,serial,san"
      for (i = 1; i <= 24; i++) printf "\"CN=dev-%d,O=Example,C=CN\",%d,DNS:dev-%d.example.com\n", i, 500 + i, i }' >devs.csv
    for run in first again; do
      "$tool" issue --batch devs.csv --ca ca.pem --ca-key ca.key --out-dir out --days 365 --pass pass:lot --jobs 4 2>/dev/null
    done
  )
  rm -rf "$lot"
}

# The fuzz stage: builds the libFuzzer targets (preset fuzz) in $1 with $2
# jobs, then runs each for ECPKI_FUZZ_SECONDS (default 20, less on a machine
# whose cores cannot run every target that long within ECPKI_FUZZ_BUDGET
# seconds, 160, but never under 8), ECPKI_FUZZ_JOBS (default $2) at a time. The fuzz build caps PKCS#12 iteration counts at
# 2048 so that the fuzzer's time goes to parsing; the companion library's
# PKCS#12 target is built once more at the default cap (preset
# fuzz-default-cap, in $1-default-cap) and runs beside the others, with
# ECPKI_FUZZ_CAP_TIMEOUT (default 60) seconds an input: within the work
# budget an input costs at most about 20 s there, so one whose derivations
# add up beyond it shows as a timeout. Fails on any finding.
fuzz_stage() {
  local dir=$1 jobs=$2
  stage "fuzz: configure and build"
  cmake --preset fuzz -B "$dir" >/dev/null
  cmake --build "$dir" --target ecpki_fuzzers -j "$jobs"
  cmake --preset fuzz-default-cap -B "$dir-default-cap" >/dev/null
  cmake --build "$dir-default-cap" --target fuzz_p12_ext -j "$jobs"
  local parallel=${ECPKI_FUZZ_JOBS:-$jobs} seconds=${ECPKI_FUZZ_SECONDS:-}
  if [ -z "$seconds" ]; then
    # 20 s a target where the cores allow, else the targets share a budget
    # of ECPKI_FUZZ_BUDGET seconds of wall time (160), at least 8 s each.
    local targets
    targets=$(find "$dir/tests/fuzz" "$dir-default-cap/tests/fuzz" -maxdepth 1 -name 'fuzz_*' -type f -perm -u+x | wc -l)
    seconds=$(( ${ECPKI_FUZZ_BUDGET:-160} * parallel / (targets > 0 ? targets : 1) ))
    [ "$seconds" -gt 20 ] && seconds=20
    [ "$seconds" -lt 8 ] && seconds=8
  fi
  stage "fuzz: each target for ${seconds}s"
  run_fuzzers "$seconds" "$parallel" "$dir" "$dir-default-cap:${ECPKI_FUZZ_CAP_TIMEOUT:-60}"
}

# Runs every fuzz_* binary of the fuzz builds given after $1 seconds and $2
# at a time (each BUILD or BUILD:TIMEOUT). Seeds: tests/fuzz/corpus/<target>
# and tests/fuzz/regressions/<target> less the inputs
# regressions/known_open.txt lists; what a run learns is kept in
# <build>/fuzz-corpus/<target> for the next run. A crash, sanitizer report,
# broken guard, leak or input slower than the build's timeout (default
# ECPKI_FUZZ_TIMEOUT, 25 seconds) fails the stage; the input is saved as
# <build>/findings/<target>/<kind>-<hash>. Targets of a build after the
# first are reported as <target>@<build folder>.
run_fuzzers() {
  local seconds=$1 parallel=$2
  shift 2
  local fuzz=tests/fuzz
  local symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
  [ -x "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH=$symbolizer
  # One entry per binary: build folder, timeout, target name, label.
  local runs=() spec build timeout bin name first=${1%%:*}
  for spec in "$@"; do
    build=${spec%%:*}
    timeout=${ECPKI_FUZZ_TIMEOUT:-25}
    [ "$spec" != "$build" ] && timeout=${spec#*:}
    for bin in "$build"/tests/fuzz/fuzz_*; do
      [ -x "$bin" ] || continue
      name=${bin##*/fuzz_}
      local label=$name
      [ "$build" != "$first" ] && label=$name@${build##*/}
      runs+=("$build|$timeout|$name|$label")
    done
  done
  if [ ${#runs[@]} -eq 0 ]; then
    echo "no fuzz targets under $*" >&2
    return 1
  fi
  local known=()
  [ -f "$fuzz/regressions/known_open.txt" ] && mapfile -t known < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$fuzz/regressions/known_open.txt")
  local entry label
  for entry in "${runs[@]}"; do
    IFS='|' read -r build timeout name label <<<"$entry"
    local seeds=$build/fuzz-seeds/$name
    rm -rf "$seeds" "$build/findings/$name"
    mkdir -p "$seeds" "$build/fuzz-corpus/$name" "$build/findings/$name" "$build/fuzz-logs"
    local f
    for f in "$fuzz/corpus/$name"/* "$fuzz/regressions/$name"/*; do
      [ -f "$f" ] || continue
      [[ " ${known[*]} " == *" ${f#"$fuzz"/} "* ]] && continue
      cp "$f" "$seeds/"
    done
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
    (
      rc=0
      "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout="$timeout" \
        -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 -artifact_prefix="$build/findings/$name/" \
        "$build/fuzz-corpus/$name" "$seeds" >"$build/fuzz-logs/$name.log" 2>&1 || rc=$?
      echo "$rc" >"$build/fuzz-logs/$name.status"
    ) &
  done
  wait
  local failed=()
  for entry in "${runs[@]}"; do
    IFS='|' read -r build timeout name label <<<"$entry"
    local log=$build/fuzz-logs/$name.log status
    status=$(cat "$build/fuzz-logs/$name.status" 2>/dev/null || echo 1)
    local done_line
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 | grep -oE 'cov: [0-9]+|exec/s: [0-9]+' | tr '\n' ' ' || true)
    local executed
    executed=$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$log" | grep -oE '[0-9]+$' | tail -1 || true)
    if [ "$status" = 0 ]; then
      printf '  %-16s ok      %10s runs  %s\n' "$label" "${executed:-?}" "$done_line"
    else
      printf '  %-16s FINDING (exit %s)  %s\n' "$label" "$status" "$(ls "$build/findings/$name" 2>/dev/null | tr '\n' ' ')"
      failed+=("$build|$name|$label")
    fi
  done
  if [ ${#failed[@]} -ne 0 ]; then
    for entry in "${failed[@]}"; do
      IFS='|' read -r build name label <<<"$entry"
      stage "fuzz: $label found a fault (log $build/fuzz-logs/$name.log)"
      grep -m1 -A40 -E 'ERROR: |fuzz check failed|Test unit written' "$build/fuzz-logs/$name.log" | head -60 || true
    done
    echo "copy each input of <build>/findings/<target>/ to tests/fuzz/regressions/<target>/ (see tests/fuzz/README.md)" >&2
    return 1
  fi
}

# A PostgreSQL server of the tests' own: a cluster made with initdb in a
# temporary folder, listening on a Unix socket only, run as an unprivileged
# user (initdb and postgres refuse root: as root, as the postgres user when
# there is one, else nobody). Sets ECPKI_TEST_POSTGRES to its URI for the
# record's tests and ECPKI_TEST_POSTGRES_DIR; stop_test_postgres stops it
# and removes the folder (the caller sets a trap for it). The tests' server
# does not sync; `start_test_postgres durable` (the benchmarks') does.
postgres_bin() {
  local d
  for d in /usr/lib/postgresql/*/bin; do
    [ -x "$d/initdb" ] && { echo "$d"; return 0; }
  done
  command -v initdb >/dev/null && { dirname "$(command -v initdb)"; return 0; }
  echo "no PostgreSQL server binaries (Debian postgresql)" >&2
  return 1
}

start_test_postgres() {
  local bin dir user=() owner sync="-c fsync=off"
  [ "${1:-}" = durable ] && sync=""
  bin=$(postgres_bin) || return 1
  # In /tmp, whatever TMPDIR says: the server's user must reach it, and a
  # socket's path must stay short (about 100 bytes).
  dir=$(mktemp -d /tmp/ecpki-pg.XXXXXX) || return 1
  chmod 755 "$dir"
  if [ "$(id -u)" -eq 0 ]; then
    owner=nobody
    getent passwd postgres >/dev/null && owner=postgres
    chown "$owner" "$dir"
    user=(runuser -u "$owner" --)
  fi
  ECPKI_TEST_POSTGRES_DIR=$dir
  export ECPKI_TEST_POSTGRES_DIR
  "${user[@]}" "$bin/initdb" -D "$dir/data" -U ecpki -A trust --no-sync >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; return 1; }
  # No TCP at all; the socket in the folder.
  "${user[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -s \
    -o "-c listen_addresses='' -c unix_socket_directories='$dir' $sync -c max_connections=200" start ||
    { cat "$dir/server.log" >&2; return 1; }
  "${user[@]}" "$bin/createdb" -h "$dir" -U ecpki ecpki_test || return 1
  ECPKI_TEST_POSTGRES="postgresql:///ecpki_test?host=$dir&user=ecpki"
  export ECPKI_TEST_POSTGRES
}

stop_test_postgres() {
  local dir=${ECPKI_TEST_POSTGRES_DIR:-} bin user=()
  [ -n "$dir" ] && [ -d "$dir/data" ] || return 0
  bin=$(postgres_bin) || return 0
  [ "$(id -u)" -eq 0 ] && user=(runuser -u "$(stat -c %U "$dir")" --)
  "${user[@]}" "$bin/pg_ctl" -D "$dir/data" -m fast -w -s stop >/dev/null 2>&1 || true
  rm -rf "$dir"
  unset ECPKI_TEST_POSTGRES ECPKI_TEST_POSTGRES_DIR
}
