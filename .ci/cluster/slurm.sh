# shellcheck shell=bash
# Sourced (bash) by .ci/steps/80-cluster.sh and bench/cluster_benchmark.sh:
# starts a one-node Slurm cluster (munged, slurmctld, slurmd) from
# .ci/cluster/slurm.conf in a folder of the caller's, and stops it again.
#
#   cluster_start FOLDER       a new folder for the key, sockets, state and
#                              logs, below folders that all may enter (mode
#                              755); exports SLURM_CONF for sbatch, squeue...
#   cluster_submit SBATCH_ARGS...    prints the job id
#   cluster_wait JOBID SECONDS       until the job has left the queue
#   cluster_task_states JOBID        "TASK STATE EXIT_CODE" a line, by task
#   cluster_logs                     the daemons' logs, for a failure
#   cluster_stop                     cancels what still runs, stops the
#                                    daemons; safe to call more than once
#
# Each daemon runs in the foreground of a background job of this shell, so
# that it is stopped by its process id. Every Slurm client command runs under
# timeout, and every wait is bounded: nothing here can hang a CI run.

cluster_here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cluster_dir=
cluster_host=
declare -A cluster_pids=()

cluster_fail() {
  echo "FAIL: $*" >&2
  return 1
}

# True when something on this machine holds the TCP port (any address, any state).
cluster_port_busy() {
  local hex
  hex=$(printf ':%04X ' "$1")
  grep -qs "$hex" /proc/net/tcp /proc/net/tcp6
}

# The first free port from $1 on.
cluster_free_port() {
  local port
  for ((port = $1; port < $1 + 200; port++)); do
    cluster_port_busy "$port" || { echo "$port"; return 0; }
  done
  cluster_fail "no free TCP port from $1 to $(($1 + 199))"
}

# Polls COMMAND... every 0.1 s until it succeeds, at most SECONDS; fails
# early when a daemon of the cluster has died.
cluster_poll() {
  local seconds=$1 what=$2 name
  shift 2
  local end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    for name in "${!cluster_pids[@]}"; do
      kill -0 "${cluster_pids[$name]}" 2>/dev/null || cluster_fail "$name died while waiting for $what" || return 1
    done
    [ "$SECONDS" -lt "$end" ] || cluster_fail "no $what after ${seconds} s" || return 1
    sleep 0.1
  done
}

cluster_munge_works() {
  munge -S "$cluster_dir/munge/munge.socket.2" -n </dev/null | unmunge -S "$cluster_dir/munge/munge.socket.2"
}

cluster_node_idle() {
  [ "$(timeout 10 sinfo -h -N -n "$cluster_host" -o %t)" = idle ]
}

cluster_start() {
  cluster_dir=$1
  cluster_host=$(hostname -s)
  mkdir -p "$cluster_dir/munge" "$cluster_dir/slurm/state" "$cluster_dir/slurm/spool"
  # munged wants its socket in a folder that anyone may enter and only its
  # owner may write.
  chmod 755 "$cluster_dir" "$cluster_dir/munge"
  export SLURM_CONF="$cluster_dir/slurm/slurm.conf"

  mungekey --create --keyfile="$cluster_dir/munge/munge.key" >/dev/null
  munged --foreground --socket="$cluster_dir/munge/munge.socket.2" --key-file="$cluster_dir/munge/munge.key" \
    --pid-file="$cluster_dir/munge/munged.pid" --seed-file="$cluster_dir/munge/munged.seed" \
    </dev/null >"$cluster_dir/munge/munged.log" 2>&1 &
  cluster_pids[munged]=$!
  cluster_poll 20 "MUNGE credential" cluster_munge_works || return 1

  # The node as slurmd itself sees it (processors, sockets, cores, memory).
  local hardware ctld_port slurmd_port
  hardware=$(timeout 20 slurmd -C 2>/dev/null | sed -n 's/^NodeName=[^ ]* //p' | head -n 1)
  [ -n "$hardware" ] ||
    hardware="CPUs=$(nproc) RealMemory=$(awk '/^MemTotal:/ { print int($2 / 1024) }' /proc/meminfo)"
  ctld_port=$(cluster_free_port 16817) || return 1
  slurmd_port=$(cluster_free_port $((ctld_port + 1))) || return 1
  sed -e "s|@WORK@|$cluster_dir/slurm|g" -e "s|@HOST@|$cluster_host|g" -e "s|@HARDWARE@|$hardware|g" \
    -e "s|@SLURMCTLD_PORT@|$ctld_port|g" -e "s|@SLURMD_PORT@|$slurmd_port|g" \
    -e "s|@MUNGE_SOCKET@|$cluster_dir/munge/munge.socket.2|g" \
    "$cluster_here/slurm.conf" >"$SLURM_CONF"
  ! grep -v '^#' "$SLURM_CONF" | grep -q '@[A-Z_]*@' || cluster_fail "$SLURM_CONF: a @NAME@ was left unfilled" || return 1

  slurmctld -D -f "$SLURM_CONF" </dev/null >"$cluster_dir/slurm/slurmctld.out" 2>&1 &
  cluster_pids[slurmctld]=$!
  slurmd -D -f "$SLURM_CONF" </dev/null >"$cluster_dir/slurm/slurmd.out" 2>&1 &
  cluster_pids[slurmd]=$!
  cluster_poll 60 "idle node $cluster_host in sinfo" cluster_node_idle || return 1
}

