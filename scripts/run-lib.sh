# shellcheck shell=bash
# shellcheck disable=SC2034  # the names set here are for the caller
# The set-up shared by everything that runs the transmitter and a receiver together on this PC
# (scripts/run.sh, the end-to-end test, the benchmark): two network namespaces joined by a veth
# pair and the transmitter's device tree, with names unique per run so that parallel runs never
# meet.
#
#   pm-tx$RUN_ID: wlan0 (02:00:00:3c:4d:5e, 10.66.0.2/24)  <-- veth -->  pm-rx$RUN_ID: eth0 (10.66.0.1/24)
#
# Only sourced: defines functions and nothing else. Paths relative to the repo root, which is the
# working directory of every caller. Inputs, set before pm_run_names (the defaults in brackets):
#   RUN_DIR     the run's folder, absolute or relative to the repo root (build/run)
#   RUN_ID      the suffix of the namespaces' names ("": pm-tx and pm-rx)
#   RUN_SOURCE  WxH@FPS, the HDMI picture (1920x1080@60)
#   RX_NAME     the receiver's name, the one the transmitter is paired with (RX-PC-01)
#   PAIRED_IP   1: the receiver's address is stored from the start (0)
# From C++:  bash -c '. scripts/run-lib.sh && pm_run_names && make_network'
# with the inputs in the environment.

