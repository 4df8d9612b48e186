#!/usr/bin/env python3
"""Checks that every folder of the firmware includes only the folders its rules allow.

scripts/check-includes.py [--rules FILE] [--unused] [ROOT]
  ROOT      the source tree, by default this script's parent
  --rules   the rules, by default ROOT/scripts/include-rules.txt
  --unused  also lists the allowed folders that no include of their folder uses

The rules file has one section per folder that holds code, "[folder]", followed by the folders
that its files may include, one a line: "name" allows that folder alone, "name/**" that folder
and every folder below it. A file may always include the files of its own folder. An entry
written "temporary name: why" allows an include that runs the wrong way until the code moves; the
reason is required, and every temporary entry in use is listed on each run.

The check reads the code of the product's sources: every tracked .h, .cc and .c outside tests/,
fuzz/ and bench/ (those may include what they test). An include is spelled from the tree's root
("RERireza/PMPlayer.h") or, for a file of the same folder, by its name; one that names no file of
the tree is reported, since no rule can judge it. Each fault is printed as
  file:line: the include, the folder it names, and the section whose rule it breaks
Exit status 0 when nothing is reported, 1 otherwise. Reads files only; takes well under a second.
"""
import os
import re
import subprocess
import sys

SKIPPED = ("tests/", "fuzz/", "bench/", "build/")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


class Rules:
    def __init__(self, path, shown):
        self.allowed = {}  # folder -> list of (entry, temporary reason or None, line)
        self.problems = []
        section = None
        with open(path, encoding="utf-8") as f:
            for number, raw in enumerate(f, 1):
                line = raw.split("#", 1)[0].strip()
                if not line:
                    continue
                where = "%s:%d" % (shown, number)
                if line.startswith("[") and line.endswith("]"):
                    section = line[1:-1].strip().rstrip("/")
                    if section in self.allowed:
                        self.problems.append("%s: section [%s] appears twice" % (where, section))
                    self.allowed.setdefault(section, [])
                    continue
                if section is None:
                    self.problems.append("%s: an entry before the first [folder]" % where)
                    continue
                reason = None
                if line.startswith("temporary "):
                    entry, _, reason = line[len("temporary "):].partition(":")
                    reason = reason.strip()
                    if not reason:
                        self.problems.append("%s: a temporary entry needs its reason "
                                             "(temporary folder: why)" % where)
                    line = entry.strip()
                self.allowed[section].append((line.rstrip("/"), reason, number))

    def permits(self, source_folder, target_folder):
        """The entry of source_folder's section that allows target_folder, or None."""
        for entry in self.allowed.get(source_folder, []):
            name = entry[0]
            if name.endswith("/**"):
                base = name[:-3]
                if target_folder == base or target_folder.startswith(base + "/"):
                    return entry
            elif target_folder == name:
                return entry
        return None


def sources(root):
    try:
        listed = subprocess.run(["git", "-C", root, "ls-files", "*.h", "*.cc", "*.c"],
                                check=True, capture_output=True, text=True).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        # Not a checkout (a source archive): every file below the root.
        listed = [os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names
                  if name.endswith((".h", ".cc", ".c"))]
    for path in sorted(listed):
        if path.startswith(SKIPPED):
            continue
        if os.path.isfile(os.path.join(root, path)):
            yield path


def blank_block_comments(text):
    """The text with /* */ comments blanked (line numbers kept): an include inside one is not
    compiled."""
    return re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)


def resolve(root, folder, name):
    """The included file's path from the root, or None when it names no file of the tree."""
    if os.path.isfile(os.path.join(root, name)):
        return os.path.normpath(name)
    local = os.path.normpath(os.path.join(folder, name))
    if os.path.isfile(os.path.join(root, local)):
        return local
    return None


def main(argv):
    args = list(argv)
    rules_path = None
    show_unused = False
    if "--unused" in args:
        args.remove("--unused")
        show_unused = True
    if "--rules" in args:
        i = args.index("--rules")
        rules_path = args[i + 1]
        del args[i:i + 2]
    root = os.path.abspath(args[0]) if args else os.path.dirname(
        os.path.dirname(os.path.abspath(__file__)))
    rules_path = os.path.abspath(rules_path or os.path.join(root, "scripts", "include-rules.txt"))
    rules_name = os.path.relpath(rules_path, root)
    rules = Rules(rules_path, rules_name)
    problems = list(rules.problems)
    # A rule that names a folder the tree no longer has is stale: a move left it behind.
    for section, entries in sorted(rules.allowed.items()):
        if not os.path.isdir(os.path.join(root, section)):
            problems.append("%s: section [%s] names no folder of the tree" % (rules_name, section))
        for name, _, number in entries:
            if not os.path.isdir(os.path.join(root, name[:-3] if name.endswith("/**") else name)):
                problems.append("%s:%d: [%s] allows %s, which is no folder of the tree" %
                                (rules_name, number, section, name))
    used = set()
    missing_sections = set()
    for path in sources(root):
        folder = os.path.dirname(path)
        if folder not in rules.allowed:
            if folder not in missing_sections:
                missing_sections.add(folder)
                problems.append("%s: folder %s has no section in %s" % (path, folder, rules_name))
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            code = blank_block_comments(f.read())
        for number, line in enumerate(code.split("\n"), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            name = match.group(1)
            target = resolve(root, folder, name)
            if target is None:
                problems.append('%s:%d: includes "%s", which names no file of the tree '
                                "(spell it from the root)" % (path, number, name))
                continue
            target_folder = os.path.dirname(target)
            if target_folder == folder:
                continue
            entry = rules.permits(folder, target_folder)
            if entry is None:
                problems.append('%s:%d: includes "%s" (folder %s), which [%s] in %s does not '
                                "allow" % (path, number, name, target_folder, folder, rules_name))
            else:
                used.add((folder, entry[0]))
    temporary = [(section, name, reason) for section, entries in sorted(rules.allowed.items())
                 for name, reason, _ in entries if reason is not None and (section, name) in used]
    for section, name, reason in temporary:
        print("note: temporary: [%s] includes %s: %s" % (section, name, reason))
    if show_unused:
        for section, entries in sorted(rules.allowed.items()):
            for name, _, number in entries:
                if (section, name) not in used:
                    print("unused: %s:%d: [%s] %s" % (rules_name, number, section, name))
    for problem in problems:
        print(problem)
    if problems:
        print("%d include rule problem(s)" % len(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