# sbatch with the caller's arguments; prints the job id.
cluster_submit() {
  local id
  id=$(timeout 30 sbatch --parsable "$@") || cluster_fail "sbatch $* did not take the job" || return 1
  echo "${id%%;*}"
}

cluster_job_gone() {
  local queued
  queued=$(timeout 10 squeue -h -j "$1" -o %i) && [ -z "$queued" ]
}

cluster_wait() {
  cluster_poll "$2" "end of job $1" cluster_job_gone "$1"
}

# Without accounting sacct knows nothing, but slurmctld keeps finished jobs
# for MinJobAge seconds: scontrol tells their state and exit code.
cluster_task_states() {
  timeout 10 scontrol show job -o "$1" |
    sed -n 's/.*ArrayTaskId=\([0-9]*\) .*JobState=\([A-Z_]*\) .*ExitCode=\([0-9:]*\).*/\1 \2 \3/p' | sort -n
}

cluster_logs() {
  [ -n "$cluster_dir" ] || return 0
  local log
  for log in "$cluster_dir/munge/munged.log" "$cluster_dir/slurm/slurmctld.log" "$cluster_dir/slurm/slurmd.log" \
    "$cluster_dir/slurm/slurmctld.out" "$cluster_dir/slurm/slurmd.out"; do
    [ -s "$log" ] || continue
    echo "--- $log (last 40 lines)"
    tail -n 40 "$log"
  done
}

# The processes of this cluster that outlived it: slurmstepd and the jobs'
# processes. slurmd hands SLURM_CONF to slurmstepd, and jobs inherit it from
# sbatch: their environment names this cluster's configuration.
cluster_leftovers() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" != $$ ] && [ "$pid" != "$BASHPID" ] || continue
    grep -qsxz "SLURM_CONF=$SLURM_CONF" "$environ" && echo "$pid"
  done
  return 0
}

cluster_stop() {
  [ -n "$cluster_dir" ] || return 0
  local name pid end jobs
  # Jobs first: slurmstepd ends their processes (SIGTERM, SIGKILL after KillWait).
  if kill -0 "${cluster_pids[slurmctld]:-0}" 2>/dev/null; then
    jobs=$(timeout 10 squeue -h -o %A 2>/dev/null | sort -u) || true
    if [ -n "$jobs" ]; then
      # shellcheck disable=SC2086
      timeout 10 scancel $jobs || true
      end=$((SECONDS + 30))
      while [ -n "$(timeout 10 squeue -h -o %A 2>/dev/null)" ] && [ "$SECONDS" -lt "$end" ]; do sleep 0.2; done
    fi
  fi
  for name in slurmd slurmctld munged; do
    pid=${cluster_pids[$name]:-}
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null || true
  done
  end=$((SECONDS + 20))
  for name in slurmd slurmctld munged; do
    pid=${cluster_pids[$name]:-}
    [ -n "$pid" ] || continue
    while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$end" ]; do sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    unset "cluster_pids[$name]"
  done
  for pid in $(cluster_leftovers); do
    echo "cluster: killing left-over process $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&2
    kill -KILL "$pid" 2>/dev/null || true
  done
  cluster_dir=
}
