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
  printf 'lt7911d_fw_bin = lt.bin\nmcu_fw_bin = mcu.bin\nrv1126_boot_img = boot.img\nrv1126_root_img = rootfs.img\n' >setting.cfg
  # The LT7911D image: 1000 bytes (63 pages), its first byte never 0xFF (the hold looks for the
  # first page written).
  python3 -c 'import os,sys; b=bytearray(os.urandom(1000)); b[0]=0x5A; sys.stdout.buffer.write(b)' >lt.bin
  head -c 300 /dev/urandom >mcu.bin
  head -c 100000 /dev/urandom >boot.img
  head -c 200000 /dev/urandom >rootfs.img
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
python3 - <<'PY'
import hashlib, sys

def read(name):
    with open(name, 'rb') as f:
        return f.read()

def sha(b):
    return hashlib.sha256(b).hexdigest()

def padded(image, chunk=65536, sector=512):
    # The drive stores whole 64 KiB chunks but the last, which is whole sectors.
    whole = len(image) // chunk * chunk
    rest = len(image) - whole
    return image + bytes((-rest) % sector if rest else 0)

ok = True
def check(name, got, want):
    global ok
    same = sha(got) == sha(want)
    print(('ok ' if same else 'FAIL ') + name)
    ok = ok and same

lt = read('lt.bin')
initial = read('initial-lt7911d.bin')
final = read('final-lt7911d.bin')
key = slice(0x6000, 0x6000 + 286)
check('lt7911d flash', final,
      lt + b'\xff' * (0x6000 - len(lt)) + initial[key] + b'\xff' * (0x10000 - 0x6000 - 286))
check('lt7911d key kept', final[key], initial[key])
check('mcu flash', read('final-mcu.bin'), read('mcu.bin'))
check('boot image', read('final-boot.img'), padded(read('boot.img')))
check('rootfs image', read('final-rootfs.img'), padded(read('rootfs.img')))
check('lba0 log', read('final-lba0.txt'), b'fw_update_start\nfw_update_start\nfw_update_comp\n')
check('0x12 count', read('final-finish.txt'), b'1\n')
sys.exit(0 if ok else 1)
PY
