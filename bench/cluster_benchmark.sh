#!/usr/bin/env bash
# What a Slurm job array costs over a plain run: TILES small tiles (200 to
# 2000 records, every LAS version / point format pairing) moved by
# examples/cluster/move-survey.sbatch on a one-node Slurm cluster started
# here (.ci/cluster/slurm.sh, as in .ci/steps/80-cluster.sh), against the
# same list moved by one tessvane-move --jobs 2 on the same machine.
#
#   bench/cluster_benchmark.sh [BUILD_DIR [TILES [RUNS]]]
#
# Defaults: build (configured and built when needed), 300 tiles, 5 rounds.
# A cluster run is timed from sbatch to the moment the job has left the
# queue (squeue polled every 20 ms), for three shapes of array:
#   1 task of 2 CPUs: the least Slurm can add, one start and one end;
#   2 tasks of 1 CPU: both at once, the same processors as the plain run;
#   6 tasks of 1 CPU: three waves of two, as the CI step runs it.
# Prints medians of interleaved rounds and the overhead per tile: (cluster
# wall time - plain wall time) / tiles, and per wave of tasks (the tasks that
# start together on the node's processors). Needs the Debian packages of
# .ci/steps/80-cluster.sh (munge, slurmctld, slurmd, slurm-client).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
tiles="${2:-300}"
runs="${3:-5}"

if [ ! -x "$build/tessvane-move" ] || [ ! -x "$build/mklas" ]; then
  cmake -S "$here" -B "$build" >/dev/null
  cmake --build "$build" -j2 --target tessvane-move mklas >/dev/null
fi
for command in munged slurmctld slurmd sbatch; do
  command -v "$command" >/dev/null ||
    { echo "needs $command (Debian packages munge slurmctld slurmd slurm-client)" >&2; exit 2; }
done
move="$(cd "$build" && pwd)/tessvane-move"
motion=(-r 30 -c 1000,2000 -t 10,-20,0.5)

work=$(mktemp -d /tmp/tessvane-cluster-bench.XXXXXX)
chmod 755 "$work" # munged wants every folder above its socket open to all
# shellcheck source=.ci/cluster/slurm.sh
. "$here/.ci/cluster/slurm.sh"
# shellcheck source=.ci/cluster/tiles.sh
. "$here/.ci/cluster/tiles.sh"
finish() {
  local status=$?
  set +e
  [ "$status" -eq 0 ] || cluster_logs
  cluster_stop
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT
trap 'exit 143' TERM INT HUP

make_tiles "$build/mklas" "$work/tiles" "$tiles" "$work/tiles.txt" "$work/names.txt"
cluster_start "$work/cluster"
echo "Slurm job array against one tessvane-move --jobs 2: $tiles tiles ($(du -sh "$work/tiles" | cut -f1)), $runs rounds"
echo "machine: $(nproc) cores, $(uname -srm), $(sbatch --version)"

export TESSVANE_MOVE="$move" TESSVANE_LIST="$work/tiles.txt" TESSVANE_OUTPUT="$work/out" \
  TESSVANE_REPORTS="$work/reports" TESSVANE_MOTION="${motion[*]}"
mkdir -p "$work/reports"
cat "$work"/tiles/*.las >/dev/null # warm the page cache

seconds_since() { awk -v ns="$(($(date +%s%N) - $1))" 'BEGIN { printf "%.4f\n", ns / 1e9 }'; }
fresh_output() { rm -rf "$work/out" && mkdir "$work/out"; }
check_output() {
  [ "$(find "$work/out" -type f | wc -l)" -eq "$tiles" ] ||
    { echo "FAIL: $1 left $(find "$work/out" -type f | wc -l) files, not $tiles" >&2; exit 1; }
}

plain() {
  local start
  fresh_output
  start=$(date +%s%N)
  "$move" --files-from="$TESSVANE_LIST" --output="$work/out" --jobs 2 --quiet "${motion[@]}"
  seconds_since "$start"
  check_output "the plain run"
}

# ARRAY CPUS_PER_TASK: one job array, timed from sbatch until it has left the queue.
array() {
  local start job end
  fresh_output
  start=$(date +%s%N)
  job=$(cluster_submit --array="$1" --cpus-per-task="$2" --output=/dev/null "$here/examples/cluster/move-survey.sbatch")
  end=$((SECONDS + 300))
  until [ -z "$(timeout 10 squeue -h -j "$job" -o %i)" ]; do
    [ "$SECONDS" -lt "$end" ] || { echo "FAIL: job $job still queued after 300 s" >&2; exit 1; }
    sleep 0.02
  done
  seconds_since "$start"
  cluster_task_states "$job" | awk '$2 != "COMPLETED" || $3 != "0:0" { bad = 1 } END { exit bad }' ||
    { echo "FAIL: job $job: $(cluster_task_states "$job" | paste -sd' ')" >&2; exit 1; }
  check_output "job $job"
}

shapes=("plain" "0 2" "0-1 1" "0-5 1")
labels=("one tessvane-move --jobs 2" "array of 1 task x 2 CPUs" "array of 2 tasks x 1 CPU" "array of 6 tasks x 1 CPU")
# Waves: how many times the tasks start on the node's processors one after another.
cores=$(nproc)
waves=(0 $(((2 + cores - 1) / cores)) $(((2 + cores - 1) / cores)) $(((6 + cores - 1) / cores)))
for ((i = 0; i < ${#shapes[@]}; i++)); do : >"$work/times-$i"; done
for ((round = 0; round < runs; round++)); do
  for ((i = 0; i < ${#shapes[@]}; i++)); do
    if [ "${shapes[i]}" = plain ]; then
      plain >>"$work/times-$i"
    else
      # shellcheck disable=SC2086
      array ${shapes[i]} >>"$work/times-$i"
    fi
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
base=$(median <"$work/times-0")
printf '  %-28s median %7.3f s\n' "${labels[0]}" "$base"
for ((i = 1; i < ${#shapes[@]}; i++)); do
  wall=$(median <"$work/times-$i")
  awk -v label="${labels[i]}" -v wall="$wall" -v base="$base" -v tiles="$tiles" -v waves="${waves[i]}" 'BEGIN {
    printf "  %-28s median %7.3f s   overhead %6.3f s: %6.2f ms a tile, %5.0f ms a wave of tasks (%d)\n",
      label, wall, wall - base, (wall - base) / tiles * 1000, (wall - base) / waves * 1000, waves }'
done
