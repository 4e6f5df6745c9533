#!/usr/bin/env bash
# A fresh machine, as far as one can be had without a container:
#   1. the README's quick-start and test commands both begin with
#      tools/setup-debian.sh, and .ci/run runs the README's test line as it is;
#   2. every file the build uses from the system is owned by a package that
#      the setup script's list installs: the files its find_package /
#      find_path / find_library / find_program calls find (CMake's
#      --trace-expand of a configure of a fresh clone), every system header a
#      compiler saw (the depfiles) and every library a link line names, each
#      mapped to its package with dpkg -S, must belong to a listed package or
#      to what a listed package depends on;
#   3. the two README commands run for real in a fresh clone, with no sample
#      data beside it and LAS_SAMPLE_DIR unset.
# commands: python3:python3 git:git
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$(date +%s)
repo=$(pwd)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# 1. The commands, as the README gives them.
quick=$(grep -m1 '^tools/setup-debian.sh && cmake .*Tessvane ' README.md) ||
  fail "README: no quick-start command beginning with tools/setup-debian.sh"
tests=$(grep -m1 '^tools/setup-debian.sh && cmake .*ctest ' README.md) ||
  fail "README: no test command beginning with tools/setup-debian.sh"
grep -qxF "$tests" .ci/run || fail ".ci/run does not run the README's test command: $tests"
mapfile -t listed < <(tools/setup-debian.sh --list)
[ ${#listed[@]} -gt 0 ] || fail "tools/setup-debian.sh --list names no package"
echo "setup-debian.sh installs: ${listed[*]}"

work=$(mktemp -d)
chmod 755 "$work" # the tests that drop to user nobody run the built programs from here
trap 'rm -rf "$work"' EXIT
git clone -q "$repo" "$work/clone"

# A compiler cache when the machine has one; the commands themselves stay as
# the README writes them (CMake takes the launchers from the environment).
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$work"
fi
unset LAS_SAMPLE_DIR

# 2a. What configuring calls find, from a trace of a separate configure.
(cd "$work/clone" && cmake -S . -B "$work/traced" --trace-expand --trace-format=json-v1 \
  --trace-redirect="$work/trace.json" >"$work/traced.log" 2>&1) ||
  { cat "$work/traced.log" >&2; fail "configuring a fresh clone failed"; }

# 3. The README's commands, for real, in the clone.
echo "Running in a fresh clone without sample data: $quick"
(cd "$work/clone" && bash -c "$quick") >"$work/quick.log" 2>&1 ||
  { tail -40 "$work/quick.log" >&2; fail "the README's quick-start command failed in a fresh clone"; }
[ -s "$work/clone/build/sample-moved.las" ] || fail "the quick start made no build/sample-moved.las"
echo "Running in the same clone: $tests"
(cd "$work/clone" && bash -c "$tests") >"$work/tests.log" 2>&1 ||
  { tail -60 "$work/tests.log" >&2; fail "the README's test command failed in a fresh clone"; }
grep -E '^[0-9]+% tests passed' "$work/tests.log"
echo "skipped without sample data: $(grep -c '\*\*\*Skipped' "$work/tests.log" || true) tests"
grep '\*\*\*Skipped' "$work/tests.log" | sed 's/^.*Test *#[0-9]*: \([^ ]*\).*/  \1/' || true

# 2b. Files found, headers compiled, libraries linked: to packages, then
# against the list and everything it depends on.
python3 - "$work" "${listed[@]}" <<'EOF'
import glob, json, os, re, subprocess, sys

work, listed = sys.argv[1], sys.argv[2:]
clone = os.path.join(work, "clone")
traced = os.path.join(work, "traced")

def inside_project(path):
    path = os.path.realpath(path)
    return path.startswith(os.path.realpath(work) + os.sep)

cache = {}
with open(os.path.join(traced, "CMakeCache.txt")) as f:
    for line in f:
        m = re.match(r"^([^#/][^:=]*):[A-Z]+=(.*)$", line.rstrip("\n"))
        if m:
            cache[m.group(1)] = m.group(2)

found = {}  # system file -> why it is used
keywords = {"NAMES", "HINTS", "PATHS", "PATH_SUFFIXES", "DOC", "REQUIRED", "NO_DEFAULT_PATH",
            "NO_CACHE", "NAMES_PER_DIR", "ENV", "NO_CMAKE_PATH", "NO_CMAKE_ENVIRONMENT_PATH",
            "NO_SYSTEM_ENVIRONMENT_PATH", "NO_CMAKE_SYSTEM_PATH", "CMAKE_FIND_ROOT_PATH_BOTH",
            "ONLY_CMAKE_FIND_ROOT_PATH", "NO_CMAKE_FIND_ROOT_PATH", "VALIDATOR", "REGISTRY_VIEW",
            "NO_PACKAGE_ROOT_PATH", "NO_CMAKE_INSTALL_PREFIX", "OPTIONAL"}
with open(os.path.join(work, "trace.json")) as f:
    for line in f:
        try:
            event = json.loads(line)
        except ValueError:
            continue
        cmd, args = event.get("cmd", "").lower(), event.get("args", [])
        where = "%s:%s" % (event.get("file", "?"), event.get("line", "?"))
        if cmd in ("find_program", "find_library", "find_file") and args:
            value = cache.get(args[0], "")
            if os.path.isfile(value):
                found[value] = "%s(%s) at %s" % (cmd, args[0], where)
        elif cmd == "find_path" and args:
            folder = cache.get(args[0], "")
            if not os.path.isdir(folder):
                continue
            for name in args[1:]:
                if name in keywords:
                    continue
                path = os.path.join(folder, name)
                if os.path.isfile(path):
                    found[path] = "find_path(%s) at %s" % (args[0], where)
        elif cmd == "find_package" and args:
            folder = cache.get(args[0] + "_DIR", "")
            for config in glob.glob(os.path.join(folder, "*onfig.cmake")):
                found[config] = "find_package(%s) at %s" % (args[0], where)

# Every header the compilers read and every library a link line names.
for depfile in glob.glob(os.path.join(clone, "build", "**", "*.o.d"), recursive=True):
    with open(depfile) as f:
        for word in f.read().replace("\\\n", " ").split():
            if word.startswith("/") and not word.endswith(":") and not inside_project(word):
                found.setdefault(os.path.normpath(word), "included by the build")
for link in glob.glob(os.path.join(clone, "build", "**", "link.txt"), recursive=True):
    with open(link) as f:
        for word in f.read().split():
            if word.startswith("/") and os.path.isfile(word) and not inside_project(word):
                found.setdefault(word, "linked by the build")
if not found:
    sys.exit("FAIL: found no system file the build uses: the trace or the depfiles are missing")

def owner(path):
    """The package owning a path, following links hop by hop (alternatives)."""
    seen = set()
    while path and path not in seen:
        seen.add(path)
        for candidate in (path, path[4:] if path.startswith("/usr/") else "/usr" + path):
            run = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
            if run.returncode == 0:
                return run.stdout.split(":")[0].split(",")[0].strip()
        if not os.path.islink(path):
            break
        path = os.path.normpath(os.path.join(os.path.dirname(path), os.readlink(path)))
    return None

# What installing the list brings: the listed packages and, transitively,
# everything they depend on (any installed alternative, virtual names
# through what provides them), on top of the essential packages every Debian
# system has (coreutils, gzip, ...).
status = subprocess.run(["dpkg-query", "-W",
                         "-f=${Package}\t${Status}\t${Depends}, ${Pre-Depends}\t${Provides}\t${Essential}\n"],
                        capture_output=True, text=True).stdout
depends, provides, essential = {}, {}, []
for row in status.splitlines():
    name, state, deps, prov, ess = (row.split("\t") + ["", "", "", ""])[:5]
    if state != "install ok installed":
        continue
    if ess == "yes":
        essential.append(name)
    depends[name] = [[re.split(r"[ :(]", alt.strip())[0] for alt in group.split("|")]
                     for group in deps.split(",") if group.strip()]
    for p in prov.split(","):
        if p.strip():
            provides.setdefault(re.split(r"[ :(]", p.strip())[0], []).append(name)
missing_from_machine = [p for p in listed if p not in depends]
if missing_from_machine:
    sys.exit("FAIL: listed but not installed here: " + " ".join(missing_from_machine))
brought, queue = set(), list(listed) + essential
while queue:
    p = queue.pop()
    if p in brought:
        continue
    brought.add(p)
    for group in depends.get(p, []):
        for alt in group:
            for real in ([alt] if alt in depends else provides.get(alt, [])):
                queue.append(real)

by_package = {}
unowned = []
for path, why in sorted(found.items()):
    package = owner(path)
    if package is None:
        unowned.append((path, why))
    else:
        by_package.setdefault(package, []).append((path, why))
problems = []
for package, files in sorted(by_package.items()):
    if package not in brought:
        problems.append("%s (not in tools/setup-debian.sh's list nor brought by it), used for:\n%s" % (
            package, "\n".join("    %s: %s" % f for f in files[:5])))
for path, why in unowned:
    if why != "included by the build":  # generated headers of a tool's own, say
        problems.append("%s: no package owns it (%s)" % (path, why))
found_by_cmake = sorted({owner(p) or "?" for p, w in found.items() if " at " in w})
print("packages whose files CMake's find calls found:", " ".join(found_by_cmake))
if problems:
    sys.exit("FAIL: the build uses packages the setup script does not install:\n  " + "\n  ".join(problems))
print("%d system files used, from %d packages, all brought by the list" % (len(found), len(by_package)))
EOF

echo "05-fresh-machine: ok ($(($(date +%s) - start)) s)"
