#!/usr/bin/env python3
"""A test server for the capture server's media: its TCP video and its UDP audio.

It listens on --host (127.0.0.1 by default) and prints one JSON line as soon as it does:
{"video": [port, ...], "audio": port}. Port 0 (the default) takes a free port.

  * Video: one TCP listener per --video-port. A connection carries frames of an 8-byte header,
    the marker bytes FE FD FE FD and the payload length as an unsigned big-endian 32-bit number,
    then the payload (an H.265 access unit). Payloads go, in arrival order, to <out>/video.hevc;
    <out>/video.times gets one line per frame: "<index> <length> <arrival us> <port>" (arrival
    time of the frame's last byte on the monotonic clock). A wrong marker or a length above
    --max-frame ends that connection: no byte after it can be trusted to start a frame. Each
    listener serves one connection at a time and takes the next after it ended.
  * Audio: one UDP socket on --audio-port. Each datagram is one raw AAC-LC access unit; it goes to
    <out>/audio.aac behind a 7-byte ADTS header for 48 kHz stereo, laid out as the capture server
    lays it out: FF F1 4C, then 80 plus the top bits of L + 7, bits 10-3 of L + 7, bits 2-0 of
    L + 7 followed by 1F, then FC (L the datagram's length). <out>/audio.times as for video.

Commands, one a line on standard input (standard input's end is "quit"):
  stall    stop reading video, so that the sender's socket and queue fill; answered by
           {"event": "stalled"} once no reader is inside a read
  resume   read again; answered by {"event": "resumed"}
  quit     close everything, print the summary and exit 0

With --session the script plays the whole server of `make run-quenlow` instead (no commands, no
events): the receivers above on the server's address and the control exchange of
quenlow_control.py (discovery, commands, requests); before the stop it waits until every video
unit the media stand-in logged so far (--unit-log) has arrived, since the stop empties the
device's queue. With --judge RUN it checks a finished run's folder: the units that arrived
against the stand-in's unit log, and the encoder's rate calls in its call log.

Events, one JSON object a line on standard output:
  {"event": "video", "index": i, "length": n, "port": p}     a whole frame arrived
  {"event": "audio", "index": i, "length": n}                a datagram arrived
  {"event": "connected", "port": p} / {"event": "closed", "port": p, "torn": bytes}
  {"event": "error", "port": p, "what": text}                bad marker, oversized length
  {"event": "summary", "video_frames": n, "video_bytes": n, "audio_datagrams": n,
   "audio_bytes": n, "errors": n}                             last line, at quit
"""

import argparse
import hashlib
import json
import os
import select
import socket
import struct
import sys
import threading
import time

FRAME_HEADER = struct.Struct(">4sI")
FRAME_MARKER = b"\xfe\xfd\xfe\xfd"
MAX_DATAGRAM = 65535
# How often a blocked reader looks at the stall and quit flags.
POLL_SECONDS = 0.05


def adts_header(length):
    """The 7-byte ADTS header of an AAC-LC frame of |length| payload bytes, 48 kHz, 2 channels."""
    total = length + 7
    return bytes([
        0xFF,                               # syncword
        0xF1,                               # syncword, MPEG-4, layer 0, no CRC
        0x4C,                               # AAC LC, 48 kHz, channel configuration high bit 0
        0x80 | ((total >> 11) & 0x03),      # 2 channels, frame length bits 12-11
        (total >> 3) & 0xFF,                # frame length bits 10-3
        ((total & 0x07) << 5) | 0x1F,       # frame length bits 2-0, buffer fullness high bits
        0xFC,                               # buffer fullness low bits, one raw data block
    ])


def now_us():
    return time.monotonic_ns() // 1000


