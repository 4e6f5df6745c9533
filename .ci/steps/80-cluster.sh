#!/usr/bin/env bash
# tessvane-move on a cluster, the ways examples/cluster/ tells users to run it,
# over 300 generated tiles of every LAS version / point format pairing. Every
# output must be byte for byte the output of one plain tessvane-move run over
# the same list, none may be missing, no temporary file may be left, and the
# merged reports must name every tile once:
#  1. Slurm: a one-node cluster (munged, slurmctld and slurmd, configured from
#     .ci/cluster/ and started and stopped here) runs
#     examples/cluster/move-survey.sbatch as a job array of 6 tasks.
#  2. Slurm after scancel: a job array of 2 tasks, one of them cancelled in
#     the middle of its share, and the same job submitted again: the task
#     cancelled leaves only whole outputs, and the second job moves exactly
#     the tiles the first did not.
#  3. GNU parallel over ssh (an sshd on loopback with a key made here; two
#     logins to it stand for two nodes): examples/cluster/move-survey-parallel.sh
#     on the two and this machine, a shared folder; then
#     examples/cluster/move-survey-staged.sh, for nodes without the shared
#     folder, over some of the tiles, which must come through untouched (its
#     --cleanup must remove the nodes' copies, never the originals), and run
#     again after outputs were lost.
# Every daemon started here is stopped by its process id on the way out.
# BUILD_DIR names the build folder (default: build).
# packages: munge slurmctld slurmd slurm-client parallel rsync openssh-server openssh-client jq
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${BUILD_DIR:-build}
[ -x "$build/tessvane-move" ] && [ -x "$build/mklas" ] ||
  { echo "FAIL: $build/tessvane-move and $build/mklas are not built" >&2; exit 1; }
for command in munged mungekey slurmctld slurmd sbatch parallel rsync /usr/sbin/sshd ssh ssh-keygen jq; do
  command -v "$command" >/dev/null || { echo "FAIL: $command is needed for the cluster checks" >&2; exit 1; }
done
move=$(realpath "$build/tessvane-move")
mklas=$(realpath "$build/mklas")
examples=$(realpath examples/cluster)
motion=(-r 30 -c 1000,2000 -t 10,-20,0.5)
tile_count=300

work=$(mktemp -d /tmp/tessvane-cluster.XXXXXX)
chmod 755 "$work" # munged wants every folder above its socket open to all
sshd_pid=
made_sshd_folder=
# GNU parallel makes a folder of its own in the home of the ssh logins.
login_home=$(getent passwd "$(id -un)" | cut -d: -f6)
parallel_home_was_there=
[ -e "$login_home/.parallel" ] && parallel_home_was_there=yes
# shellcheck source=.ci/cluster/slurm.sh
. .ci/cluster/slurm.sh
# shellcheck source=.ci/cluster/tiles.sh
. .ci/cluster/tiles.sh

finish() {
  local status=$?
  set +e
  if [ "$status" -ne 0 ]; then
    echo "--- the cluster checks failed; the daemons' logs:"
    cluster_logs
    [ -s "$work/ssh/sshd.log" ] && { echo "--- $work/ssh/sshd.log (last 40 lines)"; tail -n 40 "$work/ssh/sshd.log"; }
    for out in "$work"/run*/slurm-*.out; do
      [ -s "$out" ] && { echo "--- $out"; cat "$out"; }
    done
  fi
  cluster_stop
  if [ -n "$sshd_pid" ]; then
    kill -TERM "$sshd_pid" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$sshd_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$sshd_pid" 2>/dev/null
    wait "$sshd_pid" 2>/dev/null
  fi
  [ -n "$made_sshd_folder" ] && rmdir /run/sshd 2>/dev/null
  [ -z "$parallel_home_was_there" ] && rm -rf "$login_home/.parallel"
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT
trap 'exit 143' TERM INT HUP

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
now() { date +%s%N; }
since() { awk -v ns="$(($(now) - $1))" 'BEGIN { printf "%.1f", ns / 1e9 }'; }
timings=()
step_started=$(now)

# Polls COMMAND... every 0.05 s until it succeeds, at most SECONDS.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || fail "no $what after $seconds s"
    sleep 0.05
  done
}

# --- The tiles (.ci/cluster/tiles.sh): every version / point format
# pairing, 200 to 2000 records, some with extra bytes or extended VLRs.
phase=$(now)
tiles="$work/survey tiles" # a space in every path, as paths may have
make_tiles "$mklas" "$tiles" "$tile_count" "$work/tiles.txt" "$work/names.txt"
# The reference: the whole list moved by one plain run on this machine.
mkdir "$work/ref"
timeout 120 "$move" --files-from="$work/tiles.txt" --output="$work/ref" --quiet "${motion[@]}" ||
  fail "the reference run failed"
