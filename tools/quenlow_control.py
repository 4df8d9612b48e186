#!/usr/bin/env python3
"""The server side of the capture server's control exchange, for runs on this PC.

The capture server (the device) and its server talk in short text datagrams:
  - discovery: the device broadcasts "vkt880_multicast,<server MAC>" to UDP port 50434; the
    server that owns the MAC answers "<MAC>[m]<its IPv4 address>" to the sender;
  - requests, device to server port 50432: "connectreq,<device MAC>" every idle second,
    "streamingreq", "stopstreamreq", "splitemodreq";
  - commands, server to device port 50432: "connectcmd", "streamingcmd[:index][#scene][$hd]",
    "stopstreamcmd", "mutecmd:n", "keyboardcmd:press,code,", "mousecmd:b1,b2,n,x,y,w,h,", ...
The device takes commands only from the address it stores as the server's, so they leave from
the address that discovery announced.

`Control` is the part a media server script imports (it adds the video and audio receivers);
run alone, this file plays the whole server of `make run-quenlow` without media.
"""

import argparse
import json
import os
import socket
import struct
import sys
import threading
import time

COMMAND_PORT = 50432
DISCOVERY_PORT = 50434
DISCOVERY_WORD = "vkt880_multicast"


class Control:
    """Answers discovery for |server_mac| at |server_ip| and keeps every request the device
    sends; Send() sends a command to the device. Every method may be called from any thread."""

    def __init__(self, device_ip, server_ip, server_mac, log=print,
                 command_port=COMMAND_PORT, discovery_port=DISCOVERY_PORT):
        self.device_ip = device_ip
        self.server_ip = server_ip
        self.server_mac = server_mac
        self.command_port = command_port
        self.log = log
        self.lock = threading.Condition()
        self.requests = []   # (seconds since start, text), guarded by lock
        self.discovery = []  # (seconds since start, asked MAC, answered), guarded by lock
        self.start = time.monotonic()
        self.stopping = False
        self.commands = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.commands.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.commands.bind((server_ip, command_port))
        self.commands.settimeout(0.2)
        self.finder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.finder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.finder.bind(("", discovery_port))
        self.finder.settimeout(0.2)
        self.threads = [threading.Thread(target=self._requests, daemon=True),
                        threading.Thread(target=self._discovery, daemon=True)]
        for t in self.threads:
            t.start()

    def now(self):
        return time.monotonic() - self.start

    def _requests(self):
        while not self.stopping:
            try:
                data, sender = self.commands.recvfrom(2048)
            except socket.timeout:
                continue
            text = data.decode("latin-1")
            if sender[0] != self.device_ip:
                self.log("[srv] request from %s ignored: %s" % (sender[0], text))
                continue
            with self.lock:
                self.requests.append((self.now(), text))
                self.lock.notify_all()
            if not text.startswith("connectreq"):
                self.log("[srv] request %s" % text)

    def _discovery(self):
        while not self.stopping:
            try:
                data, sender = self.finder.recvfrom(2048)
            except socket.timeout:
                continue
            text = data.decode("latin-1")
            word, _, mac = text.partition(",")
            answered = word == DISCOVERY_WORD and mac == self.server_mac
            if answered:
                answer = "%s[m]%s" % (self.server_mac, self.server_ip)
                self.finder.sendto(answer.encode(), sender)
            with self.lock:
                self.discovery.append((self.now(), mac, answered))
                self.lock.notify_all()
            self.log("[srv] discovery from %s for %s: %s" %
                     (sender[0], mac, "answered" if answered else "not ours"))

    def send(self, text):
        """Sends one command datagram to the device."""
        self.commands.sendto(text.encode(), (self.device_ip, self.command_port))
        self.log("[srv] command %s" % text)

    def wait_request(self, prefix, timeout, after=0.0):
        """Blocks up to |timeout| s for a request starting with |prefix| received after |after|
        (seconds since start); its text, or None."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for at, text in self.requests:
                    if at >= after and text.startswith(prefix):
                        return text
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.lock.wait(left)

    def close(self):
        self.stopping = True
        for t in self.threads:
            t.join()
        self.commands.close()
        self.finder.close()


class Leds:
    """Samples the device's three LED files every 100 ms and keeps each change."""

    NAMES = ("redColor", "greenColor", "blueColor")

    def __init__(self, root, clock):
        self.folder = os.path.join(root, "sys/class/rv1108_leds")
        self.clock = clock
        self.changes = []  # (seconds since start, (red, green, blue))
        self.stopping = False
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()

    def read(self):
        words = []
        for name in self.NAMES:
            try:
                with open(os.path.join(self.folder, name)) as f:
                    words.append(f.read().strip())
            except OSError:
                words.append("?")
        return tuple(words)

    def _sample(self):
        while not self.stopping:
            state = self.read()
            # A file caught between its truncation and its write reads empty: not a state.
            if "" in state:
                time.sleep(0.01)
                continue
            if not self.changes or self.changes[-1][1] != state:
                self.changes.append((self.clock(), state))
            time.sleep(0.1)

    def at(self, when):
        """The LED words in force at |when|."""
        state = ("?", "?", "?")
        for at, words in self.changes:
            if at <= when:
                state = words
        return state

    def close(self):
        self.stopping = True
        self.thread.join()


def press_button(fifo, seconds):
    """Presses and releases key 1 through the button FIFO, in the native input_event layout."""
    def record(kind, code, value):
        now = time.time()
        return struct.pack("@llHHi", int(now), int((now % 1) * 1e6), kind, code, value)
    with open(fifo, "wb", buffering=0) as f:
        f.write(record(1, 1, 1) + record(0, 0, 0))
        time.sleep(seconds)
        f.write(record(1, 1, 0) + record(0, 0, 0))


