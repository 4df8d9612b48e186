#!/usr/bin/env bash
# The capture server on this PC: `Quenlow` (this PC's build, on its stand-ins) in a network
# namespace of its own as the device, and the server (tools/quenlow_control.py) in another,
# joined by a veth pair. `make run-quenlow` builds the program and calls this script; the CI test
# runs it with CHECK=1.
#
#   device ns: wlan0 (02:51:0a:cc:00:02, 10.204.N.2/24)  <-- veth -->  server ns: srv0
#   (02:51:0a:cc:00:01, 10.204.N.1/24), default routes via the pair (a broadcast needs one)
#
# The device's tree starts with the server's MAC stored and a stale address in ipinfo.txt, so
# discovery has work to do. The server answers discovery, sends "connectcmd", presses the button
# through its FIFO, answers the "streamingreq" with "streamingcmd$1" (4K capture scaled to 1080p),
# "mutecmd:0", keyboard and mouse commands, and after RUN_SECONDS "stopstreamcmd"; then SIGTERM
# ends the program. A summary follows.
#
# Options (environment):
#   RUN_SECONDS=n   seconds of streaming (10)
#   QUENLOW_MEDIA   replay (default) or encode: how the media stand-ins make the stream
#   MEDIA_CHECKS    auto (default): the video and audio checks run once the stream code is built,
#                   and are reported as not built yet while it is the placeholder; 1 forces them,
#                   0 leaves them out
#   CHECK=1         exit 1 unless every check held (the CI test)
#   QUENLOW=path    the program (build/plain/capture-server/Quenlow)
#
# Needs root. Exit status: 0 when the program ended with 0 within 2 s of SIGTERM (and, with
# CHECK=1, every check held); 1 otherwise; 77 without root under CHECK=1 outside CI (a skip).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

RUN_SECONDS=${RUN_SECONDS:-10}
QUENLOW_MEDIA=${QUENLOW_MEDIA:-replay}
MEDIA_CHECKS=${MEDIA_CHECKS:-auto}
CHECK=${CHECK:-0}
QUENLOW=${QUENLOW:-build/plain/capture-server/Quenlow}
STOP_SECONDS=2

if [ "$(id -u)" != 0 ]; then
  if [ "$CHECK" = 1 ] && [ "${CI:-}" != true ]; then
    echo "run-quenlow: needs root for its network namespaces; skipped"
    exit 77
  fi
  echo "sudo make run-quenlow"
  exit 1
fi
if ! [[ $RUN_SECONDS =~ ^[1-9][0-9]*$ ]]; then
  echo "RUN_SECONDS \"$RUN_SECONDS\" is not a number of seconds" >&2
  exit 1
fi
if [ ! -x "$QUENLOW" ]; then
  echo "$QUENLOW is not built (make run-quenlow builds it)" >&2
  exit 1
fi
QUENLOW=$(cd "$(dirname "$QUENLOW")" && pwd)/$(basename "$QUENLOW")

# Names unique per run, so that parallel runs (tests) never meet.
ID=$$
SUBNET_BYTE=$((ID % 200 + 20))
DEV_NS=pmq-dev$ID
SRV_NS=pmq-srv$ID
DEV_MAC=02:51:0a:cc:00:02
SRV_MAC=02:51:0a:cc:00:01
NET=10.204.$SUBNET_BYTE
DEV_IP=$NET.2
SRV_IP=$NET.1
STALE_IP=$NET.77
RUN=$(mktemp -d "${TMPDIR:-/tmp}/quenlow-run.XXXXXX")
ROOT=$RUN/root
QUENLOW_PID=
SERVER_PID=

