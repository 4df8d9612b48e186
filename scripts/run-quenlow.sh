#!/usr/bin/env bash
# The capture server on this PC: `Quenlow` (this PC's build, on its stand-ins) in a network
# namespace of its own as the device, and the server (tools/quenlow_server.py --session: the
# control exchange of tools/quenlow_control.py and the video and audio receivers) in another,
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
#   QUENLOW_MEDIA   replay (default: recorded 1080p H.265 and AAC, made here by ffmpeg once) or
#                   encode (live libx265 on its thread pool, and the AAC encoder)
#   CHECK=1         exit 1 unless every check held (the CI test)
#   QUENLOW=path    the program (build/plain/capture-server/Quenlow)
#
# Needs root. Exit status: 0 when the program ended with 0 within 2 s of SIGTERM (and, with
# CHECK=1, every check held); 1 otherwise; 77 without root under CHECK=1 outside CI (a skip).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

RUN_SECONDS=${RUN_SECONDS:-10}
QUENLOW_MEDIA=${QUENLOW_MEDIA:-replay}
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
if [ "$QUENLOW_MEDIA" != replay ] && [ "$QUENLOW_MEDIA" != encode ]; then
  echo "QUENLOW_MEDIA \"$QUENLOW_MEDIA\" is neither replay nor encode" >&2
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

# The media stand-in: a 4K30 HDMI source, which "streamingcmd$1" scales to 1080p; a record of
# each video unit and of each SDK call. Recorded media are kept in PM_TEST_FIXTURES (the build
# tree's, under CTest) or made for this run alone.
MEDIA_ENV=("PM_RKMEDIA_SOURCE=3840x2160@30" "PM_RKMEDIA_BACKEND=$QUENLOW_MEDIA"
  "PM_RKMEDIA_UNIT_LOG=$RUN/units.log" "PM_RKMEDIA_CALL_LOG=$RUN/calls.log")
# |name| made by ffmpeg with |arguments|, once per set of arguments; prints its path.
fixture() {
  local name=$1 arguments=$2 dir=${PM_TEST_FIXTURES:-$RUN} path
  mkdir -p "$dir" || return 1
  path=$dir/quenlow-run-$(printf '%s' "$arguments" | md5sum | cut -c1-12)-$name
  if [ ! -s "$path" ]; then
    # Parallel runs each write their own file and rename it into place.
    # shellcheck disable=SC2086 # the arguments are words of ours
    if ! ffmpeg -nostdin -v error -y $arguments "$path.part$$"; then
      rm -f "$path.part$$"
      return 1
    fi
    mv -f "$path.part$$" "$path" || return 1
  fi
  printf '%s' "$path"
}
if [ "$QUENLOW_MEDIA" = replay ]; then
  # The encoder's settings for the scaled pipeline: GOP 30 at 30 frames/s, 9 Mbit/s (bitrate.txt's
  # default), VPS, SPS and PPS before every key frame.
  if ! VIDEO=$(fixture 1080p.hevc "-f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v 60 \
-pix_fmt yuv420p -c:v libx265 -preset ultrafast -tune zerolatency -profile:v main \
-x265-params keyint=30:min-keyint=30:scenecut=0:bframes=0:repeat-headers=1:log-level=error \
-b:v 9000000 -maxrate 9000000 -bufsize 9000000 -f hevc") ||
    ! AUDIO=$(fixture sine.aac "-f lavfi -i sine=frequency=1000:sample_rate=48000 -ac 2 \
-frames:a 100 -c:a aac -b:a 128k -f adts"); then
    echo "run-quenlow: ffmpeg cannot make the recorded media" >&2
    exit 1
  fi
  MEDIA_ENV+=("PM_RKMEDIA_REPLAY=1920x1080=$VIDEO" "PM_RKMEDIA_AAC_REPLAY=$AUDIO")
else
  MEDIA_ENV+=("PM_RKMEDIA_X265_POOL=1")
