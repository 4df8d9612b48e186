#!/usr/bin/env python3
"""A test receiver of the transmitter's media channels.

It listens on 127.0.0.1 (or --host) with one TCP port per channel and prints the ports as one
JSON line, {"video": [port, ...], "audio": port or null}, as soon as it listens. The sender
connects one stream per channel. Then the receiver

  * on the audio channel reads the 8-byte audio client setting (big-endian: u32 SamplesPerSec,
    u16 BitsPerSample, u16 FrameRate), then frames;
  * on every video channel reads frames: an 8-byte little-endian header (u32 length, u32 time
    stamp; bit 0 of the time stamp is the key-frame flag) and the payload;
  * on video channel 0 answers one little-endian 32-bit pace-control word per video frame it
    receives on any video channel: 0x66180001 as soon as the channel connects, then the words of
    --pace in order, then 0x66180000; with --pace-limit N it falls silent after N words;
  * with --typed splits every length word into a packet type (bits 24-31) and a length (bits 0-23):
    type 3 is a video and type 2 an audio configuration packet with a 32-byte body;
  * appends every payload to <out>/video<n>.bin or <out>/audio.bin and one line per frame to
    <out>/arrivals.log: channel, sequence number, length, time stamp, key flag, arrival time in
    milliseconds of the monotonic clock.

When every channel has ended (end of stream or error) it prints a JSON summary and exits 0. A
channel that ends inside a frame reports the bytes of that frame it got as "torn"; nothing of a
torn frame is written to the payload file.
"""

import argparse
import json
import os
import socket
import struct
import sys
import threading
import time

FRAME_HEADER = struct.Struct("<II")
CLIENT_SETTING = struct.Struct(">IHH")
PACE_WORD = struct.Struct("<I")
CONFIG_BODY = struct.Struct("<8I")

PACE_NOTHING = 0x66180000
PACE_FIRST = 0x66180001
TYPE_AUDIO_CONFIG = 2
TYPE_VIDEO_CONFIG = 3


def recv_exact(sock, n):
    """Up to n bytes: fewer only when the peer ended the stream."""
    chunks = []
    got = 0
    while got < n:
        try:
            chunk = sock.recv(min(n - got, 1 << 20))
        except (ConnectionResetError, BrokenPipeError):
            chunk = b""
        if not chunk:
            break
        chunks.append(chunk)
        got += len(chunk)
    return b"".join(chunks)


class Pacer:
    """Writes the pace words on video channel 0, one per video frame of any channel."""

    def __init__(self, words, enabled, limit=0):
        self.words = list(words)
        self.enabled = enabled
        self.limit = limit
        self.sock = None
        self.sent = []
        self.lock = threading.Lock()

    def attach(self, sock):
        with self.lock:
            self.sock = sock
            self._send(PACE_FIRST)

    def frame_received(self):
        with self.lock:
            word = self.words.pop(0) if self.words else PACE_NOTHING
            self._send(word)

    def _send(self, word):
        if not self.enabled or self.sock is None:
            return
        if self.limit and len(self.sent) >= self.limit:
            return
        try:
            self.sock.sendall(PACE_WORD.pack(word))
            self.sent.append(word)
        except OSError:
            self.enabled = False