cleanup() {
  [ -n "$SERVER_PID" ] && kill -KILL "$SERVER_PID" 2> /dev/null
  [ -n "$QUENLOW_PID" ] && kill -KILL "$QUENLOW_PID" 2> /dev/null
  exec 3>&- 2> /dev/null
  for ns in "$DEV_NS" "$SRV_NS"; do
    for pid in $(ip netns pids "$ns" 2> /dev/null); do
      kill -KILL "$pid" 2> /dev/null
    done
    ip netns del "$ns" 2> /dev/null
  done
  rm -rf "$RUN"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The network.
ip netns add "$DEV_NS" && ip netns add "$SRV_NS" &&
  ip -n "$DEV_NS" link set lo up && ip -n "$SRV_NS" link set lo up &&
  ip -n "$DEV_NS" link add wlan0 address "$DEV_MAC" type veth peer name srv0 address "$SRV_MAC" \
    netns "$SRV_NS" &&
  ip -n "$DEV_NS" addr add "$DEV_IP/24" dev wlan0 && ip -n "$SRV_NS" addr add "$SRV_IP/24" dev srv0 &&
  ip -n "$DEV_NS" link set wlan0 up && ip -n "$SRV_NS" link set srv0 up &&
  ip -n "$DEV_NS" route add default dev wlan0 && ip -n "$SRV_NS" route add default dev srv0 ||
  { echo "run-quenlow: cannot make the network namespaces" >&2; exit 1; }

# The device's tree: stored server, stale address, button FIFO, gadget node, LEDs, encoder
# clock, and stand-ins of the Wi-Fi tools and reboot that only log.
mkdir -p "$ROOT/userdata/cfg" "$ROOT/dev/input" "$ROOT/sys/class/rv1108_leds" \
  "$ROOT/proc/mpp_service/rkvenc" "$ROOT/data" "$RUN/helpers"
printf '%s' "${SRV_MAC^^}" > "$ROOT/userdata/server_mac.txt"
printf '%s' "$STALE_IP" > "$ROOT/userdata/ipinfo.txt"
mkfifo "$ROOT/dev/input/event1"
: > "$ROOT/dev/hidg0"
for led in redColor greenColor blueColor; do printf off > "$ROOT/sys/class/rv1108_leds/$led"; done
: > "$ROOT/proc/mpp_service/rkvenc/clk_core"
for helper in killall wpa_supplicant wpa_cli busybox reboot; do
  printf '#!/bin/sh\necho "%s $*" >> "%s"\n' "$helper" "$RUN/helpers.log" > "$RUN/helpers/$helper"
  chmod 755 "$RUN/helpers/$helper"
done
# A write end held open: the button reader never sees the FIFO's end between presses.
exec 3<> "$ROOT/dev/input/event1"

# The server, then the device.
ip netns exec "$SRV_NS" python3 -u tools/quenlow_control.py --device-ip "$DEV_IP" \
  --device-mac "$DEV_MAC" --server-ip "$SRV_IP" --server-mac "${SRV_MAC^^}" --root "$ROOT" \
  --button "$ROOT/dev/input/event1" --out "$RUN" --seconds "$RUN_SECONDS" \
  > "$RUN/server.log" 2>&1 &
SERVER_PID=$!
ip netns exec "$DEV_NS" env PM_ROOT="$ROOT" PM_QUENLOW_HELPERS="$RUN/helpers" \
  PM_QUENLOW_TEST_SUBNETS="$NET.0/24,255.255.255.255/32" QUENLOW_MEDIA="$QUENLOW_MEDIA" \
  "$QUENLOW" > "$RUN/quenlow.log" 2>&1 &
QUENLOW_PID=$!
echo "run-quenlow: device $DEV_IP in $DEV_NS, server $SRV_IP in $SRV_NS; streaming ${RUN_SECONDS} s"

wait "$SERVER_PID"
SERVER_STATUS=$?
SERVER_PID=
# SIGTERM, and the program must be gone within STOP_SECONDS.
kill -TERM "$QUENLOW_PID" 2> /dev/null
QUENLOW_STATUS=
for _ in $(seq $((STOP_SECONDS * 20))); do
  if ! kill -0 "$QUENLOW_PID" 2> /dev/null; then
    wait "$QUENLOW_PID"
    QUENLOW_STATUS=$?
    break
  fi
  sleep 0.05
done
if [ -z "$QUENLOW_STATUS" ]; then
  echo "run-quenlow: Quenlow did not end within $STOP_SECONDS s of SIGTERM"
  QUENLOW_STATUS=timeout
fi
QUENLOW_PID=

# ---- media checks -------------------------------------------------------------------------
# The video and audio of the stream: hevc Main 1920x1080 decoding cleanly; every access unit the
# stand-in emitted while streaming arriving once, in order and byte-identical; the SetFps calls
# (30/1 of 30/1 at the start of the scaled pipeline, restored to 60/1 of 60/1 after 20
# short-queue frames); aac LC 48 kHz stereo. They need the stream road (StreamThread and the
# video sender) and the server's video and audio receivers.
media_road_built() {
  ! grep -q "The bodies here do only what the command rules rely on" capture-server/stream_control.h
}
MEDIA_STATUS=0
media_checks() {
  local video=$RUN/video.h265 audio=$RUN/audio.aac
  echo "== media"
  if [ ! -s "$video" ] || [ ! -s "$audio" ]; then
    echo "media: no video or audio received ($video, $audio)"
    return 1
  fi
  local ok=0
  ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,profile,width,height \
    -of csv=p=0 "$video" | tee "$RUN/video.probe"
  grep -qx "hevc,Main,1920,1080" "$RUN/video.probe" || ok=1
  [ -z "$(ffmpeg -v error -i "$video" -f null - 2>&1)" ] || { echo "video: decode errors"; ok=1; }
  ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,profile,sample_rate,channels \
    -of csv=p=0 "$audio" | tee "$RUN/audio.probe"
  grep -qx "aac,LC,48000,2" "$RUN/audio.probe" || ok=1
  # The stand-in's list of access units (size and MD5 a line) against what arrived.
  if [ -f "$RUN/emitted-au.txt" ] && [ -f "$RUN/received-au.txt" ]; then
    cmp -s "$RUN/emitted-au.txt" "$RUN/received-au.txt" || { echo "access units differ"; ok=1; }
  else
    echo "media: access-unit lists missing"; ok=1
  fi
  if [ -f "$RUN/setfps.txt" ]; then
    head -2 "$RUN/setfps.txt" | tr '\n' ' ' | grep -q "^0 30 1 30 1 0 60 1 60 1 " ||
      { echo "SetFps calls: $(head -2 "$RUN/setfps.txt" | tr '\n' ' ')"; ok=1; }
  else
    echo "media: SetFps record missing"; ok=1
  fi
  return $ok
}
case $MEDIA_CHECKS in
  1) media_checks || MEDIA_STATUS=1 ;;
  auto)
    if media_road_built; then
      media_checks || MEDIA_STATUS=1
    else
      echo "== media: media road not built yet (hevc, aac, SetFps checks not run)"
    fi
    ;;
