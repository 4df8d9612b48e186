#!/usr/bin/env bash
# Installs the Debian packages the build needs that are not installed yet.
#   scripts/install-deps.sh        the native build, its tests and benchmarks
#   scripts/install-deps.sh arm    the 32-bit ARM cross build and qemu
#   scripts/install-deps.sh win    the Windows cross build (mingw-w64) and wine to run its tests
# Several at once (`scripts/install-deps.sh arm win`) share one apt run.
set -euo pipefail

NATIVE=(
  make cmake ninja-build g++ clang libclang-rt-14-dev
  googletest libbenchmark-dev
  libexpat1-dev libssl-dev libjsoncpp-dev pkg-config libnl-3-dev libnl-genl-3-dev
  python3 iproute2 tcpdump nftables
  ffmpeg libavcodec-dev libavutil-dev libavformat-dev
)
ARM=(
  crossbuild-essential-armhf qemu-user
  libc6:armhf libstdc++6:armhf
  libexpat1-dev:armhf libssl-dev:armhf libjsoncpp-dev:armhf libbenchmark-dev:armhf
  libnl-3-dev:armhf libnl-genl-3-dev:armhf
)
WIN=(
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  wine wine64 fonts-wine xvfb xauth x11-utils imagemagick
)

[ $# -eq 0 ] && set -- native
wanted=()
need_arch=0
for set in "$@"; do
  case "$set" in
    native) wanted+=("${NATIVE[@]}") ;;
    arm)
      wanted+=("${ARM[@]}")
      dpkg --print-foreign-architectures | grep -qx armhf || need_arch=1
      ;;
    win) wanted+=("${WIN[@]}") ;;
    *) echo "usage: $0 [native|arm|win]..." >&2; exit 2 ;;
  esac
done

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ "$need_arch" = 0 ] && [ ${#missing[@]} -eq 0 ] && exit 0

run() {
  if [ "$(id -u)" = 0 ]; then "$@"; else echo "run as root: $*" >&2; exit 1; fi
}
[ "$need_arch" = 1 ] && run dpkg --add-architecture armhf
echo "installing: ${missing[*]}"
run apt-get update -q
run env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
