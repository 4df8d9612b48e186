#!/usr/bin/env bash
# The transmitter and a receiver on this PC: `Brannock` in the network namespace pm-tx, on a
# device tree of its own, finds the receiver program in pm-rx over a veth pair, logs in, and
# mirrors when its button is pressed. `make run` builds the programs and calls this script.
#
#   pm-tx: wlan0 (02:00:00:3c:4d:5e, 10.66.0.2/24)  <-- veth -->  pm-rx: eth0 (10.66.0.1/24)
#
# Needs root (network namespaces). Each program's full log is kept in build/run/*.log; the
# terminal shows the lines that tell the story, prefixed [tx], [rx], [hid] and [led].
#
# Options (environment):
#   RUN_SECONDS=n   end by itself after n seconds, then check that the run went right (the smoke
#                   test: status 1 when it did not)
#   AUTOPRESS=n     press the button n times: once the login is reported and the LED shows
#                   it, then, stopping and starting in turn, each time the last press took effect
#                   (a start once frames arrive, a stop once the mirroring has stopped)
#   PAIRED_IP=1     start with the receiver's address already stored (the direct login road);
#                   without, the transmitter finds the receiver by its name and stores it
#   RX_NAME=name    the receiver's name, and the one the transmitter is paired with (RX-PC-01)
#   RUN_SOURCE=WxH@FPS  the HDMI picture the bridge reports and the media SDK stand-in makes
#                   (1920x1080@60)
#   RUN_TREE=dir    the build tree whose programs run (build/plain)
#
# Exit status: 0 when both programs ended with 0 (and, with RUN_SECONDS, the smoke checks hold);
# 1 otherwise. `Brannock` ending with 3 ("reboot requested") is started again, as the device
# would boot.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

RUN_SECONDS=${RUN_SECONDS:-}
AUTOPRESS=${AUTOPRESS:-0}
PAIRED_IP=${PAIRED_IP:-0}
RX_NAME=${RX_NAME:-RX-PC-01}
RUN_SOURCE=${RUN_SOURCE:-1920x1080@60}
RUN_TREE=${RUN_TREE:-build/plain}

# The namespaces, the device tree and the names of the run's files: always build/run and pm-tx,
# pm-rx here.
RUN_DIR=build/run
RUN_ID=
. scripts/run-lib.sh
# How long each program may take to end after SIGTERM.
STOP_WAIT_SECONDS=10

say() { echo "$*"; }
loud() { echo "run.sh: $*" >&2; }

if [ "$(id -u)" != 0 ]; then
  echo "sudo make run"
  exit 1
fi
pm_run_names || exit 1
if [ -n "$RUN_SECONDS" ] && ! [[ $RUN_SECONDS =~ ^[1-9][0-9]*$ ]]; then
  loud "RUN_SECONDS \"$RUN_SECONDS\" is not a number of seconds"
  exit 1
fi
if ! [[ $AUTOPRESS =~ ^[0-9]+$ ]]; then
  loud "AUTOPRESS \"$AUTOPRESS\" is not a number of presses"
  exit 1
fi

BRANNOCK=$RUN_TREE/linux/RV1126/app/Brannock
RECEIVER=$RUN_TREE/tools/receiver/receiver
for program in "$BRANNOCK" "$RECEIVER"; do
  if [ ! -x "$program" ]; then
    loud "$program is not built (make run builds it; RUN_TREE=$RUN_TREE)"
    exit 1
  fi
done
for tool in ip unshare setsid python3 ffprobe; do
  if ! command -v "$tool" > /dev/null; then
    loud "$tool is missing (make deps installs it)"
    exit 1
  fi
done

