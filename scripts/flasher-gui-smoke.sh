#!/usr/bin/env bash
# GUI tests of the Windows flasher under wine: scripts/flasher-gui-smoke.sh TREE
# [update|search-close].
# Starts Xvfb on a free display and wine's virtual desktop, runs the simulator flavour of the
# program in a temporary directory with a setting.cfg, lets the driver program (same desktop)
# check the dialog, writes a screenshot to TREE/screens/ and closes the dialog. With `update` the
# driver runs a whole update on the simulated transmitter, its LT7911D and its drive instead
# (LT7911D, microcontroller, boot and root-file-system images); screenshots at ready, during the
# LT7911D write and the root file system's verify (the simulator holds there while its hold file
# exists) and at the final message box; after the program ends python3 compares the simulator's
# final state with the images. With `search-close` the driver presses Connect with no LT7911D
# image named (the drive search runs, and the simulated drive never appears) and closes the
# window while the search runs; the program must end. Wine's prefix is the one
# scripts/win-ctest.sh prepared (WINEPREFIX), or TREE/wineprefix.
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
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
  python3 "$scripts/flasher-sim-images.py" make .
elif [ "$mode" = search-close ]; then
  printf 'rv1126_boot_img = boot.img\nmcu_fw_bin = mcu.bin\n' >setting.cfg
  for f in boot.img mcu.bin; do echo image >"$f"; done
  touch drive-never-appears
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
shoot() {
  # Let the dialog paint what it was just told.
  sleep 0.3
  import -display ":$display" -window root "$tree/screens/$1"
  echo "screenshot: $tree/screens/$1"
}
if [ "$mode" = update ]; then
  touch hold-lt-write hold-rootfs-verify
  wine explorer "/desktop=$desktop" FlasherDriver.exe update.txt update </dev/null >/dev/null 2>&1 &
  helpers+=($!)
  shots=""
  for _ in $(seq 900); do
    if [ ! -e shot-ready.done ] && grep -qx 'shot ready' update.txt 2>/dev/null; then
      shoot flasher-ready.png
      touch shot-ready.done
    fi
    for point in lt-write rootfs-verify; do
      if [ -e "held-$point" ] && [ -e "hold-$point" ]; then
        shoot "flasher-$point.png"
        rm -f "hold-$point"
        shots="$shots $point"
      fi
    done
    tail -n 1 update.txt 2>/dev/null | grep -qxE 'PASS|FAILED' && break
    sleep 0.1
  done
  cat update.txt 2>/dev/null || echo "driver wrote nothing"
  rm -f hold-lt-write hold-rootfs-verify
  [ "$shots" = " lt-write rootfs-verify" ] || echo "held at:$shots"
  grep -q '^status LT7911D Write: ' update.txt || echo "no LT7911D write seen"
  grep -q '^status Verify(rootfs.img): ' update.txt || echo "no root file system verify seen"
  shoot flasher-update.png
elif [ "$mode" = search-close ]; then
  drive "$mode"
else
  drive "$mode"
  shoot flasher-main.png
fi
if [ "$mode" = search-close ]; then
  echo PASS >close.txt  # the driver closed the window itself
else
  drive close
fi
# The program ends when its dialog closes. On a machine whose wine prefix is new the end has taken
# more than 20 s (seen in CI only): the bound is generous, and the time taken is printed.
closed_at=$SECONDS
for _ in $(seq 900); do
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$program_pid" 2>/dev/null; then
  echo "program still running $((SECONDS - closed_at)) s after close"
  ps -eo pid,etimes,args | grep -i -E "wine|\.exe" | grep -v grep || true
  exit 1
fi
echo "program ended $((SECONDS - closed_at)) s after close"
program_pid=
tail -n 1 "$mode.txt" | grep -qx PASS && tail -n 1 close.txt | grep -qx PASS
[ "$mode" = update ] || exit 0
[ "$shots" = " lt-write rootfs-verify" ] || exit 1
# The simulator's final state against the images, judged by python3 alone.
python3 "$scripts/flasher-sim-images.py" check .
