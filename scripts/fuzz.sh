#!/usr/bin/env bash
# Runs velto's fuzz targets (fuzz/, built by the `fuzz` preset).
#   scripts/fuzz.sh [-t SECONDS] [-j JOBS] [-b BUILD_DIR] [-r] [TARGET...]
#     -t  seconds per target (default 60)
#     -j  targets fuzzed at once (default 1)
#     -b  the fuzz preset's build folder (default build/fuzz)
#     -r  replay the regression corpus only, no fuzzing
# Each target runs from velto's generated seeds, its committed regressions
# (fuzz/regressions/<target>/), its growing corpus in the build folder and,
# when present, files of ../shared/corpus/ (converted at run time into the
# build folder, never into the source tree). Then every regression input is
# replayed once. A crash leaves its input in BUILD_DIR/fuzz/artifacts/<target>/;
# minimise it with
#   <target> -minimize_crash=1 -runs=100000 <input>
# and commit it under fuzz/regressions/<target>/ only when it derives from
# velto's own fixtures. Prints, per target: seconds run, executions, their
# rate, coverage (cov) and features (ft).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=60
jobs=1
build="$here/build/fuzz"
replay_only=0
while getopts "t:j:b:r" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    b) build=$(cd "$OPTARG" && pwd) ;;
    r) replay_only=1 ;;
    *) sed -n '2,7p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
bin="$build/fuzz"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_host_commands fuzz_vrm fuzz_picture fuzz_session)
fi
shared="$here/../shared/corpus"
out="$build/fuzz/run"
[ "$replay_only" -eq 1 ] && out="$build/fuzz/replay"
rm -rf "$out"
mkdir -p "$out"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

fuzz_target() {
  local t=$1
  local dict="$here/fuzz/dicts/${t#fuzz_}.dict"
  local regressions="$here/fuzz/regressions/$t"
  local corpus="$build/fuzz/corpus/$t"
  local artifacts="$build/fuzz/artifacts/$t"
  local log="$out/$t.log"
  mkdir -p "$corpus" "$artifacts"
  local dirs=("$corpus" "$out/seeds/$t")
  [ -d "$regressions" ] && dirs+=("$regressions")
  [ -d "$out/seeds/shared/$t" ] && dirs+=("$out/seeds/shared/$t")
  echo "fuzz: $t for ${seconds}s"
  local start rc=0
  start=$(date +%s)
  "$bin/$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -max_len=1048576 \
    -dict="$dict" -artifact_prefix="$artifacts/" -print_final_stats=1 "${dirs[@]}" \
    >"$log" 2>&1 || rc=$?
  local took=$(($(date +%s) - start))
  local last cov ft runs speed
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log")
  speed=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+)/\1/p' "$log")
  printf '%-20s %5ss %10s runs %7s exec/s  cov %-6s ft %-6s\n' \
    "$t" "$took" "${runs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" >"$out/$t.summary"
  if [ "$rc" -ne 0 ]; then
    echo "fuzz: $t FAILED (exit $rc); log $log, input in $artifacts" >&2
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -n 20 >&2 || true
    touch "$out/$t.failed"
  fi
}

replay_target() {
  local t=$1
  local regressions="$here/fuzz/regressions/$t"
  local inputs=()
  [ -d "$regressions" ] && mapfile -t inputs < <(find "$regressions" -type f ! -name '.*' | sort)
  [ ${#inputs[@]} -gt 0 ] || return 0
  echo "fuzz: $t replays ${#inputs[@]} regression input(s)"
  if ! VELTO_FUZZ_FRESH=1 "$bin/$t" "${inputs[@]}" >"$out/replay-$t.log" 2>&1; then
    echo "fuzz: $t regression replay FAILED; see $out/replay-$t.log" >&2
    touch "$out/$t.replay-failed"
  fi
}

if [ "$replay_only" -eq 0 ]; then
  "$bin/velto_fuzz_seeds" "$out/seeds" "$shared"
  running=0
  for t in "${targets[@]}"; do
    fuzz_target "$t" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
      wait -n || true
      running=$((running - 1))
    fi
  done
  wait
fi
for t in "${targets[@]}"; do replay_target "$t"; done

if [ "$replay_only" -eq 0 ]; then
  echo "fuzz: target                 time       runs    speed  coverage"
  for t in "${targets[@]}"; do printf 'fuzz: %s' "$(cat "$out/$t.summary")"; echo; done
fi
if compgen -G "$out/*failed" >/dev/null; then
  echo "fuzz: failed: $(cd "$out" && ls *failed | tr '\n' ' ')" >&2
  exit 1
fi
echo "fuzz: clean"
