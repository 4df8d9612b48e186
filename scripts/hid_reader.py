#!/usr/bin/env python3
"""Reads the reports the transmitter writes to its USB HID gadget ("/dev/hidg0" under its root
tree) and prints each, decoded, one line each:

    [hid] mouse x=480 y=270 buttons=1
    [hid] keyboard keys=h modifiers=shift
    [hid] touch 0:down x=100 y=200 1:up x=0 y=0

The three reports (byte 0 is always 1, byte 1 names the report):

    keyboard, 10 bytes        mouse, 7 bytes              touch, 15 bytes
    0  1                      0    1                      0      1
    1  1 (keyboard)           1    2 (mouse)              1      4 (touch)
    2  modifier bits          2    buttons: bit 0 left,   2      contact 0: 3 touching, 0 released
    3  0                           1 right, 2 middle      3      contact 0 identifier 1
    4  key usage (0: none)    3-4  X, little-endian       4-5    contact 0 X, 6-7 its Y
    5-9 0                     5-6  Y, little-endian       8      contact 1: 3 touching, 0 released
                                                          9      contact 1 identifier 2
                                                          10-11  contact 1 X, 12-13 its Y
                                                          14     contact count 2

On this PC the transmitter's gadget is the stand-in over files (platform/hidgadget): each report
written is one line of lowercase hex in "<node>.reports" beside the node, which is the file this
reads. The transmitter repeats a resting finger's touch report every 10 ms: a touch report equal
to the last one is counted, not printed.

Without --follow the reader ends at the end of the file. With --follow it waits for the file to
appear and reads the lines as they are added, however often the transmitter closes and opens
the gadget, until SIGINT or SIGTERM. Ends with status 0, 1 when the file cannot be read.

Usage: hid_reader.py [--follow] REPORTS
"""

import os
import signal
import sys
import time

# How often a followed file is looked at for new lines.
FOLLOW_PAUSE = 0.1

KEYBOARD, MOUSE, TOUCH = 1, 2, 4
SIZES = {KEYBOARD: 10, MOUSE: 7, TOUCH: 15}

MODIFIERS = ["ctrl", "shift", "alt", "gui", "right-ctrl", "right-shift", "right-alt", "right-gui"]

# HID keyboard usages (usage page 7) that a script types.
USAGES = {0x28: "enter", 0x29: "escape", 0x2A: "backspace", 0x2B: "tab", 0x2C: "space",
          0x2D: "-", 0x2E: "=", 0x2F: "[", 0x30: "]", 0x31: "\\", 0x33: ";", 0x34: "'",
          0x35: "`", 0x36: ",", 0x37: ".", 0x38: "/", 0x39: "capslock",
          0x4F: "right", 0x50: "left", 0x51: "down", 0x52: "up"}
for i in range(26):
    USAGES[0x04 + i] = chr(ord("a") + i)
for i in range(9):
    USAGES[0x1E + i] = str(i + 1)
USAGES[0x27] = "0"
for i in range(12):
    USAGES[0x3A + i] = "f%d" % (i + 1)


def le16(report, at):
    return report[at] | (report[at + 1] << 8)


def decode(report):
    """The line of one whole report (its kind and size already checked)."""
    kind = report[1]
    if kind == KEYBOARD:
        mods = [name for bit, name in enumerate(MODIFIERS) if report[2] & (1 << bit)]
        usage = report[4]
        key = "none" if usage == 0 else USAGES.get(usage, "0x%02x" % usage)
        return "keyboard keys=%s modifiers=%s" % (key, "+".join(mods) if mods else "none")
    if kind == MOUSE:
        line = "mouse x=%d y=%d buttons=%d" % (le16(report, 3), le16(report, 5), report[2])
        return line
    contacts = []
    for n, at in ((0, 2), (1, 8)):
        state = "down" if report[at] == 3 else "up" if report[at] == 0 else "0x%02x" % report[at]
        contacts.append("%d:%s x=%d y=%d" % (n, state, le16(report, at + 2), le16(report, at + 4)))
    return "touch " + " ".join(contacts)


class Decoder:
    """Cuts the byte stream into reports; a byte that starts none is named and skipped."""

    def __init__(self, out):
        self.out = out
        self.pending = b""
        self.last_touch = None
        self.repeats = 0

    def say(self, text):
        self.out.write("[hid] " + text + "\n")
        self.out.flush()

    def flush_repeats(self):
        if self.repeats:
            self.say("touch repeated " + ("once" if self.repeats == 1 else "%d times" % self.repeats))
            self.repeats = 0

    def feed(self, data):
        self.pending += data
        while len(self.pending) >= 2:
            kind = self.pending[1]
            if self.pending[0] != 1 or kind not in SIZES:
                self.flush_repeats()
                self.say("unknown byte 0x%02x skipped" % self.pending[0])
                self.pending = self.pending[1:]
                continue
            size = SIZES[kind]
            if len(self.pending) < size:
                return
            report, self.pending = self.pending[:size], self.pending[size:]
            if kind == TOUCH and report == self.last_touch:
                self.repeats += 1
                continue
            self.flush_repeats()
            if kind == TOUCH:
                self.last_touch = report
            self.say(decode(report))

    def end_report(self):
        """Each line holds whole reports: bytes left over begin none and are skipped."""
        for byte in self.pending:
            self.flush_repeats()
            self.say("unknown byte 0x%02x skipped" % byte)
        self.pending = b""


class Lines:
    """Cuts the file's text into whole lines and feeds each line's report to the decoder."""

    def __init__(self, decoder):
        self.decoder = decoder
        self.pending = ""

    def feed(self, text):
        self.pending += text
        *lines, self.pending = self.pending.split("\n")
        for line in lines:
            line = line.strip()
            if not line:
                continue
            try:
                report = bytes.fromhex(line)
            except ValueError:
                self.decoder.flush_repeats()
                self.decoder.say("line %r is no report, skipped" % line[:40])
                continue
            self.decoder.feed(report)
            self.decoder.end_report()


def main(argv):
    args = argv[1:]
    follow = bool(args) and args[0] == "--follow"
    if follow:
        args = args[1:]
    if len(args) != 1:
        sys.stderr.write("usage: hid_reader.py [--follow] REPORTS\n")
        return 2
    path = args[0]

    # Ends at once, also while waiting for new lines.
    def on_signal(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, on_signal)
    decoder = Decoder(sys.stdout)
    lines = Lines(decoder)
    status = 0
    try:
        f = None
        while f is None:
            try:
                f = open(path, "r", encoding="ascii", errors="replace")
            except FileNotFoundError:
                if not follow:
                    raise
                time.sleep(FOLLOW_PAUSE)
        with f:
            while True:
                text = f.read(65536)
                if text:
                    lines.feed(text)
                elif follow:
                    time.sleep(FOLLOW_PAUSE)
                else:
                    break
    except KeyboardInterrupt:
        pass
    except OSError as e:
        sys.stderr.write("hid_reader: cannot read %s: %s\n" % (path, e.strerror))
        status = 1
    decoder.flush_repeats()
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
