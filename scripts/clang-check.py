#!/usr/bin/env python3
"""Compiles every translation unit of a configured clang tree with -fsyntax-only, in parallel.

    scripts/clang-check.py BUILD_DIR [JOBS]

BUILD_DIR is a tree configured with clang (CMake writes its compile_commands.json). Each file is
compiled with the tree's own flags, warnings as errors and the lock annotations (-Wthread-safety)
included, but nothing is generated or written: clang's diagnostics, which GCC lacks, are all that
is wanted, at a fraction of a full build's cost. Most of a file's time went into parsing the
standard library again: the files that share their flags share one precompiled header of the
standard headers the tree uses most (in BUILD_DIR/clang-check/; a group whose header cannot be
made goes without). Prints each failing file's diagnostics, then a count; exits 1 when any file
failed.
"""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

# The standard headers most of the tree's files include: parsed once per flag set.
STD_HEADERS = [
    "algorithm", "atomic", "cerrno", "chrono", "climits", "cmath", "condition_variable",
    "cstddef", "cstdint", "cstdio", "cstdlib", "cstring", "deque", "exception", "fstream",
    "functional", "initializer_list", "iterator", "limits", "list", "map", "memory", "mutex",
    "new", "ostream", "set", "sstream", "streambuf", "string", "thread", "utility", "vector",
]
# A flag set shared by fewer files is compiled without the header: making it costs about two
# files' time.
MIN_SHARED = 8


def flags_of(entry):
    """The entry's compiler and flags, without its output, its -c and its source file."""
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out = []
    skip = False
    for word in words:
        if skip:
            skip = False
        elif word == "-o":
            skip = True
        elif word == "-c" or word == entry["file"] or (word.startswith("-o") and len(word) > 2):
            pass
        else:
            out.append(word)
    return out


def make_header(folder, index, flags, directory):
    """The precompiled standard headers for |flags|; None when clang could not make them."""
    source = os.path.join(folder, "std%d.h" % index)
    pch = source + ".pch"
    with open(source, "w") as f:
        f.writelines("#include <%s>\n" % h for h in STD_HEADERS)
    result = subprocess.run(flags + ["-x", "c++-header", source, "-o", pch], cwd=directory,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        print("note: no precompiled header for %d: %s" % (index, result.stdout.strip()))
        return None
    return pch


def check(job):
    entry, flags, pch = job
    command = flags + (["-include-pch", pch] if pch else []) + ["-fsyntax-only", entry["file"]]
    result = subprocess.run(command, cwd=entry["directory"], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    return entry["file"], result.returncode, result.stdout


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    tree = sys.argv[1]
    jobs = max(1, int(sys.argv[2]) if len(sys.argv) == 3 else len(os.sched_getaffinity(0)))
    with open(os.path.join(tree, "compile_commands.json")) as f:
        entries = json.load(f)
    groups = {}
    for entry in entries:
        groups.setdefault(tuple(flags_of(entry)), []).append(entry)
    folder = os.path.join(os.path.abspath(tree), "clang-check")
    os.makedirs(folder, exist_ok=True)
    shared = [(i, flags, members) for i, (flags, members) in enumerate(groups.items())
              if len(members) >= MIN_SHARED]
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        headers = dict(zip(
            [flags for _, flags, _ in shared],
            pool.map(lambda g: make_header(folder, g[0], list(g[1]), g[2][0]["directory"]),
                     shared)))
        work = [(entry, list(flags), headers.get(flags))
                for flags, members in groups.items() for entry in members]
        failed = 0
        for path, status, output in pool.map(check, work):
            if status != 0:
                failed += 1
                print("== " + path + "\n" + output, end="" if output.endswith("\n") else "\n")
    print("clang -fsyntax-only: %d files, %d failed" % (len(entries), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