fi
# A sanitizer build's leak check at exit skips the leaks inside libx265 (tests/lsan.supp), and
# only for the program.
LSAN="suppressions=$PWD/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# The server, then the device.
ip netns exec "$SRV_NS" python3 -u tools/quenlow_server.py --session --host "$SRV_IP" \
  --video-port 50678 --audio-port 50778 --unit-log "$RUN/units.log" --device-ip "$DEV_IP" \
  --device-mac "$DEV_MAC" --server-ip "$SRV_IP" --server-mac "${SRV_MAC^^}" --root "$ROOT" \
  --button "$ROOT/dev/input/event1" --out "$RUN" --seconds "$RUN_SECONDS" \
  > "$RUN/server.log" 2>&1 &
SERVER_PID=$!
ip netns exec "$DEV_NS" env PM_ROOT="$ROOT" PM_QUENLOW_HELPERS="$RUN/helpers" \
  PM_QUENLOW_TEST_SUBNETS="$NET.0/24,255.255.255.255/32" "${MEDIA_ENV[@]}" \
  LSAN_OPTIONS="$LSAN" "$QUENLOW" > "$RUN/quenlow.log" 2>&1 &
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

# The media: hevc Main 1920x1080 decoding cleanly and aac LC 48 kHz stereo, as ffprobe sees the
# received files; the units and the encoder's rate calls against the stand-in's records.
MEDIA_STATUS=0
media_checks() {
  local video=$RUN/video.hevc audio=$RUN/audio.aac ok=0
  echo "== media ($QUENLOW_MEDIA)"
  if [ ! -s "$video" ] || [ ! -s "$audio" ]; then
    echo "media: no video or audio received"
    ok=1
  fi
  echo "video: $(ffprobe -v error -select_streams v:0 -count_frames -show_entries \
    stream=codec_name,profile,width,height,nb_read_frames -of csv=p=0 "$video" 2>&1 |
    tee "$RUN/video.probe") ($(stat -c %s "$video" 2> /dev/null) bytes)"
  grep -q "^hevc,Main,1920,1080," "$RUN/video.probe" || { echo "check video: FAILED"; ok=1; }
  [ -z "$(ffmpeg -nostdin -v error -i "$video" -f null - 2>&1)" ] ||
    { echo "check video decode: FAILED"; ok=1; }
  echo "audio: $(ffprobe -v error -select_streams a:0 -count_frames -show_entries \
    stream=codec_name,profile,sample_rate,channels,nb_read_frames -of csv=p=0 "$audio" 2>&1 |
    tee "$RUN/audio.probe") ($(stat -c %s "$audio" 2> /dev/null) bytes)"
  grep -q "^aac,LC,48000,2," "$RUN/audio.probe" || { echo "check audio: FAILED"; ok=1; }
  [ -z "$(ffmpeg -nostdin -v error -i "$audio" -f null - 2>&1)" ] ||
    { echo "check audio decode: FAILED"; ok=1; }
  python3 tools/quenlow_server.py --judge "$RUN" || ok=1
  return $ok
}
media_checks > "$RUN/media.txt" 2>&1 || MEDIA_STATUS=1

echo "== server"
cat "$RUN/server.log"
echo "== device (last lines)"
grep -E "UpdateServerIP|recv mac|recv ip|STREAMMING_CMD|STOPSTREAM|sMute|keycode|device offline|aborting|main out" \
  "$RUN/quenlow.log" | tail -25
echo "== helpers run"
cat "$RUN/helpers.log" 2> /dev/null
cat "$RUN/media.txt"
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
grep "^check" "$RUN/media.txt"
printf 'check %-45s %s\n' "exit 0 within $STOP_SECONDS s of SIGTERM" \
  "$([ "$QUENLOW_STATUS" = 0 ] && echo ok || echo "FAILED ($QUENLOW_STATUS)")"

STATUS=0
[ "$QUENLOW_STATUS" = 0 ] || STATUS=1
if [ "$CHECK" = 1 ]; then
  [ "$SERVER_STATUS" = 0 ] || STATUS=1
  [ "$MEDIA_STATUS" = 0 ] || STATUS=1
fi
[ $STATUS = 0 ] || { echo "== device log"; tail -60 "$RUN/quenlow.log"; }
exit $STATUS
