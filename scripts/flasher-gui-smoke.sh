#!/usr/bin/env bash
# GUI tests of the Windows flasher under wine: scripts/flasher-gui-smoke.sh TREE [update].
# Starts Xvfb on a free display and wine's virtual desktop, runs the simulator flavour of the
# program in a temporary directory with a setting.cfg, lets the driver program (same desktop)
# check the dialog, writes a screenshot to TREE/screens/ and closes the dialog. With `update` the
# driver runs a whole update on the simulated transmitter and drive instead (microcontroller,
# boot and root-file-system images) and the screenshot shows its final message box. Wine's prefix is
# the one scripts/win-ctest.sh prepared (WINEPREFIX), or TREE/wineprefix.
set -euo pipefail
tree=$(cd "$1" && pwd)
mode=${2:-check}
export WINEPREFIX=${WINEPREFIX:-$tree/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
program=$tree/update-tool/KestruneFlasherSim.exe
driver=$tree/tests/update-tool/app/FlasherDriver.exe
mkdir -p "$tree/screens"

work=$(mktemp -d)
xvfb_pid=
program_pid=
helpers=()
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  for p in "${helpers[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A free display: no lock file and no socket.
display=
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
    display=$n
    break
  fi
done
[ -n "$display" ] || { echo "no free X display"; exit 1; }
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -S "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done
[ -S "/tmp/.X11-unix/X$display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$display"

desktop="flasher$display,800x600"
cd "$work"
if [ "$mode" = update ]; then
  printf 'mcu_fw_bin = mcu.bin\nrv1126_boot_img = boot.img\nrv1126_root_img = rootfs.img\n' >setting.cfg
  head -c 300 /dev/urandom >mcu.bin
  head -c 100000 /dev/urandom >boot.img
  head -c 200000 /dev/urandom >rootfs.img
else
  printf 'lt7911d_fw_bin = lt.bin\nrv1126_boot_img = boot.img\nmcu_fw_bin = mcu.bin\n' >setting.cfg
  for f in lt.bin boot.img mcu.bin; do echo image >"$f"; done
fi
cp "$program" "$driver" .
wine explorer "/desktop=$desktop" KestruneFlasherSim.exe </dev/null >/dev/null 2>&1 &
program_pid=$!

# `wine explorer /desktop=...` returns only when the desktop ends: the driver runs beside it and
# the script waits (bounded) for the last line of its result file.
drive() {
  wine explorer "/desktop=$desktop" FlasherDriver.exe "$1.txt" "$1" </dev/null >/dev/null 2>&1 &
  helpers+=($!)
  for _ in $(seq 1200); do
    tail -n 1 "$1.txt" 2>/dev/null | grep -qxE 'PASS|FAILED' && break
    sleep 0.1
  done
  cat "$1.txt" 2>/dev/null || echo "driver wrote nothing"
}
drive "$mode"
shot="$tree/screens/flasher-main.png"
[ "$mode" = update ] && shot="$tree/screens/flasher-update.png"
import -display ":$display" -window root "$shot"
echo "screenshot: $shot"
drive close
# The program ends when its dialog closes.
for _ in $(seq 200); do
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$program_pid" 2>/dev/null; then
  echo "program still running after close"
  exit 1
fi
program_pid=
tail -n 1 "$mode.txt" | grep -qx PASS && tail -n 1 close.txt | grep -qx PASS
