# shellcheck shell=bash
# Sourced (bash) by .ci/steps/80-cluster.sh and bench/cluster_benchmark.sh.
#
#   make_tiles MKLAS FOLDER COUNT LIST NAMES
#
# Makes COUNT tiles tile-000.las, tile-001.las, ... in FOLDER with the
# project's generator: every LAS version / point format pairing in turn,
# 200 to 2000 records, every seventh with extra bytes, some LAS 1.4 ones with
# extended VLRs. Writes their paths to the file LIST and their names to the
# file NAMES, one a line, in the same order.
make_tiles() {
  local mklas=$1 folder=$2 count=$3 list=$4 names=$5 i pair minor format name
  local pairs=(0:0 0:1 1:0 1:1 2:0 2:1 2:2 2:3 3:0 3:1 3:2 3:3 3:4 3:5 4:0 4:1 4:2 4:3 4:4 4:5 4:6 4:7 4:8 4:9 4:10)
  local options=()
  mkdir -p "$folder"
  : >"$list"
  : >"$names"
  for ((i = 0; i < count; i++)); do
    pair=${pairs[i % ${#pairs[@]}]}
    minor=${pair%%:*} format=${pair#*:}
    options=()
    if ((i % 7 == 3)); then options+=(--extra-bytes=5); fi
    if ((minor == 4 && i % 5 == 0)); then options+=(--evlrs=2); fi
    name=$(printf 'tile-%03d.las' "$i")
    "$mklas" "$folder/$name" $((200 + i * 7919 % 1801)) "$format" "$minor" 0 $((i + 1)) "${options[@]}" >/dev/null
    echo "$folder/$name" >>"$list"
    echo "$name" >>"$names"
  done
}