class Channel:
    def __init__(self, name, listener, args, pacer, arrivals):
        self.name = name
        self.listener = listener
        self.args = args
        self.pacer = pacer
        self.arrivals = arrivals
        self.summary = {
            "frames": 0,
            "bytes": 0,
            "keys": [],
            "timestamps": [],
            "lengths": [],
            "configs": [],
            "torn": 0,
            "error": None,
        }
        self.is_video = name.startswith("video")

    def run(self):
        try:
            self.listener.settimeout(self.args.accept_timeout)
            sock, _ = self.listener.accept()
        except OSError as e:
            self.summary["error"] = "no connection: %s" % e
            return
        finally:
            self.listener.close()
        sock.settimeout(None)
        if self.name == "video0":
            self.pacer.attach(sock)
        path = os.path.join(self.args.out, self.name + ".bin") if self.args.out else None
        out = open(path, "wb") if path else None
        try:
            if self.name == "audio" and not self.args.no_client_setting:
                raw = recv_exact(sock, CLIENT_SETTING.size)
                if len(raw) < CLIENT_SETTING.size:
                    self.summary["torn"] = len(raw)
                    return
                rate, bits, frame_rate = CLIENT_SETTING.unpack(raw)
                self.summary["client_setting"] = {
                    "SamplesPerSec": rate,
                    "BitsPerSample": bits,
                    "FrameRate": frame_rate,
                }
            self.read_frames(sock, out)
        finally:
            if out:
                out.close()
            sock.close()

    def read_frames(self, sock, out):
        sequence = 0
        while True:
            raw = recv_exact(sock, FRAME_HEADER.size)
            if not raw:
                return
            if len(raw) < FRAME_HEADER.size:
                self.summary["torn"] = len(raw)
                return
            word, timestamp = FRAME_HEADER.unpack(raw)
            kind, length = 0, word
            if self.args.typed:
                kind, length = word >> 24, word & 0x00FFFFFF
            if length > self.args.max_frame:
                self.summary["error"] = "frame of %d bytes exceeds %d" % (length, self.args.max_frame)
                return
            payload = recv_exact(sock, length)
            if len(payload) < length:
                self.summary["torn"] = FRAME_HEADER.size + len(payload)
                return
            arrival = int(time.monotonic() * 1000)
            if kind in (TYPE_VIDEO_CONFIG, TYPE_AUDIO_CONFIG) and length == CONFIG_BODY.size:
                self.summary["configs"].append(self.config(kind, payload))
                continue
            sequence += 1
            self.summary["frames"] += 1
            self.summary["bytes"] += length
            self.summary["lengths"].append(length)
            self.summary["timestamps"].append(timestamp)
            self.summary["keys"].append(timestamp & 1)
            if out:
                out.write(payload)
            with self.arrivals["lock"]:
                if self.arrivals["file"]:
                    self.arrivals["file"].write(
                        "%s %d %d %d %d %d\n"
                        % (self.name, sequence, length, timestamp, timestamp & 1, arrival)
                    )
            if self.is_video:
                self.pacer.frame_received()

    @staticmethod
    def config(kind, body):
        words = CONFIG_BODY.unpack(body)
        if kind == TYPE_VIDEO_CONFIG:
            return {"type": kind, "width": words[0], "height": words[1], "codec": words[2]}
        return {
            "type": kind,
            "codec": words[0],
            "channels": words[1],
            "sample_rate": words[2],
            "frame_size": words[3],
            "bit_rate": words[4],
        }


def listen(host):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, 0))
    s.listen(1)
    return s


def parse_words(text):
    return [int(w, 0) for w in text.split(",") if w.strip()] if text else []


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--video", type=int, default=1, help="video channels (0 to 4)")
    parser.add_argument("--no-audio", action="store_true", help="no audio channel")
    parser.add_argument("--no-client-setting", action="store_true",
                        help="the audio channel carries no client setting")
    parser.add_argument("--typed", action="store_true", help="packet-type framing")
    parser.add_argument("--pace", default="", help="pace words after the first, comma-separated")
    parser.add_argument("--no-pace", action="store_true", help="send no pace words")
    parser.add_argument("--pace-limit", type=int, default=0,
                        help="send at most this many pace words in all (0: no limit)")
    parser.add_argument("--out", default="", help="folder for payload files and arrivals.log")
    parser.add_argument("--max-frame", type=int, default=16 << 20, help="largest frame accepted")
    parser.add_argument("--accept-timeout", type=float, default=60.0)
    args = parser.parse_args()

    if not 0 <= args.video <= 4:
        parser.error("--video takes 0 to 4")
    pacer = Pacer(parse_words(args.pace), not args.no_pace, args.pace_limit)
    arrivals = {"lock": threading.Lock(), "file": None}
    if args.out:
        os.makedirs(args.out, exist_ok=True)
        arrivals["file"] = open(os.path.join(args.out, "arrivals.log"), "w")

    channels = [Channel("video%d" % i, listen(args.host), args, pacer, arrivals)
                for i in range(args.video)]
    if not args.no_audio:
        channels.append(Channel("audio", listen(args.host), args, pacer, arrivals))
    ports = {
        "video": [c.listener.getsockname()[1] for c in channels if c.is_video],
        "audio": None if args.no_audio else channels[-1].listener.getsockname()[1],
    }
    print(json.dumps(ports), flush=True)

    threads = [threading.Thread(target=c.run) for c in channels]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if arrivals["file"]:
        arrivals["file"].close()
    summary = {"channels": {c.name: c.summary for c in channels}, "pace_sent": pacer.sent}
    print(json.dumps(summary), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