[ "$(find "$work/ref" -type f | wc -l)" -eq "$tile_count" ] || fail "the reference run left not $tile_count outputs"
timings+=("tiles and reference: $(since "$phase") s")

# DIR NAMES_FILE: DIR holds exactly the files NAMES_FILE names (no temporary
# file, hidden or not, nothing missing), each byte for byte its reference.
check_outputs() {
  local dir=$1 names=$2 name problems=0
  if ! diff <(sort "$names") <(ls -A "$dir" | sort) >"$work/names.diff"; then
    echo "$dir does not hold the expected files (< missing, > not expected):" >&2
    grep '^[<>]' "$work/names.diff" | head -n 20 >&2
    problems=1
  fi
  while IFS= read -r name; do
    [ ! -e "$dir/$name" ] || cmp -s "$work/ref/$name" "$dir/$name" ||
      { echo "$dir/$name differs from its reference" >&2; problems=1; }
  done <"$names"
  return "$problems"
}

# REPORT MOVED SKIPPED [SKIPPED_NAMES]: a merged report names every tile of
# the list once, MOVED of them moved and SKIPPED skipped (those of
# SKIPPED_NAMES, when given), none refused or failed.
check_merged() {
  local report=$1 moved=$2 skipped=$3 skipped_names=${4:-}
  diff <(jq -r '.files[].input' "$report" | sort) <(sort "$work/tiles.txt") >/dev/null ||
    fail "$report does not name every tile of the list exactly once"
  jq -e --argjson moved "$moved" --argjson skipped "$skipped" \
    '([.files[] | select(.status == "moved")] | length) == $moved and
     ([.files[] | select(.status == "skipped")] | length) == $skipped and
     .totals.moved == $moved and .totals.skipped == $skipped and .totals.refused == 0 and .totals.failed == 0' \
    "$report" >/dev/null ||
    fail "$report: not $moved moved and $skipped skipped: $(jq -c .totals "$report")"
  if [ -n "$skipped_names" ]; then
    diff <(jq -r '.files[] | select(.status == "skipped") | .input' "$report" | sort) \
      <(sed "s|^|$tiles/|" "$skipped_names" | sort) >/dev/null || fail "$report: other tiles skipped than expected"
  fi
}

# The checks must catch what they are there for: a copy of the reference
# with a byte changed, a file missing and a temporary file left.
cp -r "$work/ref" "$work/broken"
printf '\x5a' | dd of="$work/broken/tile-007.las" bs=1 seek=400 conv=notrunc status=none
cmp -s "$work/ref/tile-007.las" "$work/broken/tile-007.las" &&
  printf '\x5b' | dd of="$work/broken/tile-007.las" bs=1 seek=400 conv=notrunc status=none
rm "$work/broken/tile-011.las"
: >"$work/broken/.tile-013.las.Xa3b9Q"
if check_outputs "$work/broken" "$work/names.txt" 2>"$work/broken.txt"; then
  fail "check_outputs passed a folder with a changed, a missing and a temporary file"
fi
for expected in 'tile-007.las differs' '< tile-011.las' '> .tile-013.las.Xa3b9Q'; do
  grep -qF -- "$expected" "$work/broken.txt" || fail "check_outputs missed: $expected"
done
rm -rf "$work/broken"

# --- 1. Slurm: the example job script as a job array.
phase=$(now)
cluster_start "$work/cluster"
timings+=("munged, slurmctld, slurmd up: $(since "$phase") s")

export TESSVANE_MOVE="$move" TESSVANE_LIST="$work/tiles.txt" TESSVANE_MOTION="${motion[*]}"
# RUN_FOLDER SBATCH_OPTIONS...: submits the example for the tile list, its
# outputs in RUN_FOLDER/out, its reports and job output in RUN_FOLDER.
submit_move() {
  local run=$1
  shift
  mkdir -p "$run/out"
  TESSVANE_OUTPUT="$run/out" TESSVANE_REPORTS="$run" \
    cluster_submit --cpus-per-task=1 --output="$run/slurm-%A_%a.out" "$@" "$examples/move-survey.sbatch"
}
# JOBID "TASK STATE EXIT_CODE"...: the tasks ended so.
expect_states() {
  local job=$1
  shift
  local got
  got=$(cluster_task_states "$job")
  [ "$got" = "$(printf '%s\n' "$@")" ] || fail "job $job: tasks ended as
$got
and not as
$(printf '%s\n' "$@")"
}

phase=$(now)
run1="$work/run1"
job=$(submit_move "$run1" --array=0-5)
cluster_wait "$job" 180
expect_states "$job" "0 COMPLETED 0:0" "1 COMPLETED 0:0" "2 COMPLETED 0:0" "3 COMPLETED 0:0" "4 COMPLETED 0:0" \
  "5 COMPLETED 0:0"
