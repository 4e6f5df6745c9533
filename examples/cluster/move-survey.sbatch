#!/usr/bin/env bash
# Moves a survey's tiles with a Slurm job array: each array task moves one
# share of the tile list (tile i goes to task i mod N), so N tasks together
# move every tile once. Submit it with the array indices 0 to N-1:
#
#   export TESSVANE_LIST=/data/survey/tiles.txt TESSVANE_OUTPUT=/data/survey/moved
#   export TESSVANE_MOTION='-r 12.5 -c 512000,6650000 -t 10,-20,0.5'
#   sbatch --array=0-15 --cpus-per-task=8 move-survey.sbatch
#
# Submitting the same command again after a cancelled task or a lost node
# finishes the work: --resume skips every tile whose output exists, and an
# output only ever appears whole. README.md in this folder tells more.
#
# Settings, from the environment of sbatch (Slurm passes it on):
#   TESSVANE_LIST     the tile list, one input path a line (required)
#   TESSVANE_OUTPUT   an existing folder for the moved tiles (required)
#   TESSVANE_MOTION   the motion options, e.g. '-r 30 -c X,Y -t DX,DY,DZ'
#   TESSVANE_REPORTS  where each task writes its report (default: the
#                     folder sbatch was run in)
#   TESSVANE_SHARES   how many shares the list is cut into (default: the
#                     array's task count); set it when submitting only some
#                     of the indices again, e.g. --array=3 with 16 shares
#   TESSVANE_MOVE     the tessvane-move program (default: from PATH)
#
#SBATCH --job-name=move-survey
#SBATCH --cpus-per-task=4
#SBATCH --output=move-survey-%A_%a.out
set -euo pipefail

: "${TESSVANE_LIST:?name the tile list in TESSVANE_LIST}"
: "${TESSVANE_OUTPUT:?name the output folder in TESSVANE_OUTPUT}"
: "${SLURM_ARRAY_TASK_ID:?submit this script as a job array: sbatch --array=0-15 ...}"
move=${TESSVANE_MOVE:-tessvane-move}
reports=${TESSVANE_REPORTS:-${SLURM_SUBMIT_DIR:-.}}
share=$SLURM_ARRAY_TASK_ID
shares=${TESSVANE_SHARES:-${SLURM_ARRAY_TASK_COUNT:?no task count from Slurm: set TESSVANE_SHARES}}
read -r -a motion <<<"${TESSVANE_MOTION:-}"

# One tile at a time per processor Slurm gave the task (128 at most).
jobs=${SLURM_CPUS_PER_TASK:-1}
((jobs <= 128)) || jobs=128

echo "move-survey: share $share/$shares of $TESSVANE_LIST on $(hostname), $jobs at a time"
# exec: scancel's SIGTERM reaches tessvane-move itself, which removes the
# output it was writing (only whole outputs are ever left) and stops.
exec "$move" --files-from="$TESSVANE_LIST" --slice="$share/$shares" --resume --jobs="$jobs" --quiet \
  --output="$TESSVANE_OUTPUT" --report="$reports/report-${SLURM_ARRAY_JOB_ID}-${share}.json" "${motion[@]}"