esac
# ---- end of media checks ------------------------------------------------------------------

echo "== server"
cat "$RUN/server.log"
echo "== device (last lines)"
grep -E "UpdateServerIP|recv mac|recv ip|STREAMMING_CMD|STOPSTREAM|sMute|keycode|device offline|aborting|main out" \
  "$RUN/quenlow.log" | tail -25
echo "== helpers run"
cat "$RUN/helpers.log" 2> /dev/null
echo "== summary"
python3 - "$RUN/control-summary.json" << 'PY'
import json, sys
s = json.load(open(sys.argv[1]))
print("discovery:", ", ".join("%s at %.1f s%s" % (d["mac"], d["at"], " (answered)" if d["answered"] else "")
                              for d in s["discovery"]))
print("ipinfo.txt:", s["ipinfo"])
print("requests seen:", ", ".join(s["requests"][:3] + (["..."] if len(s["requests"]) > 3 else [])))
print("connectreq: %d, largest gap %s s" % (s["connectreq"]["count"], s["connectreq"]["max_gap_s"]))
print("LEDs (red green blue):", "; ".join("%.1f s %s %s %s" % (l["at"], l["red"], l["green"], l["blue"]) for l in s["leds"]))
print("gadget reports:", " ".join(s["gadget_reports"]))
for name, ok in s["checks"].items():
    print("check %-45s %s" % (name, "ok" if ok else "FAILED"))
PY
echo "Quenlow exit status: $QUENLOW_STATUS"

STATUS=0
[ "$QUENLOW_STATUS" = 0 ] || STATUS=1
if [ "$CHECK" = 1 ]; then
  [ "$SERVER_STATUS" = 0 ] || STATUS=1
  [ "$MEDIA_STATUS" = 0 ] || STATUS=1
fi
[ $STATUS = 0 ] || { echo "== device log"; tail -60 "$RUN/quenlow.log"; }
exit $STATUS