class Server:
    def __init__(self, args, events=True):
        self.args = args
        self.events = events
        # Session mode: the MD5 of each whole frame in arrival order, and when the first video
        # connection was taken (monotonic us), both guarded by out_lock.
        self.digests = []
        self.first_connection_us = None
        self.out_lock = threading.Lock()
        self.quit = threading.Event()
        self.reading = threading.Event()
        self.reading.set()
        self.readers_in_read = 0
        self.read_cv = threading.Condition()
        self.counts = {"video_frames": 0, "video_bytes": 0, "audio_datagrams": 0,
                       "audio_bytes": 0, "errors": 0}
        os.makedirs(args.out, exist_ok=True)
        self.video_file = open(os.path.join(args.out, "video.hevc"), "wb")
        self.video_times = open(os.path.join(args.out, "video.times"), "w")
        self.audio_file = open(os.path.join(args.out, "audio.aac"), "wb")
        self.audio_times = open(os.path.join(args.out, "audio.times"), "w")
        self.video_listeners = []
        for port in args.video_port or [0]:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            if args.rcvbuf:
                # Set before listening, so that accepted connections start with it.
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, args.rcvbuf)
            s.bind((args.host, port))
            s.listen(1)
            s.settimeout(POLL_SECONDS)
            self.video_listeners.append(s)
        self.audio = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.audio.bind((args.host, args.audio_port))
        self.audio.settimeout(POLL_SECONDS)
        self.commands = {"stall": self.stall, "resume": self.resume, "quit": self.stop}

    def emit(self, event):
        if not self.events:
            return
        with self.out_lock:
            sys.stdout.write(json.dumps(event) + "\n")
            sys.stdout.flush()

    def ports(self):
        return {"video": [s.getsockname()[1] for s in self.video_listeners],
                "audio": self.audio.getsockname()[1]}

    # Commands.
    def stall(self):
        self.reading.clear()
        with self.read_cv:
            while self.readers_in_read:
                self.read_cv.wait()
        self.emit({"event": "stalled"})

    def resume(self):
        self.reading.set()
        self.emit({"event": "resumed"})

    def stop(self):
        self.quit.set()

    # Video.
    def recv_some(self, conn, n):
        """Up to n bytes once reading is allowed; b"" at the stream's end or at quit."""
        while not self.quit.is_set():
            if not self.reading.wait(POLL_SECONDS):
                continue
            with self.read_cv:
                if not self.reading.is_set():
                    continue
                self.readers_in_read += 1
            try:
                ready, _, _ = select.select([conn], [], [], POLL_SECONDS)
                if not ready:
                    continue
                try:
                    return conn.recv(n)
                except (ConnectionResetError, BrokenPipeError):
                    return b""
            finally:
                with self.read_cv:
                    self.readers_in_read -= 1
                    self.read_cv.notify_all()
        return b""

    def recv_exact(self, conn, n):
        chunks = []
        got = 0
        while got < n:
            chunk = self.recv_some(conn, min(n - got, 1 << 20))
            if not chunk:
                break
            chunks.append(chunk)
            got += len(chunk)
        return b"".join(chunks)

    def serve_video(self, listener):
        port = listener.getsockname()[1]
        while not self.quit.is_set():
            try:
                conn, _ = listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            conn.settimeout(None)
            with self.out_lock:
                if self.first_connection_us is None:
                    self.first_connection_us = now_us()
            self.emit({"event": "connected", "port": port})
            torn = self.read_frames(conn, port)
            conn.close()
            self.emit({"event": "closed", "port": port, "torn": torn})

    def read_frames(self, conn, port):
        """Reads frames until the stream ends; the bytes of a frame cut short."""
        while True:
            header = self.recv_exact(conn, FRAME_HEADER.size)
            if len(header) < FRAME_HEADER.size:
                return len(header)
            marker, length = FRAME_HEADER.unpack(header)
            if marker != FRAME_MARKER:
                self.error(port, "bad marker " + marker.hex())
                return 0
            if length > self.args.max_frame:
                self.error(port, "length %d above %d" % (length, self.args.max_frame))
                return 0
            payload = self.recv_exact(conn, length)
            if len(payload) < length:
                return FRAME_HEADER.size + len(payload)
            arrival = now_us()
            with self.out_lock:
                index = self.counts["video_frames"]
                self.counts["video_frames"] += 1
                self.counts["video_bytes"] += length
                if not self.events:
                    self.digests.append(hashlib.md5(payload).hexdigest())
                self.video_file.write(payload)
                self.video_file.flush()
                self.video_times.write("%d %d %d %d\n" % (index, length, arrival, port))
                self.video_times.flush()
            self.emit({"event": "video", "index": index, "length": length, "port": port})

    def error(self, port, what):
        with self.out_lock:
            self.counts["errors"] += 1
        self.emit({"event": "error", "port": port, "what": what})

    # Audio.
    def serve_audio(self):
        while not self.quit.is_set():
            try:
                datagram = self.audio.recv(MAX_DATAGRAM)
            except socket.timeout:
                continue
            except OSError:
                return
            arrival = now_us()
            with self.out_lock:
                index = self.counts["audio_datagrams"]
                self.counts["audio_datagrams"] += 1
                self.counts["audio_bytes"] += len(datagram)
                self.audio_file.write(adts_header(len(datagram)) + datagram)
                self.audio_file.flush()
                self.audio_times.write("%d %d %d\n" % (index, len(datagram), arrival))
                self.audio_times.flush()
            self.emit({"event": "audio", "index": index, "length": len(datagram)})

    def start(self):
        self.threads = [threading.Thread(target=self.serve_video, args=(s,), daemon=True)
                        for s in self.video_listeners]
        self.threads.append(threading.Thread(target=self.serve_audio, daemon=True))
        for t in self.threads:
            t.start()

    def close(self):
        self.quit.set()
        self.reading.set()
        for t in self.threads:
            t.join()
        for s in self.video_listeners + [self.audio]:
            s.close()
        for f in (self.video_file, self.video_times, self.audio_file, self.audio_times):
            f.close()
        summary = {"event": "summary"}
        summary.update(self.counts)
        self.emit(summary)
        return summary

    def run(self):
        self.start()
        self.emit(self.ports())
        for line in sys.stdin:
            command = self.commands.get(line.strip())
            if command is None:
                self.emit({"event": "unknown", "command": line.strip()})
                continue
            command()
            if self.quit.is_set():
                break
        self.close()


