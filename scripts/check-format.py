#!/usr/bin/env python3
"""Checks that every C++ source of the tree is formatted as .clang-format says.

Usage: check-format.py [--root DIR] [--clang-format PROGRAM] [FILE...]

Runs clang-format --dry-run on the tree's .cpp and .h files (or on the FILEs given) and fails
(exit 1) when any would change, printing each file with the first lines that would and the
command that formats it. Build folders (those with a CMakeCache.txt) and hidden folders are
left out.
"""

import argparse
import os
import re
import subprocess
import sys

SOURCE_SUFFIXES = ('.h', '.cpp')
VIOLATION = re.compile(r'^(.*?):(\d+):(\d+): (?:warning|error): code should be clang-formatted')
BATCH = 50
SHOWN_PER_FILE = 3


def sources(root):
    found = []
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(d for d in subfolders if not d.startswith('.')
                               and not os.path.exists(os.path.join(folder, d, 'CMakeCache.txt')))
        found += [os.path.join(folder, f) for f in sorted(files) if f.endswith(SOURCE_SUFFIXES)]
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    parser.add_argument('--clang-format', default='clang-format')
    parser.add_argument('files', nargs='*')
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    if not args.clang_format or not os.access(args.clang_format, os.X_OK) and '/' in args.clang_format:
        print('clang-format is not installed (scripts/test installs it): cannot check the format')
        return 1
    if not os.path.exists(os.path.join(root, '.clang-format')):
        print(f'no .clang-format in {root}')
        return 1
    files = [os.path.abspath(f) for f in args.files] or sources(root)
    lines = {}
    for start in range(0, len(files), BATCH):
        batch = files[start:start + BATCH]
        try:
            run = subprocess.run([args.clang_format, '--dry-run', '--style=file'] + batch, cwd=root,
                                 capture_output=True, text=True)
        except OSError as error:
            print(f'could not run {args.clang_format}: {error}')
            return 1
        for line in run.stderr.splitlines():
            match = VIOLATION.match(line)
            if match:
                lines.setdefault(os.path.relpath(match.group(1), root), []).append(int(match.group(2)))
            elif re.match(r'^(?:.*: )?error: ', line):
                # Not a violation (whose source line and caret follow it) but a failure to read.
                print(f'clang-format: {line}')
        if run.returncode != 0 and not lines:
            print(f'clang-format failed (exit {run.returncode}) on the batch from {batch[0]}')
            return 1
    if not lines:
        print(f'{len(files)} files checked: all formatted as .clang-format says')
        return 0
    for path in sorted(lines):
        at = sorted(set(lines[path]))
        more = f' and {len(at) - SHOWN_PER_FILE} more' if len(at) > SHOWN_PER_FILE else ''
        print(f'{path}: not formatted at line {", ".join(map(str, at[:SHOWN_PER_FILE]))}{more}')
    print(f'{len(lines)} of {len(files)} files are not formatted as .clang-format says; '
          f'format them with: clang-format -i FILE')
    return 1


if __name__ == '__main__':
    sys.exit(main())
