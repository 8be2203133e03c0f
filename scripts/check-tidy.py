#!/usr/bin/env python3
"""Checks the library's sources with clang-tidy and the checks of .clang-tidy.

Usage: check-tidy.py --build DIR [--root DIR] [--clang-tidy PROGRAM] [--jobs N] [FILE...]

Runs clang-tidy on every source file of the tree that the build's compile_commands.json
lists (the library and the application; the generated files are left out), or on the FILEs
given, several at once, and fails (exit 1) when any finding is reported, printing each
finding with its place and check. The headers .clang-tidy's HeaderFilterRegex names are
checked through the sources that include them.
"""

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys

FINDING = re.compile(r'^(/[^:]+):(\d+):(\d+): (warning|error): (.*)$')


def tidy(program, build, path):
    try:
        run = subprocess.run([program, '-p', build, '--quiet', path], capture_output=True, text=True)
    except OSError as error:
        return path, [f'could not run {program}: {error}'], 1
    findings = [line for line in run.stdout.splitlines() if FINDING.match(line)]
    if run.returncode != 0 and not findings:
        findings = [f'{path}: clang-tidy failed (exit {run.returncode}): '
                    + (run.stderr.strip().splitlines() or ['no output'])[-1]]
    return path, findings, run.returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    parser.add_argument('--build', required=True)
    parser.add_argument('--clang-tidy', default='clang-tidy')
    parser.add_argument('--jobs', type=int, default=os.cpu_count() or 2)
    parser.add_argument('files', nargs='*')
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    build = os.path.abspath(args.build)
    if not args.clang_tidy or '/' in args.clang_tidy and not os.access(args.clang_tidy, os.X_OK):
        print('clang-tidy is not installed (scripts/test installs it): cannot run the checks')
        return 1
    database = os.path.join(build, 'compile_commands.json')
    try:
        with open(database) as file:
            entries = json.load(file)
    except (OSError, ValueError) as error:
        print(f'cannot read {database} ({error}): configure the build first')
        return 1
    if args.files:
        files = [os.path.abspath(f) for f in args.files]
    else:
        files = sorted({os.path.normpath(os.path.join(e['directory'], e['file'])) for e in entries})
        files = [f for f in files if f.startswith(root + os.sep) and not f.startswith(build + os.sep)]
    if not files:
        print(f'{database} lists no source of {root}')
        return 1
    found = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for path, findings, _ in pool.map(lambda f: tidy(args.clang_tidy, build, f), files):
            for finding in findings:
                match = FINDING.match(finding)
                # A header's finding comes once per source that includes it.
                key = (match.group(1), match.group(2), match.group(5)) if match else (path, finding)
                found.setdefault(key, finding)
    if not found:
        print(f'{len(files)} files checked: no finding')
        return 0
    for finding in sorted(found.values()):
        print(os.path.relpath(finding, root) if finding.startswith(root) else finding)
    print(f'{len(found)} findings in the {len(files)} files checked')
    return 1


if __name__ == '__main__':
    sys.exit(main())