# Sets the run's names from the inputs. Returns 1, with a message on stderr, on a bad RUN_SOURCE.
pm_run_names() {
  RUN_DIR=${RUN_DIR:-build/run}
  RUN_ID=${RUN_ID:-}
  RUN_SOURCE=${RUN_SOURCE:-1920x1080@60}
  RX_NAME=${RX_NAME:-RX-PC-01}
  PAIRED_IP=${PAIRED_IP:-0}
  if ! [[ $RUN_SOURCE =~ ^([0-9]+)x([0-9]+)@([0-9]+)$ ]]; then
    echo "RUN_SOURCE \"$RUN_SOURCE\" is not WxH@FPS (e.g. 1280x720@30)" >&2
    return 1
  fi
  SRC_W=${BASH_REMATCH[1]}
  SRC_H=${BASH_REMATCH[2]}
  SRC_FPS=${BASH_REMATCH[3]}
  TX_NS=pm-tx$RUN_ID
  RX_NS=pm-rx$RUN_ID
  TX_MAC=02:00:00:3c:4d:5e
  TX_ADDR=10.66.0.2/24
  RX_ADDR=10.66.0.1/24
  RX_IP=${RX_ADDR%/*}
  # What the programs may reach besides the loopback (PM_TEST_SUBNETS): the link's subnet.
  RUN_SUBNETS=10.66.0.0/24
  TX_ROOT=$RUN_DIR/tx-root
  RX_ROOT=$RUN_DIR/rx-root
  RX_OUT=$RUN_DIR/rx
  BUTTON_FIFO=$TX_ROOT/dev/input/event1
  # The USB HID gadget's node; the transmitter's stand-in of this PC writes each report as a
  # line of hex to HID_REPORTS beside it (scripts/hid_reader.py reads them).
  HID_NODE=$TX_ROOT/dev/hidg0
  HID_REPORTS=$HID_NODE.reports
  RX_INPUT=$RUN_DIR/rx-input
}

# |path| made absolute against the working directory (programs started in a namespace get it
# through the environment, whatever their own working directory).
pm_absolute() {
  case $1 in
    /*) echo "$1" ;;
    *) echo "$PWD/$1" ;;
  esac
}

# True while process |pid| runs (a zombie does not).
alive() {
  local state
  state=$(awk '/^State:/ { print $2 }' "/proc/$1/status" 2> /dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# True when the network namespace |name| exists (the exact name: pm-tx is not pm-tx7).
pm_netns_exists() {
  ip netns list 2> /dev/null | awk '{ print $1 }' | grep -qxF -- "$1"
}

# Removes what a run leaves: processes in the namespaces, the namespaces (their links go with
# them), the FIFOs and the gadget's node. Also what a run killed with SIGKILL left.
remove_leftovers() {
  local ns pid
  for ns in "$TX_NS" "$RX_NS"; do
    if pm_netns_exists "$ns"; then
      for pid in $(ip netns pids "$ns" 2> /dev/null); do
        kill -KILL "$pid" 2> /dev/null
      done
      ip netns del "$ns" 2> /dev/null
    fi
  done
  rm -f "$BUTTON_FIFO" "$HID_NODE" "$RX_INPUT"
  # The gadget reader runs outside the namespaces.
  pid=$(cat "$RUN_DIR/hid.pid" 2> /dev/null)
  if [ -n "$pid" ] && grep -qs hid_reader.py "/proc/$pid/cmdline"; then
    kill -KILL "$pid" 2> /dev/null
  fi
  rm -f "$RUN_DIR/hid.pid"
  return 0
}

# The transmitter's device tree (every device path goes through PM_ROOT).
make_tx_root() {
  rm -rf "$TX_ROOT"
  local bridge=$TX_ROOT/sys/devices/platform/ff400000.i2c/i2c-2/2-002b
  mkdir -p "$bridge" "$TX_ROOT/sys/class/gpio/gpio111" "$TX_ROOT/sys/class/rv1108_leds" \
    "$TX_ROOT/sys/kernel/config/usb_gadget/rockchip/functions/hid.usb0" "$TX_ROOT/etc" \
    "$TX_ROOT/proc/sys/net/unix" "$TX_ROOT/proc/sys/net/core" "$TX_ROOT/userdata" \
    "$TX_ROOT/dev/input" "$TX_ROOT/tmp" || return 1
  # The HDMI bridge: the picture and the sound it receives, and the side switch.
  printf '%sx%s@%s.000000' "$SRC_W" "$SRC_H" "$SRC_FPS" > "$bridge/lt6911c_video"
  printf '48000' > "$bridge/lt6911c_audio"
  printf '1' > "$TX_ROOT/sys/class/gpio/gpio111/value"
  local led
  for led in redColor greenColor blueColor; do
    printf 'off' > "$TX_ROOT/sys/class/rv1108_leds/$led"
  done
  printf 'WIN' > "$TX_ROOT/sys/kernel/config/usb_gadget/rockchip/functions/hid.usb0/OSType"
  printf '1.002\n' > "$TX_ROOT/etc/fwver"
  # The start-up's kernel settings land here, not in this PC's kernel.
  : > "$TX_ROOT/proc/sys/net/unix/max_dgram_qlen"
  : > "$TX_ROOT/proc/sys/net/core/rmem_max"
  : > "$TX_ROOT/proc/sys/net/core/wmem_max"
  : > "$TX_ROOT/sys/class/gpio/export"
  # Paired with the receiver by name; its address is found by discovery and stored, unless
  # PAIRED_IP=1 stores it now.
  printf '1 %s\n' "$RX_NAME" > "$TX_ROOT/userdata/pair.state"
  if [ "$PAIRED_IP" = 1 ]; then
    printf '%s\n' "$RX_IP" > "$TX_ROOT/userdata/pair.ip"
  fi
  mkfifo "$BUTTON_FIFO" || return 1
  : > "$HID_NODE"
}

make_network() {
  ip netns add "$TX_NS" && ip netns add "$RX_NS" &&
    ip -n "$TX_NS" link set lo up && ip -n "$RX_NS" link set lo up &&
    ip -n "$TX_NS" link add wlan0 type veth peer name eth0 netns "$RX_NS" &&
    ip -n "$TX_NS" link set wlan0 address "$TX_MAC" &&
    ip -n "$RX_NS" addr add "$RX_ADDR" dev eth0 &&
    ip -n "$RX_NS" link set eth0 up &&
    ip -n "$TX_NS" link set wlan0 up
}

# True once a program in the transmitter's namespace listens for the kernel's IPv4 address
# events (a NETLINK_ROUTE socket bound to RTMGRP_IPV4_IFADDR, 0x10), waiting up to 60 s while
# |pid| runs: the address added before that would raise an event nobody hears.
wait_address_listener() {
  local pid=$1 i eth groups
  for ((i = 0; i < 600; i++)); do
    while read -r _ eth _ groups _; do
      if [ "$eth" = 0 ] && [[ $groups =~ ^[0-9a-fA-F]+$ ]] && ((16#$groups & 16)); then
        return 0
      fi
    done < <(ip netns exec "$TX_NS" cat /proc/net/netlink 2> /dev/null)
    alive "$pid" || return 1
    sleep 0.1
  done
  return 1
}

# Sets TX_ENV to the `env` words that start the transmitter on its device tree with the subnets
# it may reach, the media SDK stand-in's source, unit log (tx-units.log) and exit report
# (tx-rkmedia.log) in RUN_DIR:
#   ip netns exec "$TX_NS" env "${TX_ENV[@]}" Brannock
# Prints nothing.
tx_start_env() {
  local dir
  dir=$(pm_absolute "$RUN_DIR")
  TX_ENV=("PM_ROOT=$(pm_absolute "$TX_ROOT")" "PM_TEST_SUBNETS=$RUN_SUBNETS"
    "PM_RKMEDIA_SOURCE=$RUN_SOURCE"
    "PM_RKMEDIA_UNIT_LOG=$dir/tx-units.log" "PM_RKMEDIA_EXIT_REPORT=$dir/tx-rkmedia.log")
}
