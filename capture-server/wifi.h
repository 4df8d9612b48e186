// Wi-Fi: the stored network name and pass phrase in /userdata/wifiinfo.txt ("<name>[p]<pass
// phrase>", no line end, mode 0600 since it holds the pass phrase), and their configuration
// through the system's WPA supplicant.
#ifndef CAPTURE_SERVER_WIFI_H_
#define CAPTURE_SERVER_WIFI_H_

#include <cstddef>

// Written to a missing wifiinfo.txt. Its pass phrase is shorter than WPA-PSK's 8 characters:
// the supplicant refuses it, so a device never paired joins no network.
constexpr char kDefaultWifiInfo[] = "RylqJS[p]580947";

// Any thread. Restarts the supplicant and configures network 0 with |ssid| and |psk| through
// the command runner, each command an argument vector (the values are single arguments, never
// seen by a shell), each run to its end: killall -9 wpa_supplicant; wpa_supplicant -Dnl80211 -c
// <conf> -iwlan0 -B; wpa_cli -iwlan0 add_network; wpa_cli -iwlan0 set_network 0 ssid "<ssid>";
// the same for psk; wpa_cli -iwlan0 select_network 0; killall -9 udhcpc; wpa_cli -iwlan0
// status. The status of the last command.
int connect_wifi(const char* ssid, const char* psk);

// Pairing thread. Replaces wifiinfo.txt by the |length| bytes of |info| under wifi_lock.
void save_wifi_info(const char* info, size_t length);

// Thread body, started first by main. Reads wifiinfo.txt (writing the default when it is
// missing) and configures Wi-Fi when it holds "[p]". One pass; never waits for another thread.
void SetWifiThread();

#endif  // CAPTURE_SERVER_WIFI_H_
