/*
 * Runs one USB pairing session over the HID gadget. PairHandle announces the MAC in a block, then
 * polls for host blocks on the clock in force. A Wi-Fi block stores and applies the credentials
 * and ends the session. A server block updates the stored server and keeps polling. It ends by
 * sending the closing block and clearing sPairing.
 */
#include "capture-server/pairing.h"

#include <string.h>

#include <algorithm>
#include <string>

#include "capture-server/net_config.h"
#include "capture-server/quenlow_clock.h"
#include "capture-server/quenlow_log.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/server_address.h"
#include "capture-server/wifi.h"
#include "platform/hidgadget/hid_gadget.h"

namespace {

constexpr uint8_t kDeviceBlockType = 5;
constexpr int kPollMs = 200;

// A missing gadget counts as a failed write, so the callers need no separate check.
bool put_block(const uint8_t (&block)[hidgadget::kBlockSize]) {
  return hidg0 && hidg0->PutBlock(block);
}

}  // namespace

void PairHandle() {
  quenlow_log("%s IN\n", "PairHandle");
  sPairing = true;
  uint8_t out[hidgadget::kBlockSize] = {};
  out[0] = kDeviceBlockType;
  char mac[18] = "";
  get_mac_addr(quenlow::GetNetConfig().interfaceName.c_str(), mac);
  // The text starts at byte 1 and stays NUL-terminated within the block because snprintf gets the
  // 63 bytes left.
  snprintf(reinterpret_cast<char*>(out + 1), sizeof(out) - 1, "pair,%s", mac);
  int64_t start = get_time_us();
  quenlow_log(put_block(out) ? "set AMB_DATA_STREAM_WR_CMD success\n"
                             : "set AMB_DATA_STREAM_WR_CMD fail\n");
  // |start| moves after each block that carries text, so the window counts from the last such
  // block and not from the start.
  while (get_time_us() - start < kPairWindowUs && !sDoAbort) {
    quenlow::SleepMs(kPollMs);
    uint8_t in[hidgadget::kBlockSize] = {};
    if (!hidg0 || !hidg0->GetBlock(in)) {
      quenlow_log("set AMB_DATA_STREAM_RD_CMD fail\n");
      break;
    }
    quenlow_log("set AMB_DATA_STREAM_RD_CMD success\n");
    // Zero means the host had nothing; continue skips the window extension below.
    if (in[0] == 0) {
      quenlow_log("usb read amb_stream_rd[0]=%d error\n", in[0]);
      continue;
    }
    // The host's length counts its terminator; neither may reach past the block.
    const size_t claimed = std::min<size_t>(in[0] - 1, sizeof(in) - 1);
    const char* start_of_text = reinterpret_cast<const char*>(in + 1);
    const std::string text(start_of_text, strnlen(start_of_text, claimed));
    quenlow_log("usb read %d [%s]\n", in[0], text.c_str());
    const size_t wifi = text.find("[p]");
    if (wifi != std::string::npos) {
      quenlow_log("find [p] position\n");
      // The whole text, marker included, goes to storage; the split below is only for the
      // connection.
      save_wifi_info(text.data(), text.size());
      const std::string ssid = text.substr(0, wifi);
      const std::string psk = text.substr(wifi + 3);
      quenlow_log("ssid[%s] psk[%s]\n", ssid.c_str(), psk.c_str());
      connect_wifi(ssid.c_str(), psk.c_str());
      // Credentials end pairing at once; the closing block still follows.
      break;
    }
    quenlow_log(" find [m] position\n");
    const size_t server = text.find("[m]");
    if (server != std::string::npos) {
      const std::string server_mac = text.substr(0, server);
      const std::string server_ip = text.substr(server + 3);
      quenlow_log("mac[%s] ip[%s]\n", server_mac.c_str(), server_ip.c_str());
      quenlow_log("mac_len[%d] ip_len[%d]\n", static_cast<int>(server_mac.size()),
                  static_cast<int>(server_ip.size()));
      update_server_data(server_mac.c_str(), server_ip.c_str());
    }
    // Sets the window back to 478 s of rest: a block at 100 s moves the end to 578 s.
    start = get_time_us() - kPairExtensionBackUs;
  }
  // Overwrites only "pair", so the comma and MAC stay and the block reads "none,<MAC>".
  memcpy(out + 1, "none", 4);
  quenlow_log(put_block(out) ? "set AMB_DATA_STREAM_WR_CMD none success\n"
                             : "set AMB_DATA_STREAM_WR_CMD none fail\n");
  sPairing = false;
}