# The wall clock in microseconds, without starting a program (python3 takes up to a second to
# start on a busy machine).
now_us() {
  local t=${EPOCHREALTIME//[.,]/}
  echo $((10#$t))
}
# The receiver's render log counts CLOCK_MONOTONIC microseconds: the offset from the wall clock,
# measured once.
read -r mono_base real_base < <(python3 -c 'import time; print(int(time.monotonic() * 1e6), int(time.time() * 1e6))')
monotonic_of() { echo $(($1 - real_base + mono_base)); }

# Story filters: each follows a log from its start and prints the lines that tell the story,
# until the anchor process ends (at the end of the run, or with this script at the latest).
follow() {
  tail --pid="$story_anchor" -s 0.2 -n +1 -F "$1" 2> /dev/null
}
# mawk (Debian's awk) waits for a full block of input unless told otherwise.
AWK=(awk)
if awk -W version 2>&1 | grep -q mawk; then
  AWK=(awk -W interactive)
fi

# What both story filters share; each is run with -v side=tx or rx. An error line shown is also
# written to story-errors.log (the smoke test wants none).
#
# A feature's stop closes its channels on both sides while their readers and writers are still
# at work: each side stops its own feature, the receiver first (it tells the transmitter, then
# closes its end), and the programs log each failed read or write of those channels, and a few
# teardown steps, at the error level, on every stop (as they are defined to). They are the normal end of the feature, not
# errors: from the start of a stop (the transmitter's status 4, or "execStopFeature enter",
# logged before the channels close) until a feature starts again, the lines that
# stop_line names are not shown. At the end of the run (the file "stopping", made before the
# transmitter is told to end) the same holds, and for the session's command and data channels
# that the transmitter's end closes too: their services' exits, and a message the receiver was
# sending on them just then. Every other error line is shown; the log files keep everything.
STORY_COMMON='
  # One write per line: the two filters share the terminal.
  function show(text) { printf "%s", "[" side "] " text "\n"; fflush() }
  function error(text) {
    show(text)
    printf "%s", "[" side "] " text "\n" >> errors
    close(errors)
  }
  # The message of a log line, without its time, thread and place.
  function message(line) { sub(/^.*[A-Za-z0-9_]+\.[a-z]+:[0-9]+ [A-Z]+: /, "", line); return line }
  function run_ending() {
    if (!ending && (getline unused < stopfile) >= 0)
      ending = 1
    close(stopfile)
    return ending
  }
  # The failures a stop brings: the sockets and streams of the closed channels, the HID reader,
  # the pace-control reader and writer, the gate'"'"'s writes, the media receivers, the refusal
  # of the "StopFeature" that comes back after the receiver stopped its own feature (the
  # conference service answers it so), and the HDMI audio reader'"'"'s destruction.
  function stop_line(m) {
    return m ~ /PMLanStream::Sync(Read|Write)\(.*\): Socket (write - write )?error/ ||
      m ~ /PMSocket::Recv\(.*\): Error = / ||
      m ~ /HID( UART| IR)? channel received error! Error code:/ ||
      m ~ /^ (Read|Send) pacecontrol msg error:/ || m ~ /^error - read pacecontrol\. ret:/ ||
      m ~ /^send (audio|video) frame error$/ || m ~ /Streaming Gate exiting$/ ||
      m ~ /(VIDEO|AUDIO|Audio) receiver - receive data failed/ ||
      m == "CMD_StopFeature failed - feature not found!!!" ||
      m == "AudioReaderRV1126HDMI  set g_RV1126AudioReader = NULL"
  }
  function normal_end(line, m) {
    if (line !~ / ERROR: /)
      return 0
    if (stopping && stop_line(m))
      return 1
    return run_ending() && (stop_line(m) || m == "Command service error, PBC quit!!!" ||
      m == "Data service error and exiting!!!" ||
      m ~ /^(void|int) PMLanMSGTransporter::exec(Sync)?Send(All)?Packet(All)?\(.*\): +Send lan msg error$/)
  }
  { sub(/\r$/, "") }
  /execStopFeature enter/ { stopping = 1 }
  / ERROR: / || /FATAL/ || /Sanitizer/ {
    m = message($0)
    if (!normal_end($0, m) && !expected(m)) error(m)
    next
  }
'
STORY_VARS=(-v "errors=$RUN_DIR/story-errors.log" -v "stopfile=$RUN_DIR/stopping")

# The filters and the LED watcher outlive a Ctrl-C, which reaches this script's whole process
# group: they have the end of the story to tell.
tx_story() {
  trap '' INT
  follow "$RUN_DIR/tx.log" | "${AWK[@]}" -v side=tx "${STORY_VARS[@]}" "$STORY_COMMON"'
    # The reader asks for an exclusive grab, which a FIFO cannot give: expected here.
    function expected(m) { return m ~ /grabbed by another process/ }
    /starting brannock/ { show("started") ; next }
    /Hostname:/ { show(message($0)); next }
    /execCheckList Device/ { m = message($0); if (!(m in seen)) { seen[m] = 1; show("found " m) } ; next }
    /ConnectStatusChangedCallback new:0/ { show("logged in to the receiver"); next }
    /ConnectStatusChangedCallback new:1/ { show("not logged in (discovering)"); next }
    /FeatureStatusChangedCallback new:/ {
      s = $0; sub(/.*new:/, "", s); sub(/ .*/, "", s)
      o = $0; sub(/.* old:/, "", o); sub(/ .*/, "", o)
      if (s == 1 || s == 2)
        stopping = 0
      else if (s == 4)
        stopping = 1
      if (s == 2) show("mirroring started")
      else if (s == 5 && o != 0) show("mirroring stopped")
      else if (s != 5) show("feature status " s)
      next
    }
    /Login Fail/ || /Button ?1 is (pressed|released)/ { show(message($0)); next }
    /[Rr]eboot/ { show(message($0)); next }'
}

rx_story() {
  trap '' INT
  follow "$RUN_DIR/rx.log" | "${AWK[@]}" -v side=rx "${STORY_VARS[@]}" "$STORY_COMMON"'
    function expected(m) { return 0 }
    /^rx: desktop feature started/ { stopping = 0 }
    /^rx: / { show(substr($0, 5)); next }
    /^receiver: / { show(message($0)); next }'
}

# The LED colour from the three LED files, each "on" or "off"; a line when it changes.
led_watch() {
  trap '' INT
  local dir=$TX_ROOT/sys/class/rv1108_leds last="" now r g b
  while :; do
    r=$(cat "$dir/redColor" 2> /dev/null) g=$(cat "$dir/greenColor" 2> /dev/null)
    b=$(cat "$dir/blueColor" 2> /dev/null)
    case "${r:-off}/${g:-off}/${b:-off}" in
      off/off/off) now=off ;;
      on/off/off) now=red ;;
      off/on/off) now=green ;;
      off/off/on) now=blue ;;
      on/on/off) now=yellow ;;
      off/on/on) now=cyan ;;
      on/off/on) now=magenta ;;
      on/on/on) now=white ;;
      *) now="red=$r green=$g blue=$b" ;;
    esac
    if [ "$now" != "$last" ]; then
      echo "[led] $now" | tee -a "$RUN_DIR/led.log"
      last=$now
    fi
    sleep 0.1
    # Not past this script, even one killed with SIGKILL.
    [ -e "/proc/$$" ] || return 0
  done
}

