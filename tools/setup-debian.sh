#!/bin/sh
# Installs the Debian packages that building and testing Tessvane need, only
# those not installed yet: apt-get update, then apt-get install, as root or
# through sudo. Does nothing (and asks for nothing) when all are there.
#
#   tools/setup-debian.sh              the build's packages
#   tools/setup-debian.sh PACKAGE...   those and the ones named
#   tools/setup-debian.sh --list       print the build's packages, one a line
#
# This list is the one place that names what the build uses; the CI installs
# through this script and checks the list against the build's CMake files.
set -eu

packages="
cmake
make
g++
pkg-config
libgtest-dev
nlohmann-json3-dev
libeigen3-dev
libgmp-dev
libproj-dev
libcurl4-gnutls-dev
proj-data
python3
"

if [ "${1-}" = "--list" ]; then
  printf '%s\n' $packages
  exit 0
fi
packages="$packages $*"

say() { printf 'setup-debian: %s\n' "$*" >&2; }

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  say "no dpkg-query or apt-get here: this is not a Debian system."
  say "install the equivalents of these packages yourself, then build:" $packages
  exit 1
fi

missing=""
for p in $packages; do
  case " $missing " in *" $p "*) continue ;; esac
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing="$missing $p"
done
[ -n "$missing" ] || exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  say "these packages are missing:$missing"
  say "installing them needs root, and there is no sudo: run this script as root."
  exit 1
fi

say "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
if ! $as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq; then
  say "apt-get update failed; the missing packages are:$missing"
  exit 1
fi
# shellcheck disable=SC2086 # one word per package
if ! $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing; then
  say "apt-get install failed; the missing packages are:$missing"
  exit 1
fi
