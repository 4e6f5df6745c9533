#!/usr/bin/env bash
# Moves a survey's tiles on machines that do NOT share a filesystem with this
# one, with GNU parallel over ssh: each job copies one tile to a node
# (--transferfile), moves it there, brings the moved tile and its report back
# (--return) and removes the node's copies (--cleanup).
#
#   TESSVANE_LIST=/data/survey/tiles.txt TESSVANE_OUTPUT=/data/survey/moved \
#   TESSVANE_MOTION='-r 12.5 -c 512000,6650000 -t 10,-20,0.5' \
#   TESSVANE_LOGINS='4/node1,4/node2' ./move-survey-staged.sh
#
# --cleanup removes the transferred files at the path they were given on the
# node. Handed an absolute path such as /data/survey/a.las, parallel copies it
# to the same absolute path, and --cleanup then deletes /data/survey/a.las on
# the node: when the node is this machine (or mounts the same /data), that is
# the original. So every tile is handed over as /data/survey/./a.las, which
# parallel copies to a.las in the job's own work folder on the node, and only
# that copy is removed. Never give ':' (this machine) here: parallel neither
# copies nor returns anything for it.
#
# Running it again finishes an interrupted run: a tile whose output exists
# is left out (rsync brings an output back under a temporary name and renames
# it, so an output that exists is whole).
#
# Settings (environment):
#   TESSVANE_LIST     the tile list on this machine, one path a line (required)
#   TESSVANE_OUTPUT   an existing folder on this machine for the moved tiles
#                     (required)
#   TESSVANE_MOTION   the motion options, e.g. '-r 30 -c X,Y -t DX,DY,DZ'
#   TESSVANE_LOGINS   parallel's --sshlogin list, remote logins only
#                     (required): N/host gives a host N jobs at once
#   TESSVANE_WORKDIR  the folder on the nodes under which each job gets a
#                     work folder of its own (default: ~/.parallel/tmp); never
#                     a folder that holds the tiles
#   TESSVANE_REPORTS  the folder for the job log, the tiles' reports and the
#                     merged report (default: .)
#   TESSVANE_MOVE     tessvane-move on the nodes (default: from their PATH);
#                     it also merges the reports here
set -euo pipefail

: "${TESSVANE_LIST:?name the tile list in TESSVANE_LIST}"
: "${TESSVANE_OUTPUT:?name the output folder in TESSVANE_OUTPUT}"
: "${TESSVANE_LOGINS:?name the nodes in TESSVANE_LOGINS}"
move=${TESSVANE_MOVE:-tessvane-move}
read -r -a motion <<<"${TESSVANE_MOTION:-}"
output=$(realpath "$TESSVANE_OUTPUT")
reports=$(realpath "${TESSVANE_REPORTS:-.}")
[ -d "$output" ] || { echo "move-survey-staged: $output is not a folder" >&2; exit 2; }
IFS=, read -r -a entries <<<"$TESSVANE_LOGINS"
for entry in "${entries[@]}"; do
  [[ $entry == : || $entry == */: ]] &&
    { echo "move-survey-staged: ':' (this machine) has no place here: the tiles would not be copied" >&2; exit 2; }
done
# '...' is parallel's own: a fresh work folder per job, removed by --cleanup.
# A folder of one's own gets a subfolder per job, so that no job's cleanup
# removes a folder another job is using.
workdir=...
[ -n "${TESSVANE_WORKDIR:-}" ] && workdir="$TESSVANE_WORKDIR/job-{#}"

# The tiles as DIR/./NAME, left out when moved already; every name once,
# since the outputs share one folder.
mkdir -p "$reports/tile-reports"
todo="$reports/staged-todo.txt"
: >"$todo"
declare -A seen=()
while IFS= read -r tile || [ -n "$tile" ]; do
  [ -n "$tile" ] || continue
  tile=$(realpath "$tile")
  name=${tile##*/}
  [ -z "${seen[$name]:-}" ] ||
    { echo "move-survey-staged: $tile and ${seen[$name]} would both be written to $output/$name" >&2; exit 2; }
  seen[$name]=$tile
  [ -e "$output/$name" ] || printf '%s/./%s\n' "${tile%/*}" "$name" >>"$todo"
done <"$TESSVANE_LIST"

# On the node, in the job's work folder: the tile is {/}; its output and
# report go where --return fetches them (what follows /./ is the path on
# the node, the whole path the place here).
printf -v command '%q ' "$move" --quiet "${motion[@]}"
status=0
parallel --sshlogin "$TESSVANE_LOGINS" --workdir "$workdir" --joblog "$reports/staged.joblog" \
  --transferfile {} \
  --return "${output%/*}/./${output##*/}/{/}" --return "$reports/./tile-reports/{/}.json" --cleanup \
  "mkdir -p $(printf %q "${output##*/}") tile-reports && $command --output=$(printf %q "${output##*/}")/{/} --report=tile-reports/{/}.json {/}" \
  <"$todo" || status=$?

shopt -s nullglob
tile_reports=("$reports"/tile-reports/*.json)
if [ ${#tile_reports[@]} -gt 0 ]; then
  "$move" --merge-reports --output="$reports/merged.json" "${tile_reports[@]}" || status=$((status > 0 ? status : $?))
fi
[ "$status" -eq 0 ] || echo "move-survey-staged: some tiles were not moved (see $reports/staged.joblog); run it again" >&2
exit "$status"
