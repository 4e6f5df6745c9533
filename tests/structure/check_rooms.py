#!/usr/bin/env python3
"""Fails when a file includes a header of a room above its own, or when
doc/architecture.md's layout table leaves out a room or names a target no
CMakeLists.txt makes.

The code lies in rooms, each a folder and a CMake target, each standing only
on those below it. ROOMS is their order, lowest first; a file may include
headers of its own room and of the rooms below it, never of one above. The
engine's rooms lie below the shared C module lidar/, so no engine file
includes from lidar/.

    python3 tests/structure/check_rooms.py [SOURCE_DIR]
"""
import os
import re
import sys

# Lowest first.
ROOMS = [
    'base',
    'engine/format',
    'engine/laz',
    'engine/crs',
    'engine/motion',
    'engine/copc',
    'engine/pass',
    'engine/job',
    'lidar',
    'legacy',
    'move',
    'fixtures',
    'python/src',
]
# Where a quoted include is looked for, after the including file's folder.
INCLUDE_DIRS = ['engine', '']
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def room_of(path):
    for room in ROOMS:
        if path.startswith(room + '/'):
            return room
    return None


TABLE_ROW = re.compile(r'^\| `([^`]+)/` \| ([^|]+) \|', re.M)
TARGET = re.compile(r'(?:add_library|add_executable|nanobind_add_module)\(\s*([A-Za-z0-9_.-]+)')


def layout_table_problems(root):
    """doc/architecture.md's layout table against the rooms and the CMake
    targets: a row for every room, each folder there, each target it names
    made by some CMakeLists.txt (liblidar.so is the target lidar)."""
    with open(os.path.join(root, 'doc', 'architecture.md')) as f:
        rows = {folder: cell for folder, cell in TABLE_ROW.findall(f.read())}
    targets = set()
    for dirpath, dirnames, files in os.walk(root):
        dirnames[:] = [d for d in dirnames if not d.startswith(('.', 'build'))]
        if 'CMakeLists.txt' in files:
            with open(os.path.join(dirpath, 'CMakeLists.txt')) as f:
                targets.update(TARGET.findall(f.read()))
    problems = []
    for room in ROOMS:
        folder = 'python' if room == 'python/src' else room
        if folder not in rows:
            problems.append(f'doc/architecture.md: no row for the room {room}/')
    for folder, cell in rows.items():
        if not os.path.isdir(os.path.join(root, folder)):
            problems.append(f'doc/architecture.md: a row for {folder}/, which does not exist')
        for name in re.findall(r'`([^`]+)`', re.sub(r'\([^)]*\)', '', cell)):
            target = 'lidar' if name == 'liblidar.so' else name
            if target not in targets:
                problems.append(f'doc/architecture.md: {folder}/ names the target {name}, which no CMakeLists.txt makes')
    return problems


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
    rank = {room: i for i, room in enumerate(ROOMS)}
    problems = []
    checked = 0
    for room in ROOMS:
        for dirpath, dirnames, files in os.walk(os.path.join(root, room)):
            dirnames.sort()
            for name in sorted(files):
                if not name.endswith(('.h', '.cpp', '.c')):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), root)
                own = room_of(path)
                checked += 1
                with open(os.path.join(root, path)) as f:
                    text = f.read()
                for spelled in INCLUDE.findall(text):
                    candidates = [os.path.join(os.path.dirname(path), spelled)] + \
                                 [os.path.join(d, spelled) for d in INCLUDE_DIRS]
                    found = next((os.path.normpath(c) for c in candidates if os.path.isfile(os.path.join(root, c))), None)
                    if found is None:
                        continue
                    theirs = room_of(found)
                    if theirs is not None and rank[theirs] > rank[own]:
                        problems.append(f'{path} ({own}) includes {found} of a room above, {theirs}')
    upward = len(problems)
    problems += layout_table_problems(root)
    for problem in problems:
        print(problem)
    print(f'{checked} files in {len(ROOMS)} rooms, {upward} includes from a room above, '
          f'{len(problems) - upward} faults in the layout table')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
