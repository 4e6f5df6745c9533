#!/usr/bin/env bash
# Moves a LAS file just over 4 GiB with the built Tessvane (a LAS 1.2 point
# format 0 file) or tessvane-move (a LAS 1.4 point format 6 file, its count
# in the 64-bit field) and checks the result: its size, its header (record
# count, Z bounds) and its records, in samples at the start, the middle, past
# the 4 GiB mark and at the end, and then all of them at once (every record
# equal to the first).
#
#   bench/bigfile_check.sh [TESSVANE_OR_TESSVANE_MOVE [MKLAS [FOLDER]]]
#
# Defaults: build/Tessvane, build/mklas, and a fresh folder under $TMPDIR (or
# /tmp). The input is sparse (a header and a hole: every record zero, so
# every point at the offset); the output is real data, about 4.3 GB, so the
# check skips itself with a message when the folder's file system has less
# than 10 GiB free. Everything it makes is removed afterwards.
set -euo pipefail

tessvane=$(realpath "${1:-build/Tessvane}")
mklas=$(realpath "${2:-build/mklas}")
parent=${3:-${TMPDIR:-/tmp}}
for program in "$tessvane" "$mklas"; do
  [ -x "$program" ] || { echo "bigfile_check: $program is not an executable; build first" >&2; exit 2; }
done

needed_kib=$((10 * 1024 * 1024))
free_kib=$(df -Pk "$parent" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$needed_kib" ]; then
  echo "bigfile_check: skipped: $parent has $((free_kib / 1024)) MiB free, the check needs 10 GiB"
  exit 0
fi

work=$(mktemp -d "$parent/tessvane-bigfile.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
case "$(basename "$tessvane")" in
  tessvane-move) modern=yes length=30 header=375 count_at=247 minor=4 format=6 ;;
  *) modern=no length=20 header=227 count_at=107 minor=2 format=0 ;;
esac

# Records for 4 GiB and 64 MiB more.
records=$(((4 * 1024 * 1024 * 1024 + 64 * 1024 * 1024 + length - 1) / length))
data_bytes=$((records * length))
expected_size=$((header + data_bytes))

# A header from the project's generator (scale 0.01, offsets 0, bounds 0),
# announcing the records; then the hole.
"$mklas" in.las 0 "$format" "$minor"
count_bytes=$(le32 "$records")
[ "$modern" = yes ] && count_bytes=$count_bytes$(le32 $((records >> 32)))
printf "$count_bytes" | dd of=in.las bs=1 seek="$count_at" conv=notrunc status=none
truncate -s "$expected_size" in.las

fail() { echo "bigfile_check: FAILED: $*" >&2; exit 1; }
hex() { od -An -v -tx1 -j "$2" -N "$3" "$1" | tr -d ' \n'; }

echo "bigfile_check: moving $records records ($expected_size bytes) up by 1 m"
start=$(date +%s.%N)
if [ "$modern" = yes ]; then
  "$tessvane" -t 0,0,1 -o out.las in.las > run.txt 2>&1 || { cat run.txt; fail "tessvane-move exited with status $?"; }
else
  "$tessvane" in.las out.las 0 0 1 0 0 0 > run.txt || { cat run.txt; fail "Tessvane exited with status $?"; }
  grep -q '^Completed in [0-9]*\.[0-9]* seconds$' run.txt || { cat run.txt; fail "no completion line"; }
fi
end=$(date +%s.%N)
echo "bigfile_check: $(basename "$tessvane") took $(awk "BEGIN { printf \"%.1f\", $end - $start }") s"

size=$(stat -c %s out.las)
[ "$size" -eq "$expected_size" ] || fail "out.las holds $size bytes, not $expected_size"
[ "$(hex out.las "$count_at" 8)" = "$(hex in.las "$count_at" 8)" ] || fail "the record count changed"
# Bytes 0-210 as they were; MaxZ and MinZ (211-226) moved from 0 to 1.0;
# the rest of the header as it was.
cmp -n 211 in.las out.las || fail "the header changed before the Z bounds"
one=000000000000f03f
[ "$(hex out.las 211 16)" = "$one$one" ] || fail "Z bounds are $(hex out.las 211 16), not 1.0 and 1.0"
cmp -i 227:227 -n $((header - 227)) in.las out.las || fail "the header changed after the Z bounds"

# Each record: X 0, Y 0, Z 100 (1 m at the Z scale of 0.01), every other byte 0.
record=000000000000000064000000$(printf '0%.0s' $(seq 1 $((2 * (length - 12)))))
past_4gib=$(((4 * 1024 * 1024 * 1024 - header + length - 1) / length))  # the first record wholly past 4 GiB
for i in 0 1 $((records / 2)) $((past_4gib - 1)) "$past_4gib" $((records - 1)); do
  got=$(hex out.las $((header + i * length)) "$length")
  [ "$got" = "$record" ] || fail "record $i at byte $((header + i * length)) is $got, not $record"
done
# All records equal: the record area equals itself shifted by one record.
cmp -i "$header:$((header + length))" -n $((data_bytes - length)) out.las out.las || fail "not every record equals the first"

finish=$(date +%s.%N)
echo "bigfile_check: passed: $size bytes checked in $(awk "BEGIN { printf \"%.1f\", $finish - $end }") s"