check_outputs "$run1/out" "$work/names.txt" || fail "job array: the outputs are not those of the reference"
for ((k = 0; k < 6; k++)); do
  grep -q "^move-survey: share $k/6 of " "$run1/slurm-${job}_$k.out" || fail "task $k: no word in its job output"
  jq -e --arg slice "$k/6" --argjson count $(((tile_count - k + 5) / 6)) --argjson listed "$tile_count" \
    '.slice == $slice and .inputs_listed == $listed and (.files | length) == $count and
     all(.files[]; .status == "moved" and (.index % 6) == ($slice | split("/")[0] | tonumber))' \
    "$run1/report-$job-$k.json" >/dev/null || fail "task $k: its report is not that of share $k/6"
done
"$move" --merge-reports --output="$run1/merged.json" "$run1"/report-"$job"-*.json || fail "merging the reports failed"
check_merged "$run1/merged.json" "$tile_count" 0
timings+=("Slurm array of 6 tasks: $(since "$phase") s")

# --- 2. Slurm: a task cancelled in the middle of its share, the job submitted again.
# tessvane-move moves these tiles far faster than anything could watch and
# cancel a task between two of them, so the task is held at a gate: one tile
# of its share is a named pipe when the job starts, and open() waits on it.
# With one processor the task moves its share in list order, one tile at a
# time: once every tile of its share before the gate is moved, it waits at
# the gate, and is cancelled there. The real tile takes the pipe's place for
# the second job.
phase=$(now)
run2="$work/run2"
gate=tile-101.las # share 1 of 2, after 50 tiles of that share
mv "$tiles/$gate" "$work/gate.las"
mkfifo "$tiles/$gate"
awk 'NR % 2 == 0 && NR < 102' "$work/names.txt" >"$work/before-gate.txt"  # list lines 2, 4, ... 100: indices 1 ... 99
[ "$(wc -l <"$work/before-gate.txt")" -eq 50 ] || fail "the gate is not after 50 tiles of share 1"
task_at_gate() {
  local name state
  while IFS= read -r name; do [ -e "$run2/out/$name" ] || return 1; done <"$work/before-gate.txt"
  state=$(timeout 10 squeue -h -j "${job}_1" -o %t) || return 1
  # The gate holds only while opening a named pipe waits for a writer.
  [ -n "$state" ] || fail "task 1 of job $job went past its gate (a named pipe): the cancel check needs another gate"
  [ "$state" = R ]
}
job=$(submit_move "$run2" --array=0-1)
wait_for 120 "task 1 of job $job waiting at its gate" task_at_gate
timeout 10 scancel "${job}_1" || fail "scancel ${job}_1 failed"
cluster_wait "$job" 120
expect_states "$job" "0 COMPLETED 0:0" "1 CANCELLED 0:15"
# What the task cancelled left: whole outputs only, none past the gate, no
# temporary file (tessvane-move removes it on SIGTERM), no report.
{ awk 'NR % 2 == 1' "$work/names.txt"; cat "$work/before-gate.txt"; } >"$work/after-cancel.txt"
check_outputs "$run2/out" "$work/after-cancel.txt" || fail "after scancel: not exactly the whole outputs expected"
[ ! -e "$run2/report-$job-1.json" ] || fail "the task cancelled wrote a report"
rm "$tiles/$gate"
mv "$work/gate.las" "$tiles/$gate"
first_job=$job
job=$(submit_move "$run2" --array=0-1)
cluster_wait "$job" 180
expect_states "$job" "0 COMPLETED 0:0" "1 COMPLETED 0:0"
check_outputs "$run2/out" "$work/names.txt" || fail "after resubmission: the outputs are not those of the reference"
"$move" --merge-reports --output="$run2/merged.json" "$run2/report-$first_job-0.json" "$run2"/report-"$job"-*.json ||
  fail "merging the reports of both jobs failed"
check_merged "$run2/merged.json" $((tile_count - 50)) 50 "$work/before-gate.txt"
timings+=("Slurm scancel and resubmission: $(since "$phase") s")
cluster_stop

# --- 3. GNU parallel over ssh.
phase=$(now)
ssh_dir="$work/ssh"
mkdir -m 700 "$ssh_dir"
ssh-keygen -q -t ed25519 -N '' -C tessvane-ci-host -f "$ssh_dir/host_ed25519_key"
ssh-keygen -q -t ed25519 -N '' -C tessvane-ci -f "$ssh_dir/id_ed25519"
cp "$ssh_dir/id_ed25519.pub" "$ssh_dir/authorized_keys"
echo "tessvane-ci-sshd $(cut -d' ' -f1,2 "$ssh_dir/host_ed25519_key.pub")" >"$ssh_dir/known_hosts"
ssh_port=$(cluster_free_port 22220)
for config in sshd_config ssh_config; do
  sed -e "s|@SSH@|$ssh_dir|g" -e "s|@PORT@|$ssh_port|g" ".ci/cluster/$config" >"$ssh_dir/$config"