# The keyboard and mouse commands of the run, and the gadget reports they must give (keyboard:
# id 1, modifiers, 0, six usages; mouse: id 21, buttons, X, Y little-endian, button flag).
INPUT_COMMANDS = [
    ("keyboardcmd:1,65,", "010000040000000000"),   # "A" (code 65, usage 04) pressed
    ("keyboardcmd:0,65,", "010000000000000000"),   # and released
    ("keyboardcmd:1,17,", "010100000000000000"),   # left control held
    ("keyboardcmd:0,17,", "010000000000000000"),
]
MOUSE_COMMAND = "mousecmd:1,0,0,960,540,1920,1080,"


def run(args, before_stop=None, extra=None):
    """The server's side of the run. |before_stop|(control), when given, is called before the
    stop command; |extra| (a dict) goes into the summary as "media"."""
    log = print
    control = Control(args.device_ip, args.server_ip, args.server_mac, log=log)
    leds = Leds(args.root, control.now)
    summary = {"checks": {}}
    try:
        # The device announces itself every idle second once discovery told it where we are.
        first = control.wait_request("connectreq", 30)
        if first is None:
            raise SystemExit("no connectreq from the device within 30 s")
        control.send("connectcmd")
        # A short press asks for a stream; we answer its request.
        press_button(args.button, 0.3)
        asked = control.wait_request("streamingreq", 10)
        streaming_at = control.now()
        control.send("streamingcmd$1")
        control.send("mutecmd:0")
        for command, _ in INPUT_COMMANDS:
            control.send(command)
            time.sleep(0.05)
        control.send(MOUSE_COMMAND)
        # The server's keep-alive while streaming ("streamcountcmd" counts as contact), so that
        # the device's 10-s offline rule never depends on its video frames alone.
        until = time.monotonic() + args.seconds
        while time.monotonic() < until:
            time.sleep(min(3.0, max(0.0, until - time.monotonic())))
            if time.monotonic() < until:
                control.send("streamcountcmd")
        if before_stop:
            before_stop(control)
        stopped_at = control.now()
        control.send("stopstreamcmd")
        # Two idle seconds show the state after the stop on the LEDs.
        time.sleep(2.5)
        end = control.now()
    finally:
        leds.close()
        control.close()

    with control.lock:
        requests = list(control.requests)
        discovery = list(control.discovery)
    connect = [(at, text) for at, text in requests if text.startswith("connectreq")]
    gaps = [b[0] - a[0] for a, b in zip(connect, connect[1:])]
    reports = []
    try:
        with open(os.path.join(args.root, "dev/hidg0.reports")) as f:
            reports = [line.strip() for line in f if line.strip()]
    except OSError:
        pass
    try:
        with open(os.path.join(args.root, "userdata/ipinfo.txt")) as f:
            stored = f.read()
    except OSError:
        stored = None

    summary["discovery"] = [{"at": round(at, 2), "mac": mac, "answered": ok}
                            for at, mac, ok in discovery]
    summary["ipinfo"] = stored
    summary["requests"] = sorted({text for _, text in requests})
    summary["connectreq"] = {"count": len(connect),
                             "max_gap_s": round(max(gaps), 2) if gaps else None}
    summary["streamingreq_seen"] = asked is not None
    summary["leds"] = [{"at": round(at, 2), "red": w[0], "green": w[1], "blue": w[2]}
                       for at, w in leds.changes]
    summary["gadget_reports"] = reports
    mac = args.device_mac.upper()
    expected_reports = [r for _, r in INPUT_COMMANDS]
    checks = summary["checks"]
    checks["one discovery answer"] = sum(1 for d in discovery if d[2]) == 1
    checks["ipinfo.txt rewritten to the server"] = stored == args.server_ip
    checks["connectreq with wlan0's MAC every second"] = (
        len(connect) >= args.seconds and all(t == "connectreq," + mac for _, t in connect)
        and bool(gaps) and max(gaps) < 2.5)
    checks["streamingreq after a short press"] = asked is not None
    checks["blue LED on while streaming"] = leds.at(stopped_at - 0.5) == ("off", "off", "on")
    checks["green LED after the stop"] = leds.at(end - 0.1) == ("off", "on", "off")
    checks["keyboard reports"] = reports[:len(expected_reports)] == expected_reports
    # One absolute report with the button down (its position scales with the capture size).
    mouse = reports[len(expected_reports):]
    checks["mouse report"] = (len(mouse) == 1 and mouse[0].startswith("1540")
                              and mouse[0].endswith("01") and len(mouse[0]) == 14)
    if extra is not None:
        summary["media"] = extra
    summary["streaming_from_s"] = round(streaming_at, 2)
    summary["stopped_at_s"] = round(stopped_at, 2)
    with open(os.path.join(args.out, "control-summary.json"), "w") as f:
        json.dump(summary, f, indent=1)
    return summary


def add_arguments(parser, required=True):
    """The run's arguments (a media server script adds them to its own)."""
    parser.add_argument("--device-ip", required=required)
    parser.add_argument("--device-mac", required=required)
    parser.add_argument("--server-ip", required=required)
    parser.add_argument("--server-mac", required=required)
    parser.add_argument("--root", required=required, help="the device's root folder (LED files)")
    parser.add_argument("--button", required=required, help="the device's button FIFO")
    parser.add_argument("--seconds", type=int, default=10, help="how long to stream")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_arguments(parser)
    parser.add_argument("--out", required=True, help="folder for control-summary.json")
    args = parser.parse_args()
    summary = run(args)
    failed = [name for name, ok in summary["checks"].items() if not ok]
    for name, ok in summary["checks"].items():
        print("[srv] check %-45s %s" % (name, "ok" if ok else "FAILED"))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