# Brannock, started again after a "reboot requested" end (status 3) as the device would boot:
# wlan0 without an address at each start, then the address, as DHCP would give it, once the
# program listens for it; its RTM_NEWADDR starts discovery (or the login to a stored address).
# Writes the running program's pid to tx.pid and its last status to tx.status.
tx_supervisor() {
  trap '' INT
  local status pid
  tx_start_env
  while :; do
    ip -n "$TX_NS" addr flush dev wlan0
    setsid ip netns exec "$TX_NS" unshare --ipc env "${TX_ENV[@]}" \
      "$BRANNOCK" < /dev/null >> "$RUN_DIR/tx.log" 2>&1 &
    pid=$!
    echo "$pid" > "$RUN_DIR/tx.pid"
    if ! wait_address_listener "$pid" && alive "$pid"; then
      echo "[tx] not listening for address events after 60 s; adding the address anyway"
    fi
    ip -n "$TX_NS" addr add "$TX_ADDR" dev wlan0
    wait "$pid"
    status=$?
    echo "$status" > "$RUN_DIR/tx.status"
    if [ "$status" = 3 ] && [ ! -e "$RUN_DIR/stopping" ]; then
      echo "[tx] reboot requested (status 3): starting Brannock again"
      continue
    fi
    return "$status"
  done
}