def read_units(path):
    """The stand-in's unit log: (md5, idr, delivered us) per line, in delivery order."""
    units = []
    try:
        with open(path) as f:
            for line in f:
                words = line.split()
                if len(words) >= 5:
                    units.append((words[1], words[2] == "1", int(words[4])))
    except OSError:
        pass
    return units


def first_match(units, digests):
    """The smallest k with units[k + i] == digests[i] for every i, or None."""
    for k in range(len(units) - len(digests) + 1):
        if all(units[k + i][0] == d for i, d in enumerate(digests)):
            return k
    return None


# Units the stop may wait for: the run's rate is 30 a second, so this is far more than a queue.
STOP_WAIT_SECONDS = 20


def session(args):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import quenlow_control

    server = Server(args, events=False)
    server.start()
    media = {}

    def before_stop(control):
        # The stop empties the device's queue: a unit the stand-in delivered by now must have
        # arrived first. The stand-in logs a unit after the callback queued it.
        logged = len(read_units(args.unit_log))
        deadline = time.monotonic() + STOP_WAIT_SECONDS
        while time.monotonic() < deadline:
            units = read_units(args.unit_log)
            with server.out_lock:
                digests = list(server.digests)
            k = first_match(units, digests[:1]) if digests else None
            if k is not None and k + len(digests) >= logged:
                break
            time.sleep(0.05)
        media["units_before_stop"] = logged
        control.log("[srv] %d units logged before the stop, %d arrived" %
                    (logged, len(server.digests)))

    try:
        quenlow_control.run(args, before_stop=before_stop, extra=media)
    finally:
        summary = server.close()
    with server.out_lock:
        media["first_connection_us"] = server.first_connection_us
    media.update({k: summary[k] for k in ("video_frames", "video_bytes", "audio_datagrams",
                                          "audio_bytes", "errors")})
    with open(os.path.join(args.out, "media-session.json"), "w") as f:
        json.dump(media, f, indent=1)
    failed = [name for name, ok in json.load(
        open(os.path.join(args.out, "control-summary.json")))["checks"].items() if not ok]
    return 1 if failed else 0


