#!/usr/bin/env python3
"""The include check judged on small trees made here: what it lets through, what it reports and
how it names the file, the line and the rule. Run by CTest (include_check_cases)."""
import contextlib
import importlib.util
import io
import os
import tempfile
import unittest

_SPEC = importlib.util.spec_from_file_location(
    "check_includes", os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-includes.py"))
check_includes = importlib.util.module_from_spec(_SPEC)
_SPEC.loader.exec_module(check_includes)

RULES = """\
[low]

[mid]
low

[top]
mid/**
temporary side: the side folder has not moved yet

[mid/inner]
low

[side]
"""

BASE_TREE = {
    "low/a.h": "// nothing\n",
    "mid/b.h": '#include "low/a.h"\n',
    "mid/inner/c.h": '#include "low/a.h"\n',
    "side/s.h": "// nothing\n",
    "top/t.cc": '#include "mid/b.h"\n#include "mid/inner/c.h"\n#include "side/s.h"\n',
}


def run(tree, rules=RULES):
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        rules_path = os.path.join(root, "rules.txt")
        with open(rules_path, "w") as f:
            f.write(rules)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = check_includes.main(["--rules", rules_path, root])
        return status, out.getvalue()


class IncludeCheckTest(unittest.TestCase):
    def test_allowed_tree_passes_and_lists_its_temporary_entry(self):
        status, out = run(BASE_TREE)
        self.assertEqual(0, status, out)
        self.assertIn("note: temporary: [top] includes side: the side folder has not moved yet",
                      out)

    def test_reports(self):
        # (what is added to the tree or rules, the line expected in the report)
        cases = [
            # An include that climbs: the file, the line and the section that forbids it.
            ({"low/up.h": '// comment\n#include "mid/b.h"\n'}, None,
             'low/up.h:2: includes "mid/b.h" (folder mid), which [low] in rules.txt does not '
             "allow"),
            # A folder entry does not open the folders below it; "/**" does.
            ({"mid/deep.cc": '#include "mid/inner/c.h"\n'}, None,
             'mid/deep.cc:1: includes "mid/inner/c.h" (folder mid/inner), which [mid] in '
             "rules.txt does not allow"),
            # A folder with code and no section.
            ({"new/n.cc": "int n;\n"}, None, "new/n.cc: folder new has no section in rules.txt"),
            # An include that names no file of the tree cannot be judged.
            ({"mid/g.cc": '#include "generated.h"\n'}, None,
             'mid/g.cc:1: includes "generated.h", which names no file of the tree'),
            # Rules left behind by a move.
            ({}, RULES + "[gone]\nlow\n", "rules.txt: section [gone] names no folder of the tree"),
            ({}, RULES.replace("[mid]\nlow\n", "[mid]\nlow\nold\n"),
             "rules.txt:5: [mid] allows old, which is no folder of the tree"),
            # A temporary entry must say why.
            ({}, RULES.replace("temporary side: the side folder has not moved yet",
                               "temporary side"),
             "rules.txt:8: a temporary entry needs its reason"),
        ]
        for added, rules, expected in cases:
            with self.subTest(expected=expected):
                tree = dict(BASE_TREE)
                tree.update(added)
                status, out = run(tree, rules or RULES)
                self.assertEqual(1, status, out)
                self.assertIn(expected, out)

    def test_passes(self):
        cases = [
            # Its own folder's files, by root path or by name.
            {"mid/own.cc": '#include "mid/b.h"\n#include "b.h"\n'},
            # An include inside a block comment is not compiled.
            {"low/c.cc": '/* once:\n#include "top/t.cc"\n*/\n'},
            # System headers are not the tree's.
            {"low/s.cc": "#include <vector>\n"},
        ]
        for added in cases:
            with self.subTest(added=added):
                tree = dict(BASE_TREE)
                tree.update(added)
                status, out = run(tree)
                self.assertEqual(0, status, out)


if __name__ == "__main__":
    unittest.main()