# A press and a release of the main button (key 1): two 16-byte records in one write, in the
# board's input event layout, native (little-endian) byte order:
#   u32 seconds, u32 microseconds, u16 type (EV_KEY = 1), u16 code (1), s32 value (1, then 0).
# Adds the press's monotonic microseconds to |presses|, and to |press_lines| the number of lines
# the transmitter's log had before it: what the transmitter made of the press ("StartMirror()",
# "StopMirror()" or nothing) is logged after those.
le32() {
  printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) \
    $((($1 >> 16) & 255)) $((($1 >> 24) & 255))
}
press_button() {
  local now sec usec time
  now=$(now_us)
  sec=$((now / 1000000))
  usec=$((now % 1000000))
  time="$(le32 "$sec")$(le32 "$usec")"
  press_lines="$press_lines $(wc -l < "$RUN_DIR/tx.log")"
  # One write, which a FIFO keeps whole: bash's printf writes its line-buffered output up to each
  # byte 0x0a at once, and a time stamp holds one in about one press of twelve; the reader then
  # gets part of a record and drops the press.
  printf "${time}\\x01\\x00\\x01\\x00$(le32 1)${time}\\x01\\x00\\x01\\x00$(le32 0)" |
    dd bs=32 count=1 iflag=fullblock status=none >&8
  presses="$presses $(monotonic_of "$now")"
}

logged_in() { grep -q "ConnectStatusChangedCallback new:0" "$RUN_DIR/tx.log" 2> /dev/null; }
mirroring_started() { grep -q "FeatureStatusChangedCallback new:2" "$RUN_DIR/tx.log" 2> /dev/null; }
# The transmitter's last feature status (5: not mirroring, 2: mirroring), empty before the first.
feature_status() {
  grep -o "FeatureStatusChangedCallback new:[0-9]*" "$RUN_DIR/tx.log" 2> /dev/null | tail -n 1 |
    sed 's/.*new://'
}
rendered_frames() {
  if [ -f "$RX_OUT/render.log" ]; then wc -l < "$RX_OUT/render.log"; else echo 0; fi
}
green_led() { [ "$(cat "$TX_ROOT/sys/class/rv1108_leds/greenColor" 2> /dev/null)" = on ]; }
# AUTOPRESS: true when the next press may come. The first one, and a start after a stop, once
# the mirroring has stopped and the LED is steady green; a stop once 30 frames were rendered
# after the start, and not before 4 s have passed: the transmitter takes no press for 3 s after
# a start.
autopress_ready() {
  if [ $((autopresses % 2)) = 1 ]; then
    [ $((SECONDS - autopress_second)) -ge 4 ] &&
      [ "$(rendered_frames)" -ge $((autopress_frames + 30)) ]
  else
    green_led && [ "$(feature_status)" = 5 ]
  fi
}

# SIGTERM to each of the pids (empty ones skipped), then up to STOP_WAIT_SECONDS for all to
# end; SIGKILL, loudly, to those that did not. Prints the pids that had to be killed.
stop_processes() {
  local pid i left
  for pid in "$@"; do
    [ -n "$pid" ] && kill -TERM "$pid" 2> /dev/null
  done
  for ((i = 0; i < STOP_WAIT_SECONDS * 10; i++)); do
    left=""
    for pid in "$@"; do
      [ -n "$pid" ] && alive "$pid" && left="$left $pid"
    done
    [ -z "$left" ] && return 0
    sleep 0.1
  done
  for pid in $left; do
    kill -KILL "$pid" 2> /dev/null
    echo "$pid"
  done
}

