#!/usr/bin/env python3
"""Rewrites the project's own #include "..." lines so that each names its
folder: headers of the engine's rooms relative to engine/ ("laz/chunk_table.h",
"format/error.h"), every other room's relative to the project root
("base/platform.h", "lidar/LiDAR.h", "move/options.h"). Headers are found by
their file name, so the script can be run again after files move. C files
are left alone: they include LiDAR.h as an external caller does.

    python3 tests/structure/name_includes.py            rewrite in place
    python3 tests/structure/name_includes.py --check    list what would change
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Folders whose headers are named by folder, and the folder they are named from.
ROOMS = {'engine': 'engine', 'base': '', 'lidar': '', 'legacy': '', 'move': '', 'fixtures': ''}
# Folders whose sources are rewritten.
SOURCES = ['base', 'engine', 'lidar', 'legacy', 'move', 'fixtures', 'python/src', 'tests', 'bench']
INCLUDE = re.compile(r'^(\s*#\s*include\s+")([^"]+)(")', re.M)


def walk(folder):
    for dirpath, dirnames, files in os.walk(os.path.join(ROOT, folder)):
        dirnames[:] = sorted(d for d in dirnames if d != 'build')
        for name in sorted(files):
            yield os.path.relpath(os.path.join(dirpath, name), ROOT)


def header_index():
    index = {}
    for room, named_from in ROOMS.items():
        if not os.path.isdir(os.path.join(ROOT, room)):
            continue
        for path in walk(room):
            if path.endswith('.h'):
                spelled = os.path.relpath(path, named_from) if named_from else path
                index.setdefault(os.path.basename(path), []).append(spelled)
    return index


def resolves(spelled):
    return any(os.path.isfile(os.path.join(ROOT, base, spelled)) for base in ('engine', ''))


def main():
    check = '--check' in sys.argv[1:]
    index = header_index()
    clashes = {name: paths for name, paths in index.items() if len(paths) > 1}
    changed = []
    for folder in SOURCES:
        if not os.path.isdir(os.path.join(ROOT, folder)):
            continue
        for path in walk(folder):
            if not path.endswith(('.h', '.cpp')):
                continue
            here = os.path.dirname(path)
            in_room = path.split('/')[0] in ROOMS

            def rewrite(m):
                spelled = m.group(2)
                name = os.path.basename(spelled)
                if '/' in spelled and resolves(spelled) and index.get(name, [None])[0] == spelled:
                    return m.group(0)
                # A test's or a module's own header beside it stays as it is.
                if not in_room and os.path.isfile(os.path.join(ROOT, here, spelled)):
                    return m.group(0)
                if name not in index:
                    return m.group(0)
                if name in clashes:
                    sys.exit(f'{path}: "{spelled}" could be any of {clashes[name]}')
                return m.group(1) + index[name][0] + m.group(3)

            with open(os.path.join(ROOT, path)) as f:
                text = f.read()
            new = INCLUDE.sub(rewrite, text)
            if new != text:
                changed.append(path)
                if not check:
                    with open(os.path.join(ROOT, path), 'w') as f:
                        f.write(new)
    for path in changed:
        print(('would rewrite ' if check else 'rewrote ') + path)
    return 1 if check and changed else 0


if __name__ == '__main__':
    sys.exit(main())
