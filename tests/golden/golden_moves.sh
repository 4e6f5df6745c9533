#!/bin/sh
# Moves a table of files made by mklas in every form and by every kind of
# motion, and compares each output's SHA-256 with the digest recorded in
# digests.txt. The digests were made by the code as it stood when the table
# was written: a change that should leave every output byte as it was (a
# restructuring, a renaming, a faster path) must leave them all equal.
#
#   golden_moves.sh BUILD_DIR             compare
#   golden_moves.sh BUILD_DIR --update    write digests.txt again
#
# A case whose output is meant to change is updated on purpose, with the
# reason in the commit that changes the digest.
set -eu

build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
digests="$here/digests.txt"
update=${2-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

mklas="$build/mklas"
move="$build/tessvane-move"

# Inputs: each version and a spread of formats, with and without EVLRs and
# waveform data.
"$mklas" in12_f1.las 3000 1 2 0 7 >/dev/null
"$mklas" in12_f3.las 3000 3 2 0 8 >/dev/null
"$mklas" in13_f4.las 2000 4 3 0 9 --waveform-data=4096 >/dev/null
"$mklas" in14_f6.las 20000 6 4 0 10 --evlrs=2 >/dev/null
"$mklas" in14_f7.las 5000 7 4 0 11 >/dev/null
"$mklas" in14_f8.las 5000 8 4 0 12 --extra-bytes=3 >/dev/null
"$mklas" in14_f10.las 3000 10 4 0 13 --waveform-data=8192 >/dev/null

cat > control.csv <<'CSV'
500000,4000000,0,500010.2,4000003.1,1.5,a
501000,4000000,0,501009.9,4000020.3,1.6,b
501000,4001000,10,500990.1,4001019.8,11.4,c
500000,4001000,5,499991.0,4001003.2,6.6,d
CSV
printf '1,0,0,10\n0,1,0,-5\n0,0,1,2.5\n0,0,0,1\n' > matrix.txt

# name|output|arguments (the input last)
cases='
las_turn|las_turn.las|-r 30 -c 500500,4000500 -t 10,20,1 in12_f3.las
las_shift|las_shift.las|-t 100,0,0 in12_f1.las
las13_wave|las13_wave.las|-r 12.5 -c 500000,4000000 in13_f4.las
las14_evlrs|las14_evlrs.las|-r -7 -c 500000,4000000 -t 1,2,3 in14_f6.las
matrix|matrix.las|--matrix=@matrix.txt in14_f7.las
helmert|helmert.las|--helmert=1,2,3,0.5,-0.4,0.3,2 --helmert-convention=position-vector --pivot=500000,4000000,0 in14_f8.las
rotate3d|rotate3d.las|--rotate-3d=x:0.01,z:5 --pivot=500500,4000500,0 in12_f3.las
scale|scale.las|--scale=1.0001 --pivot=500500,4000500,0 in14_f6.las
fit|fit.las|--fit=control.csv --fit-model=affine in12_f3.las
invert|invert.las|-r 30 -c 500500,4000500 -t 10,20,1 --invert in12_f3.las
laz_f1|laz_f1.laz|-t 1,2,3 in12_f1.las
laz_f3|laz_f3.laz|-r 3 -c 500000,4000000 in12_f3.las
laz_f6|laz_f6.laz|--to=laz --chunk-size=5000 in14_f6.las
laz_f8|laz_f8.laz|-r 1 -c 500000,4000000 in14_f8.las
laz_f10|laz_f10.laz|-t 0.5,0.5,0 in14_f10.las
laz_turn|laz_turn.laz|-r 45 -c 500500,4000500 laz_f6.laz
laz_shift|laz_shift.laz|-t 1000,0,0 laz_f6.laz
laz_to_las|laz_to_las.las|-t 0,0,1 laz_f8.laz
reproject|reproject.las|--from-crs=EPSG:32617 --to-crs=EPSG:4326 in12_f3.las
reproject14|reproject14.laz|--from-crs=EPSG:32617 --to-crs=EPSG:32618 in14_f6.las
chain|chain.las|--matrix=@matrix.txt --from-crs=EPSG:32617 --to-crs=EPSG:4979 --from-vertical-crs=ellipsoidal in14_f7.las
copc_build|copc_build.copc.laz|-t 5,5,0 in14_f6.las
copc_shift|copc_shift.copc.laz|-t 100,200,0 copc_build.copc.laz
copc_turn|copc_turn.copc.laz|-r 10 -c 500500,4000500 copc_build.copc.laz
copc_to_laz|copc_to_laz.laz|--to=laz copc_build.copc.laz
'

out="$work/digests.new"
: > "$out"
echo "$cases" | while IFS='|' read -r name output args; do
  [ -n "$name" ] || continue
  # shellcheck disable=SC2086
  if ! "$move" -o "$output" $args >"$name.log" 2>&1; then
    echo "golden_moves: case $name failed:" >&2
    cat "$name.log" >&2
    echo "$name FAILED" >> "$out"
    continue
  fi
  printf '%s %s\n' "$name" "$(sha256sum "$output" | cut -d' ' -f1)" >> "$out"
done

# The legacy command on its eight arguments.
"$build/Tessvane" in12_f3.las legacy.las 10 20 1 30 500500 4000500 >/dev/null 2>&1 \
  && printf 'legacy %s\n' "$(sha256sum legacy.las | cut -d' ' -f1)" >> "$out" \
  || echo "legacy FAILED" >> "$out"

if [ "$update" = "--update" ]; then
  if grep -q FAILED "$out"; then
    echo "golden_moves: not updating, some cases failed" >&2
    exit 1
  fi
  cp "$out" "$digests"
  echo "golden_moves: wrote $(wc -l < "$out") digests to $digests"
  exit 0
fi

if ! diff -u "$digests" "$out"; then
  echo "golden_moves: outputs differ from the recorded digests (lines marked + are this build's)" >&2
  exit 1
fi
echo "golden_moves: $(wc -l < "$out") outputs equal to their recorded digests"
