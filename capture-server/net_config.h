// Where the capture server talks on the network, in one record, so that tests can move every
// port to a free one on the loopback and never reach a real server.
#ifndef CAPTURE_SERVER_NET_CONFIG_H_
#define CAPTURE_SERVER_NET_CONFIG_H_

#include <cstdint>
#include <string>

namespace quenlow {

struct NetConfig {
  // The command port the device listens on.
  uint16_t commandPort = 50432;
  // The server's port for the device's requests ("streamingreq", "connectreq", ...). The same
  // number as commandPort on the network; apart so that a test server and the device under test
  // can share one host.
  uint16_t serverCommandPort = 50432;
  // Discovery broadcasts go to this port.
  uint16_t discoveryPort = 50434;
  // TCP video, chosen by the index of "streamingcmd".
  uint16_t videoPorts[4] = {50678, 50679, 50680, 50681};
  uint16_t audioPort = 50778;
  uint16_t updatePort = 42000;
  std::string broadcastAddress = "255.255.255.255";
  std::string interfaceName = "wlan0";
  // Used as the server's address when no address file has been stored yet.
  std::string defaultServerAddress = "192.168.8.100";
};

// Any thread. A copy of the record in force (the defaults above until SetNetConfig).
NetConfig GetNetConfig();
// Any thread, before the threads that use it start (reset_quenlow_state copies the video ports).
void SetNetConfig(const NetConfig& config);

}  // namespace quenlow

#endif  // CAPTURE_SERVER_NET_CONFIG_H_
