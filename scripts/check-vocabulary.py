#!/usr/bin/env python3
"""Checks that the shared names and codes of the session controllers live in one header each.

scripts/check-vocabulary.py [ROOT]   (ROOT: the source tree, by default this script's parent)

Every name below is a string the peer, the main thread's executor or a property sheet matches to
the letter. Each is spelled as a string literal in its home header only: a copy elsewhere would
drift unseen. The check reads the code of the product's sources (every tracked .cc and .h outside
tests/ and bench/, the fuzzers included), with comments left out, and reports every literal
that stands outside its home.

Return codes: in the session controllers' folders an "ErrorCode" value is one of the constants
of PBCReturnCodes.h. A local constant of a negative value, or a negative number written where a
code is stored (PMObj(-N), PMSetErrorCode(..., -N), code = -N), is reported.

Exit status 0 when nothing is reported, 1 otherwise. Reads files only; takes well under a second.
"""
import os
import re
import subprocess
import sys

VS_KEYS = "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
SERVICE_NAMES = "RERireza/PMServiceNames.h"
PEER_COMMANDS = "RERireza/ConferenceControl/PBCPeerCommandNames.h"
RETURN_CODES = "RERireza/ConferenceControl/PBCReturnCodes.h"

VOCABULARY = {
    VS_KEYS: [
        "PM_Feature_Video_FPS", "PM_VS_PaceControl_Mode", "PM_VSP_VSMainTransmitter_Name",
        "PM_VS_AudioReader_Option_SilencePacket", "PM_VS_Config_Stream_Mode", "PM_VS_Current_BPS",
    ],
    SERVICE_NAMES: [
        "PMCom_CommandService", "PMCom_DataService", "GUIThreadExecutor", "Restart_Feature",
        "Restart_Feature_Hoster", "Restart_Feature_Joiner", "Suspend_Feature_Hoster",
        "Suspend_Feature_Joiner", "Resume_Feature_Hoster", "Resume_Feature_Joiner",
        "SetMode_Restart_Feature_Hoster", "SetMode_Restart_Feature_Joiner", "FeatureInit",
        "FeatureStart",
    ],
    PEER_COMMANDS: [
        "SetAttributes", "StartFeature", "HostStartFeature", "StopFeature", "HostSuspendFeature",
        "HostResumeFeature", "HostSuspendFeatureAudio", "HostResumeFeatureAudio",
        "SetStreamModeBegin", "SetStreamModeDone", "OpenExchange", "OpenMsgDataExchange",
        "OpenMsgDataExchange_ExistFirst", "OpenMultiMsgDataExchange",
    ],
}

CONTROLLER_FOLDERS = ("RERireza/ConferenceControl/", "RERireza/MultiModeController/")
CODE_PATTERNS = [
    re.compile(r"\bconst\s+(?:int|int32_t)\s+k\w+\s*=\s*-\d+\s*;"),
    re.compile(r"\bPMObj\(\s*-\d+\s*\)"),
    re.compile(r"\bPMSetErrorCode\([^;]*,\s*-\d+\s*\)"),
    re.compile(r"\bcode\s*=\s*-\d+\s*;"),
    re.compile(r"\?\s*-\d+\s*:|:\s*-\d+\s*\)"),
]

LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')


def strip_comments(text):
    """The text with // and /* */ comments blanked (strings kept; line numbers kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def sources(root):
    try:
        listed = subprocess.run(["git", "-C", root, "ls-files", "*.cc", "*.h"], check=True,
                                capture_output=True, text=True).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        # Not a checkout (a source archive): every file below the root.
        listed = [os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names
                  if name.endswith((".cc", ".h"))]
    for path in listed:
        if path.startswith(("tests/", "bench/", "build/")):
            continue
        if os.path.isfile(os.path.join(root, path)):
            yield path


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(
        os.path.dirname(os.path.abspath(__file__)))
    home_of = {}
    for home, names in VOCABULARY.items():
        for name in names:
            home_of[name] = home
    problems = []
    for path in sources(root):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            code = strip_comments(f.read())
        for number, line in enumerate(code.split("\n"), 1):
            for literal in LITERAL.findall(line):
                home = home_of.get(literal)
                if home and home != path:
                    problems.append('%s:%d: "%s" is spelled here; use the constant of %s' %
                                    (path, number, literal, home))
            if path.startswith(CONTROLLER_FOLDERS) and path != RETURN_CODES:
                for pattern in CODE_PATTERNS:
                    if pattern.search(line):
                        problems.append("%s:%d: a return code written as a number; use %s" %
                                        (path, number, RETURN_CODES))
                        break
    for problem in problems:
        print(problem)
    if problems:
        print("%d place(s) spell a shared name or code outside its header" % len(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
