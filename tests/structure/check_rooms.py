#!/usr/bin/env python3
"""Fails when a file includes a header of a room above its own.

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
    for problem in problems:
        print(problem)
    print(f'{checked} files in {len(ROOMS)} rooms, {len(problems)} includes from a room above')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