done
# sshd insists on its privilege separation folder.
[ -d /run/sshd ] || { mkdir -m 755 /run/sshd && made_sshd_folder=yes; }
/usr/sbin/sshd -t -f "$ssh_dir/sshd_config" || fail "sshd refuses its configuration"
/usr/sbin/sshd -D -f "$ssh_dir/sshd_config" -E "$ssh_dir/sshd.log" </dev/null >/dev/null 2>&1 &
sshd_pid=$!
logins_work() {
  kill -0 "$sshd_pid" 2>/dev/null || fail "sshd died"
  timeout 15 ssh -F "$ssh_dir/ssh_config" node-a true </dev/null 2>/dev/null &&
    timeout 15 ssh -F "$ssh_dir/ssh_config" node-b true </dev/null 2>/dev/null
}
wait_for 30 "ssh login to sshd on 127.0.0.1:$ssh_port" logins_work
export PARALLEL_SSH="ssh -F $ssh_dir/ssh_config" PARALLEL_HOME="$work/parallel-home"
mkdir "$PARALLEL_HOME"
timings+=("sshd up: $(since "$phase") s")

# A shared folder: a share of the list per job, on two logins and here.
phase=$(now)
shared="$work/shared"
mkdir -p "$shared/out" "$shared/reports"
TESSVANE_OUTPUT="$shared/out" TESSVANE_REPORTS="$shared/reports" TESSVANE_LOGINS=1/node-a,1/node-b,1/: \
  timeout 300 "$examples/move-survey-parallel.sh" </dev/null || fail "move-survey-parallel.sh failed"
check_outputs "$shared/out" "$work/names.txt" || fail "parallel: the outputs are not those of the reference"
check_merged "$shared/reports/merged.json" "$tile_count" 0
joblog="$shared/reports/parallel.joblog"
[ "$(awk -F'\t' 'NR > 1 && $7 == 0' "$joblog" | wc -l)" -eq 3 ] || fail "parallel: not 3 shares that ended well"
[ "$(awk -F'\t' 'NR > 1 { print $2 }' "$joblog" | sort -u | paste -sd' ')" = ": node-a node-b" ] ||
  fail "parallel: not a share on each login: $(awk -F'\t' 'NR > 1 { print $2 }' "$joblog" | paste -sd' ')"
timings+=("parallel, shared folder, 3 shares: $(since "$phase") s")

# No shared folder: every 19th tile, copied to the nodes and back.
phase=$(now)
staged="$work/staged"
mkdir -p "$staged/out" "$staged/reports"
awk 'NR % 19 == 1' "$work/tiles.txt" >"$staged/tiles.txt"
sed 's|.*/||' "$staged/tiles.txt" >"$staged/names.txt"
staged_count=$(wc -l <"$staged/tiles.txt")
xargs -d '\n' md5sum <"$staged/tiles.txt" >"$staged/originals.md5"
run_staged() {
  TESSVANE_LIST="$staged/tiles.txt" TESSVANE_OUTPUT="$staged/out" TESSVANE_REPORTS="$staged/reports" \
    TESSVANE_LOGINS=4/node-a,4/node-b TESSVANE_WORKDIR="$work/node-work" \
    timeout 300 "$examples/move-survey-staged.sh" </dev/null || fail "move-survey-staged.sh failed"
}
check_staged() {
  check_outputs "$staged/out" "$staged/names.txt" || fail "staged: the outputs are not those of the reference"
  md5sum --quiet -c "$staged/originals.md5" || fail "staged: an original tile was changed or removed"
  [ -z "$(find "$work/node-work" -type f 2>/dev/null)" ] || fail "staged: --cleanup left copies on the nodes"
  jq -e --argjson n "$staged_count" '.totals.inputs == $n and .totals.moved == $n' \
    "$staged/reports/merged.json" >/dev/null || fail "staged: the merged report is not $staged_count tiles moved"
  [ "$(awk -F'\t' 'NR > 1 && $7 == 0 && ($2 == "node-a" || $2 == "node-b")' "$staged/reports/staged.joblog" |
    wc -l)" -eq "$1" ] || fail "staged: not $1 tiles moved on the nodes"
}
run_staged
check_staged "$staged_count"
# Outputs lost: a second run moves those and only those.
rm "$staged/out/tile-019.las" "$staged/out/tile-114.las"
run_staged
check_staged 2
timings+=("parallel, no shared folder, $staged_count tiles and 2 again: $(since "$phase") s")

echo "Cluster checks passed, $tile_count tiles, in $(since "$step_started") s:"
printf '  %s\n' "${timings[@]}"