def read_calls(path):
    """The stand-in's call log: (us, call, rest of the line) per line."""
    calls = []
    try:
        with open(path) as f:
            for line in f:
                words = line.split()
                if len(words) >= 4:
                    calls.append((int(words[0]), words[1], " ".join(words[4:])))
    except OSError:
        pass
    return calls


def judge(run):
    """Checks a finished run's folder; prints what it found and a check line each."""
    units = read_units(os.path.join(run, "units.log"))
    session_info = json.load(open(os.path.join(run, "media-session.json")))
    digests = []
    with open(os.path.join(run, "video.hevc"), "rb") as video, \
            open(os.path.join(run, "video.times")) as times:
        for line in times:
            digests.append(hashlib.md5(video.read(int(line.split()[1]))).hexdigest())
    checks = {}
    k = first_match(units, digests) if digests else None
    stop = session_info.get("units_before_stop", 0)
    if k is None:
        print("access units: %d logged, %d arrived, not a run of the log" %
              (len(units), len(digests)))
        checks["units arrive once, in order, byte-identical"] = False
    else:
        print("access units: %d logged by the stand-in, %d arrived: units %d to %d in order and "
              "byte-identical; %d logged before the stop" %
              (len(units), len(digests), k, k + len(digests) - 1, stop))
        connected = session_info.get("first_connection_us") or 0
        # Units before the first one sent are those of a stream not yet on (before the
        # connection) or before its first random access point.
        lost_irap = [i for i in range(k) if units[i][1] and units[i][2] > connected]
        checks["units arrive once, in order, byte-identical"] = (
            units[k][1] and k + len(digests) >= stop and not lost_irap)

    calls = read_calls(os.path.join(run, "calls.log"))
    created = [rest for _, call, rest in calls if call == "RK_MPI_VENC_CreateChn"]
    print("encoder made: %s" % "; ".join(created))
    checks["encoder made at 30/1 of 30/1, 1920x1080"] = (
        len(created) == 1 and created[0].startswith("fps 30/1 of 30/1 size 1920x1080 gop 30"))
    rate_calls = []
    since = 0  # units delivered before the last rate call
    good = True
    for us, call, rest in calls:
        if call != "RK_MPI_VENC_SetFps":
            continue
        delivered = sum(1 for u in units if u[2] <= us)
        rate_calls.append("%s after %d units" % (rest, delivered))
        if rest == "fps 60/1 of 60/1":
            # The restore needs 20 callbacks with a short queue since the last lowering.
            good = good and delivered - since >= 20
        elif rest != "fps 30/1 of 60/1":
            good = False
        since = delivered
    print("SetFps calls: %s" % ("; ".join(rate_calls) or "none"))
    checks["SetFps restored to 60/1 of 60/1 after 20 frames"] = (
        good and bool(rate_calls) and rate_calls[-1].startswith("fps 60/1 of 60/1"))
    for name, ok in checks.items():
        print("check %-45s %s" % (name, "ok" if ok else "FAILED"))
    return 0 if all(checks.values()) else 1


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--judge":
        return judge(sys.argv[2])
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", required=True, help="folder of the received files")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--video-port", type=int, action="append",
                        help="a TCP video port (repeat for more); 0: a free one")
    parser.add_argument("--audio-port", type=int, default=0)
    parser.add_argument("--rcvbuf", type=int, default=0,
                        help="receive buffer of the video connections (0: the system's)")
    parser.add_argument("--max-frame", type=int, default=64 << 20,
                        help="largest frame payload taken")
    session_group = parser.add_argument_group("session (the whole server of a run)")
    session_group.add_argument("--session", action="store_true")
    session_group.add_argument("--unit-log", help="the media stand-in's unit log")
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import quenlow_control
    quenlow_control.add_arguments(session_group, required=False)
    args = parser.parse_args()
    if args.session:
        return session(args)
    Server(args).run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
