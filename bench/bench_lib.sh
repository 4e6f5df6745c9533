# Shared by the benchmark drivers (sourced): their arguments, the build,
# timed runs of whole commands, interleaved rounds, medians, ratios. The
# timing functions expect $work (a folder for the timings) and $runs
# (rounds).

# The project's folder.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# The drivers' arguments [BUILD_DIR [WORK_DIR [RECORDS [RUNS]]]]: sets
# $build, $work (made), $records and $runs, RUNS defaulting to the first
# argument.
bench_arguments() {
  local default_runs=$1
  shift
  build="${1:-$here/build}"
  work="${2:-$build/bench-data}"
  records="${3:-10000000}"
  runs="${4:-$default_runs}"
  mkdir -p "$work"
}

# Configures and builds the named targets in $build when one is missing.
bench_build() {
  local target missing=0
  for target in "$@"; do [ -x "$build/$target" ] || missing=1; done
  [ "$missing" = 0 ] && return
  cmake -S "$here" -B "$build" >/dev/null
  cmake --build "$build" -j2 --target "$@" >/dev/null
}

# One timed run: prints "wall_seconds peak_kib"; the command's own output is
# discarded. Wall time from the nanosecond clock (GNU time rounds to 10 ms),
# peak resident memory from GNU time.
timed() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/.peak" "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo "$(awk -v ns="$((end - start))" 'BEGIN { printf "%.4f", ns / 1e9 }') $(tail -n 1 "$work/.peak")"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.1f", (s > 0 ? n / s / 1e6 : 0) }'; }

# Runs the named commands in turn, RUNS rounds; leaves medians in $wall_<name> and $peak_<name>.
interleave() {
  local names=("$@") name round
  for name in "${names[@]}"; do : >"$work/$name.times"; done
  for ((round = 0; round < runs; round++)); do
    for name in "${names[@]}"; do
      "cmd_$name" >>"$work/$name.times"
    done
  done
  for name in "${names[@]}"; do
    printf -v "wall_$name" '%s' "$(cut -d' ' -f1 "$work/$name.times" | median)"
    printf -v "peak_$name" '%s' "$(cut -d' ' -f2 "$work/$name.times" | sort -g | tail -n 1)"
  done
}

report() {  # name, label
  local w="wall_$1" p="peak_$1"
  printf '  %-44s median %7.3f s   peak %6d KiB\n' "$2" "${!w}" "${!p}"
}
