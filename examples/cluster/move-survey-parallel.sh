#!/usr/bin/env bash
# Moves a survey's tiles on several machines that see the same filesystem
# (the same paths everywhere), with GNU parallel over ssh: the tile list is
# cut into shares (tile i goes to share i mod N), and each share is one job,
# started on whichever login has a free slot. Each tessvane-move moves as many
# tiles at once as its machine has processors, and writes a report; at the
# end the reports are merged into one.
#
#   TESSVANE_LIST=/data/survey/tiles.txt TESSVANE_OUTPUT=/data/survey/moved \
#   TESSVANE_MOTION='-r 12.5 -c 512000,6650000 -t 10,-20,0.5' \
#   TESSVANE_LOGINS='1/node1,1/node2,1/:' ./move-survey-parallel.sh
#
# Running it again with the same settings finishes an interrupted run: the
# job log lets parallel start only the shares that did not end well
# (--resume-failed), and within them --resume skips every tile already moved.
#
# Settings (environment):
#   TESSVANE_LIST     the tile list, one input path a line (required)
#   TESSVANE_OUTPUT   an existing folder for the moved tiles (required)
#   TESSVANE_MOTION   the motion options, e.g. '-r 30 -c X,Y -t DX,DY,DZ'
#   TESSVANE_LOGINS   parallel's --sshlogin list: N/host gives a host N jobs at
#                     once, ':' is this machine (default: ':')
#   TESSVANE_SHARES   how many shares (default: as many as job slots); more
#                     shares even out machines of unequal speed
#   TESSVANE_REPORTS  the folder for the reports and the job log (default: .)
#   TESSVANE_MOVE     tessvane-move on the nodes (default: from their PATH)
set -euo pipefail

: "${TESSVANE_LIST:?name the tile list in TESSVANE_LIST}"
: "${TESSVANE_OUTPUT:?name the output folder in TESSVANE_OUTPUT}"
logins=${TESSVANE_LOGINS:-:}
move=${TESSVANE_MOVE:-tessvane-move}
read -r -a motion <<<"${TESSVANE_MOTION:-}"
# The jobs run in each login's home folder: every path must be absolute.
list=$(realpath "$TESSVANE_LIST")
output=$(realpath "$TESSVANE_OUTPUT")
reports=$(realpath "${TESSVANE_REPORTS:-.}")

# One share per job slot unless told otherwise: "2/node1,node2" is 2 + 1.
slots=0
IFS=, read -r -a entries <<<"$logins"
for entry in "${entries[@]}"; do
  if [[ $entry =~ ^([0-9]+)/ ]]; then slots=$((slots + BASH_REMATCH[1])); else slots=$((slots + 1)); fi
done
shares=${TESSVANE_SHARES:-$slots}

# -q quotes every argument for the remote shell, paths with spaces included.
status=0
seq 0 $((shares - 1)) |
  parallel --sshlogin "$logins" --joblog "$reports/parallel.joblog" --resume-failed -q \
    "$move" --files-from="$list" --slice={}/"$shares" --resume --quiet --output="$output" \
    --report="$reports/report-share-{}-of-$shares.json" "${motion[@]}" || status=$?

# Every tile once, with its last status (exit status 1 if any failed).
shopt -s nullglob
share_reports=("$reports"/report-share-*-of-"$shares".json)
if [ ${#share_reports[@]} -gt 0 ]; then
  "$move" --merge-reports --output="$reports/merged.json" "${share_reports[@]}" || status=$((status > 0 ? status : $?))
fi
[ "$status" -eq 0 ] || echo "move-survey-parallel: some shares did not end well (see $reports/parallel.joblog); run it again" >&2
exit "$status"
