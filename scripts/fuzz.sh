#!/usr/bin/env bash
# Runs velto's fuzz targets (fuzz/, built by the `fuzz` preset).
#   scripts/fuzz.sh [-t SECONDS] [-b BUILD_DIR] [-r] [TARGET...]
#     -t  seconds per target (default 60)
#     -b  the fuzz preset's build folder (default build/fuzz)
#     -r  replay the regression corpus only, no fuzzing
# Each target runs from velto's generated seeds, its committed regressions
# (fuzz/regressions/<target>/), its growing corpus in the build folder and,
# when present, files of ../shared/corpus/ (read here, never copied into the
# source tree). Then every regression input is replayed once. A crash leaves
# its input in BUILD_DIR/fuzz/artifacts/<target>/; minimise it with
#   <target> -minimize_crash=1 -runs=100000 <input>
# and commit it under fuzz/regressions/<target>/ only when it derives from
# velto's own fixtures. Prints, per target: seconds run, executions per
# second, coverage (cov) and features (ft).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=60
build="$here/build/fuzz"
replay_only=0
while getopts "t:b:r" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    b) build=$(cd "$OPTARG" && pwd) ;;
    r) replay_only=1 ;;
    *) sed -n '2,6p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
bin="$build/fuzz"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_host_commands fuzz_vrm fuzz_picture fuzz_session)
fi
shared="$here/../shared/corpus"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

rm -rf "$build/fuzz/seeds"
"$bin/velto_fuzz_seeds" "$build/fuzz/seeds" ${shared:+"$shared"}

failed=()
summary=()
for t in "${targets[@]}"; do
  dict="$here/fuzz/dicts/${t#fuzz_}.dict"
  regressions="$here/fuzz/regressions/$t"
  if [ "$replay_only" -eq 0 ]; then
    corpus="$build/fuzz/corpus/$t"
    artifacts="$build/fuzz/artifacts/$t"
    log="$build/fuzz/logs/$t.log"
    mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
    dirs=("$corpus" "$build/fuzz/seeds/$t")
    [ -d "$regressions" ] && dirs+=("$regressions")
    [ -d "$build/fuzz/seeds/shared/$t" ] && dirs+=("$build/fuzz/seeds/shared/$t")
    echo "fuzz: $t for ${seconds}s"
    start=$(date +%s)
    rc=0
    "$bin/$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -max_len=1048576 \
      -dict="$dict" -artifact_prefix="$artifacts/" -print_final_stats=1 "${dirs[@]}" \
      >"$log" 2>&1 || rc=$?
    took=$(($(date +%s) - start))
    last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
    cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
    ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
    runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log")
    speed=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+)/\1/p' "$log")
    summary+=("$(printf '%-20s %4ss  %9s runs  %6s exec/s  cov %-6s ft %-6s' \
      "$t" "$took" "${runs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}")")
    if [ "$rc" -ne 0 ]; then
      echo "fuzz: $t FAILED (exit $rc); log $log, inputs in $artifacts" >&2
      grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -n 20 >&2 || true
      failed+=("$t")
    fi
  fi
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    echo "fuzz: $t replays $(ls "$regressions" | wc -l) regression input(s)"
    if ! VELTO_FUZZ_FRESH=1 "$bin/$t" "$regressions"/* >"$build/fuzz/replay-$t.log" 2>&1; then
      echo "fuzz: $t regression replay FAILED; see $build/fuzz/replay-$t.log" >&2
      failed+=("$t (regressions)")
    fi
  fi
done

if [ ${#summary[@]} -gt 0 ]; then
  echo "fuzz: target               time         runs   speed        coverage"
  printf 'fuzz: %s\n' "${summary[@]}"
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: clean"
