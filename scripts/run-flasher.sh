#!/usr/bin/env bash
# The update tool's Windows program over the simulated transmitter, in a wine window on this
# display: `make run-flasher` builds KestruneFlasherSim.exe in the Windows tree and calls this
# script (scripts/run-flasher.sh TREE, default build/win).
#
# The run's folder build/run-flasher/ gets a setting.cfg naming four generated images (the
# LT7911D's, the microcontroller's, boot and root file system). The program shows its dialog in
# wine's virtual desktop (a window of its own, with the dialog's caption) over a transmitter in
# its normal mode with firmware 0x01000021: Connect, then Fw Update runs the whole update
# (LT7911D through the library, the switch to update mode, the update drive); the simulated
# waits are cut short. When the dialog is closed, the simulator's final state is compared with
# the images (meaningful after one whole update) and the program's files stay in the folder.
#
# Needs an X display (DISPLAY). Exit status: the comparison's (0 when the transmitter holds the
# images), 1 without a display or when the program is missing.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
tree=${1:-build/win}
program=$tree/update-tool/KestruneFlasherSim.exe
if [ -z "${DISPLAY:-}" ]; then
  echo "run-flasher needs an X display: DISPLAY is not set"
  exit 1
fi
if [ ! -f "$program" ]; then
  echo "no $program: make run-flasher builds it"
  exit 1
fi
WINEPREFIX="$(cd "$tree" && pwd)/wineprefix"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "preparing the wine prefix $WINEPREFIX (once)"
  wineboot -i >/dev/null 2>&1
fi

run=build/run-flasher
rm -rf "$run"
mkdir -p "$run"
python3 scripts/flasher-sim-images.py make "$run" || exit 1
cp "$program" "$run/"
echo "Kestrune Flasher over the simulated transmitter, in $run: press Connect, then Fw Update;"
echo "close the dialog to end."
(cd "$run" && wine explorer /desktop=KestruneFlasher,640x400 KestruneFlasherSim.exe \
  </dev/null >/dev/null 2>&1)
echo "the simulated transmitter after the run (files in $run):"
python3 scripts/flasher-sim-images.py check "$run"