# --- start ------------------------------------------------------------------------------------

remove_leftovers
rm -rf "$RX_ROOT" "$RX_OUT"
rm -f "$RUN_DIR"/*.log "$RUN_DIR/tx.pid" "$RUN_DIR/tx.status" "$RUN_DIR/stopping" \
  "$RUN_DIR/press-figures.txt"
mkdir -p "$RUN_DIR" "$RX_ROOT/tmp" "$RX_OUT"
make_tx_root
mkfifo "$RX_INPUT"
if ! make_network; then
  loud "the network namespaces could not be made"
  remove_leftovers
  exit 1
fi
: > "$RUN_DIR/tx.log"
: > "$RUN_DIR/rx.log"
: > "$RUN_DIR/hid.log"

# Held open for the whole run: the button reader and the receiver never see an end of input,
# and writers may come and go.
exec 7<> "$RX_INPUT"
exec 8<> "$BUTTON_FIFO"

stopping=0
on_signal() { stopping=1; }
trap on_signal INT TERM

# Lives as long as the story filters are to follow the logs; ends with this script.
(trap '' INT && exec tail --pid=$$ -f /dev/null) 7>&- 8>&- &
story_anchor=$!
tx_story 7>&- 8>&- &
stories=$!
rx_story 7>&- 8>&- &
stories="$stories $!"
(trap '' INT && follow "$RUN_DIR/hid.log") 7>&- 8>&- &
stories="$stories $!"
led_watch 7>&- 8>&- &
led_pid=$!

setsid ip netns exec "$RX_NS" env PM_ROOT="$PWD/$RX_ROOT" PM_TEST_SUBNETS="$RUN_SUBNETS" \
  "$RECEIVER" --name "$RX_NAME" --out "$RX_OUT" <&7 >> "$RUN_DIR/rx.log" 2>&1 7>&- 8>&- &
rx_pid=$!
setsid python3 scripts/hid_reader.py --follow "$HID_REPORTS" < /dev/null >> "$RUN_DIR/hid.log" \
  2>&1 7>&- 8>&- &
hid_pid=$!
echo "$hid_pid" > "$RUN_DIR/hid.pid"
tx_start_us=$(now_us)
tx_supervisor 7>&- 8>&- &
tx_sup_pid=$!

deadline=""
if [ -n "$RUN_SECONDS" ]; then
  deadline=$(($(date +%s) + RUN_SECONDS))
fi
past_deadline() { [ -n "$deadline" ] && [ "$(date +%s)" -ge "$deadline" ]; }

login_us=""
autopress=0     # presses left to make
autopresses=0   # presses made
autopress_frames=0
autopress_second=0
ended_early=0
presses=""      # the monotonic microseconds of each press
press_lines=""  # the transmitter's log lines before each press
prompted=0
stdin_open=1
[ -t 0 ] || [ -p /dev/stdin ] || stdin_open=0
while [ "$stopping" = 0 ] && ! past_deadline; do
  # A program that ends unasked fails the run, whatever its status.
  if ! alive "$rx_pid"; then
    loud "the receiver ended by itself"
    ended_early=1
    break
  fi
  if ! alive "$tx_sup_pid"; then
    loud "Brannock ended by itself"
    ended_early=1
    break
  fi
  if [ -z "$login_us" ] && logged_in; then
    login_us=$(now_us)
    say "Login after $(((login_us - tx_start_us) / 1000)) ms from the transmitter's start (as its log showed it, within 0.3 s)."
    say "Logged in to $RX_NAME. Press Enter to press the button (start or stop mirroring), h and Enter to send input from the receiver, Ctrl-C to end."
    prompted=1
    autopress=$AUTOPRESS
  fi
  # The login's report comes before the program takes itself as logged in, and a press in
  # between does nothing: the steady green LED, lit after that, is the sign to press on.
  if [ "$autopress" -gt 0 ] && autopress_ready; then
    autopress=$((autopress - 1))
    autopress_frames=$(rendered_frames)
    autopress_second=$SECONDS
    autopresses=$((autopresses + 1))
    press_button
    say "[run] button pressed"
  fi
  if [ "$stdin_open" = 1 ]; then
    if read -r -t 0.2 line; then
      if [ "$prompted" = 0 ]; then
        say "[run] not logged in yet"
      elif [ "$line" = h ]; then
        echo h >&7
        say "[run] HID script asked of the receiver"
      else
        press_button
        say "[run] button pressed"
      fi
    elif [ $? -le 128 ]; then
      # End of input (not a time-out): the run goes on until Ctrl-C or RUN_SECONDS.
      stdin_open=0
    fi
  else
    sleep 0.2
  fi
done

# --- end --------------------------------------------------------------------------------------

trap '' INT
status=$ended_early
touch "$RUN_DIR/stopping"
say "[run] ending: SIGTERM to Brannock, then to the receiver"
# The transmitter first: it ends its session, and the receiver sees it leave as a receiver
# would, instead of the transmitter logging a receiver that vanished mid-session. Again when the
# supervisor was starting it anew ("reboot requested") just then.
killed=""
tx_pid=""
for _ in 1 2; do
  alive "$tx_sup_pid" || break
  tx_pid=$(cat "$RUN_DIR/tx.pid" 2> /dev/null)
  for pid in $(stop_processes "$tx_pid"); do
    loud "!!! Brannock (pid $pid) did not end within $STOP_WAIT_SECONDS s of SIGTERM: killed with SIGKILL !!!"
    killed="$killed $pid"
  done
  for ((i = 0; i < 20; i++)); do
    alive "$tx_sup_pid" || break
    sleep 0.1
  done
done
for pid in $(stop_processes "$rx_pid"); do
  loud "!!! the receiver (pid $pid) did not end within $STOP_WAIT_SECONDS s of SIGTERM: killed with SIGKILL !!!"
  killed="$killed $pid"
done
wait "$tx_sup_pid" 2> /dev/null
tx_status=$(cat "$RUN_DIR/tx.status" 2> /dev/null || echo unknown)
wait "$rx_pid" 2> /dev/null
rx_status=$?
stop_processes "$hid_pid" "$led_pid" > /dev/null
wait "$hid_pid" "$led_pid" 2> /dev/null
# The story's last lines before the summary.
kill "$story_anchor" 2> /dev/null
wait $stories "$story_anchor" 2> /dev/null

if [ "$tx_status" != 0 ]; then
  loud "Brannock ended with status $tx_status (0 expected)"
  status=1
fi
if [ "$rx_status" != 0 ]; then
  loud "the receiver ended with status $rx_status (0 expected)"
  status=1
fi
[ -z "$killed" ] || status=1

say "== received video ($RX_OUT/received.h264)"
frames=0
if [ -s "$RX_OUT/received.h264" ]; then
  probe=$(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=nb_read_frames,width,height,profile -of default=noprint_wrappers=1 \
    "$RX_OUT/received.h264" 2>&1)
  frames=$(sed -n 's/^nb_read_frames=//p' <<< "$probe")
  frames=${frames:-0}
  say "frames $frames, size $(sed -n 's/^width=//p' <<< "$probe")x$(sed -n 's/^height=//p' <<< "$probe"), profile $(sed -n 's/^profile=//p' <<< "$probe")"
else
  say "no video received"
fi
# Each press that started the mirroring (the transmitter logged "StartMirror()" after it, before
# the next press) and brought frames: the first frame rendered after it, before the next press.
# A stop press is left out: frames still under way when it came are not its.
starts=""
if [ -n "$presses" ]; then
  starts=$(awk -v lines="$press_lines" '
    BEGIN { n = split(lines, l, " ") }
    { sub(/\r$/, "") }
    / INFO: (Start|Stop)Mirror\(\)$/ {
      for (i = 1; i <= n; i++)
        if (!(i in what) && FNR > l[i] && (i == n || FNR <= l[i + 1])) {
          what[i] = ($0 ~ /StartMirror/) ? "start" : "stop"
          break
        }
    }
    END { for (i = 1; i <= n; i++) printf "%s ", (i in what) ? what[i] : "none" }' \
    "$RUN_DIR/tx.log")
fi
if [ -n "$presses" ] && [ -s "$RX_OUT/render.log" ]; then
  awk -v presses="$presses" -v starts="$starts" '
    BEGIN { n = split(presses, p, " "); split(starts, s, " "); p[n + 1] = -1 }
    { for (i = 1; i <= n; i++)
        if (s[i] == "start" && !(i in first) && $3 > p[i] && (p[i + 1] < 0 || $3 < p[i + 1]))
          first[i] = $3 }
    END { for (i = 1; i <= n; i++) if (i in first)
      printf "Press to first rendered frame: %d ms (of which 1000 ms is the transmitter'"'"'s fixed pump pause before the channels are made).\n", (first[i] - p[i]) / 1000 }' \
    "$RX_OUT/render.log" | tee "$RUN_DIR/press-figures.txt"
fi
if [ -s "$RUN_DIR/tx-rkmedia.log" ]; then
  say "Media SDK stand-in at the transmitter's exit: $(tail -n 1 "$RUN_DIR/tx-rkmedia.log" | sed 's/^rkmedia-standin: //')"
fi

remove_leftovers
exec 7>&- 8>&-

if [ -n "$RUN_SECONDS" ]; then
  smoke_fail() { loud "smoke: $*"; status=1; }
  logged_in || smoke_fail "the transmitter never logged in"
  mirroring_started || smoke_fail "mirroring never started"
  [ "${frames:-0}" -gt 0 ] 2> /dev/null || smoke_fail "ffprobe counts no frame in $RX_OUT/received.h264"
  if [ -s "$RUN_DIR/tx-rkmedia.log" ] && ! tail -n 1 "$RUN_DIR/tx-rkmedia.log" | grep -q "channels 0 buffers 0"; then
    smoke_fail "the media SDK stand-in was left with channels or buffers"
  fi
  for ns in "$TX_NS" "$RX_NS"; do
    ! pm_netns_exists "$ns" || smoke_fail "namespace $ns is left"
  done
  for fifo in "$BUTTON_FIFO" "$HID_NODE" "$RX_INPUT"; do
    [ ! -e "$fifo" ] || smoke_fail "$fifo is left"
  done
  for pid in "$tx_pid" "$rx_pid" "$hid_pid" "$led_pid" $stories; do
    ! alive "$pid" || smoke_fail "process $pid is left"
  done
  # Only a press that started the mirroring has a figure, and it includes the pump pause.
  if [ -s "$RUN_DIR/press-figures.txt" ]; then
    while read -r _ _ _ _ _ ms _; do
      [ "$ms" -ge 1000 ] 2> /dev/null ||
        smoke_fail "a press-to-frame figure of $ms ms is below the transmitter's 1000 ms pump pause: it is no start's"
    done < "$RUN_DIR/press-figures.txt"
  fi
  # A run that went right, its stops included, tells its story without an error line.
  if [ -s "$RUN_DIR/story-errors.log" ]; then
    smoke_fail "the story showed error lines:"
    sed 's/^/  /' "$RUN_DIR/story-errors.log" >&2
  fi
  if [ "$status" = 0 ]; then
    say "smoke: passed"
  fi
fi
say "Logs in $RUN_DIR/*.log, media in $RX_OUT/."
exit "$status"
