#include "linux/RV1126/common/WifiPairing.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <json/json.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "base/threadregistry.h"
#include "common/PMCommandRunner.h"
#include "common/PMRootPath.h"
#include "common/PMSocketCalls.h"
#include "common/PMSystemTick.h"
#include "linux/RV1126/common/AppUtils.h"
#include "linux/RV1126/common/PairingFiles.h"
#include "linux/RV1126/common/PairingState.h"

std::atomic<bool> bWifiPairingRunning{false};

namespace {

const char kSoftApProgram[] = "/usr/bin/softapServer";
const char kSoftApName[] = "VL5300";
const char kFirmwareVersionPath[] = "/etc/fwver";

// The cancel of wifi_pairing_cancel: the flag and a pipe that holds a byte while it is set, so
// that the accept's and the request's waits end. Made once, never closed.
std::atomic<bool> g_cancelled{false};
int g_cancel_pipe[2] = {-1, -1};
std::once_flag g_cancel_once;

int CancelFd() {
  std::call_once(g_cancel_once, [] {
    if (pipe2(g_cancel_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
      g_cancel_pipe[0] = g_cancel_pipe[1] = -1;
  });
  return g_cancel_pipe[0];
}

// True once |text| holds a whole JSON object, or holds text that cannot start one (the parse
// then judges it): no more bytes are needed.
bool RequestComplete(const char* text, size_t length) {
  bool started = false, in_string = false, escaped = false;
  int depth = 0;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (!started) {
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
        continue;
      if (c != '{')
        return true;
      started = true;
      depth = 1;
    } else if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return true;
    }
  }
  return false;
}

// A request may come in several TCP segments: read until it is whole, full, ended or late.
std::string ReadRequest(int fd, uint32_t time_limit_ms) {
  char buffer[kPairingRequestMax];
  size_t length = 0;
  const uint32_t start = PMGetTicks();
  while (length < sizeof(buffer)) {
    const int32_t left = static_cast<int32_t>(time_limit_ms) - PMTickDiff(PMGetTicks(), start);
    if (left <= 0)
      break;
    pollfd ready[2] = {{fd, POLLIN, 0}, {CancelFd(), POLLIN, 0}};
    const int polled = poll(ready, 2, left);
    if (polled < 0 && errno == EINTR)
      continue;
    if (polled <= 0 || g_cancelled)
      break;
    const ssize_t got = PMSockCalls().recv(fd, buffer + length, sizeof(buffer) - length, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    length += static_cast<size_t>(got);
    if (RequestComplete(buffer, length))
      break;
  }
  return std::string(buffer, length);
}

// A member as text: a string as it is, a boolean or a number as written; anything else empty.
std::string MemberText(const Json::Value& root, const char* key) {
  if (!root.isObject())
    return "";
  const Json::Value& member = root[key];
  if (member.isString() || member.isBool() || member.isNumeric())
    return member.asString();
  return "";
}

void SendFirmwareInfo(int fd) {
  char mac[32] = {};
  getMacAddressNoColon("wlan0", mac);
  const size_t mac_length = strlen(mac);
  const std::string tail =
      mac_length > 8 ? std::string(mac + 8, std::min<size_t>(4, mac_length - 8)) : "";
  std::string version = "0.000";
  if (FILE* file = fopen(PMRootPath(kFirmwareVersionPath).c_str(), "re")) {
    char word[8] = {};
    if (fscanf(file, "%7s", word) != 1)
      word[0] = '\0';
    version = word;
    fclose(file);
  }
  Json::Value reply(Json::objectValue);
  reply["command"] = "firmwareInfo_ack";
  reply["deviceName"] = "HDMI Tx " + tail;
  reply["sequence"] = "1";
  reply["version"] = version;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  const std::string text = Json::writeString(writer, reply);
  const ssize_t sent = PMSockCalls().send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  if (sent != static_cast<ssize_t>(text.size()))
    printf("?%s: failed to sending to RX \r\n", "wifi_pairing");
  printf("%s: sending data %s to RX, %d bytes \r\n", "wifi_pairing", text.c_str(),
         static_cast<int>(sent));
  fflush(stdout);
}

// A value that would break a line of the pairing files.
bool HasLineBreaker(const std::string& value) {
  return value.find_first_of(std::string("\0\r\n", 3)) != std::string::npos;
}

PairingOutcome StorePairing(const Json::Value& root) {
  const std::string router = MemberText(root, "routerName");
  const std::string password = MemberText(root, "routerPassword");
  const std::string device = MemberText(root, "deviceName");
  const std::string address = MemberText(root, "rxIPAddress");
  if (HasLineBreaker(router) || HasLineBreaker(password) || HasLineBreaker(device) ||
      HasLineBreaker(address)) {
    LOG(LS_WARNING) << "Pairing info refused: a value holds NUL, CR or LF";
    return PairingOutcome::kRefused;
  }
  if (!address.empty() && !isValidIpAddress(address.c_str())) {
    LOG(LS_WARNING) << "Pairing info refused: rxIPAddress is not an IPv4 address";
    return PairingOutcome::kRefused;
  }
  // The start scripts run pair.sh with the shell: inside its double quotes only the four
  // characters the shell still reads there are escaped.
  const std::pair<const char*, std::string> files[] = {
      {kPairShPath,
       "wifi_start.sh \"" + PairShQuote(router) + "\" \"" + PairShQuote(password) + "\"\n"},
      {kPairStatePath, "1 " + device + "\n"},
      {kPairIpPath, address + "\n"},
      {kPairTxtPath, "device_name=\"" + device + "\"\nssid=\"" + router + "\"\npassword=\"" +
                         password + "\"\nip_address=" + address + "\n"},
  };
  const PairingFileCalls& calls = PMPairingFileCalls();
  for (const auto& file : files) {
    FILE* out = calls.open(PMRootPath(file.first).c_str(), "w+e");
    if (!out) {
      printf("%s: error to open file %s \r\n", "wifi_pairing", file.first);
      fflush(stdout);
      return PairingOutcome::kFileError;
    }
    fwrite(file.second.data(), 1, file.second.size(), out);
    fclose(out);
    calls.sync();
  }
  bWifiPairingRunning = false;
  return PairingOutcome::kPaired;
}

void StartSoftAp() {
  PMProcess* process =
      PMCommandRunner::Get()->Start(std::vector<std::string>{kSoftApProgram, kSoftApName});
  if (!process) {
    LOG(LS_WARNING) << "Cannot start " << kSoftApProgram;
    return;
  }
  // It runs on its own until the reboot; only its end is collected.
  talk_base::ThreadStarted();
  try {
    std::thread([process] {
      process->Wait();
      delete process;
      // Nobody joins it: it stops counting as its body ends.
      talk_base::ThreadEnded();
    }).detach();
  } catch (const std::system_error&) {
    talk_base::ThreadEnded();
    LOG(LS_WARNING) << "Cannot wait for " << kSoftApProgram;
  }
}

}  // namespace

PairingOutcome HandlePairingConnection(int fd, uint32_t time_limit_ms) {
  const std::string request = ReadRequest(fd, time_limit_ms);
  printf("received data = %.*s \r\n", static_cast<int>(request.size()), request.c_str());
  fflush(stdout);
  Json::Value root;
  bool parsed = false;
  if (!request.empty()) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
      parsed = reader->parse(request.data(), request.data() + request.size(), &root, &errors);
    } catch (const std::exception&) {
      parsed = false;  // jsoncpp throws past its nesting limit
    }
  }
  if (!parsed) {
    LOG(LS_WARNING) << "Parse pairing info fail";
    return PairingOutcome::kNotJson;
  }
  const std::string command = MemberText(root, "command");
  if (command == "firmwareInfo") {
    SendFirmwareInfo(fd);
    return PairingOutcome::kFirmwareInfo;
  }
  if (command == "pairingInfo")
    return StorePairing(root);
  printf("?%s: unknown command = %s \r\n", "wifi_pairing", command.c_str());
  fflush(stdout);
  return PairingOutcome::kUnknownCommand;
}

void wifi_pairing_cancel(bool cancel) {
  const int read_fd = CancelFd();
  g_cancelled = cancel;
  if (cancel) {
    const char byte = 1;
    // One byte is enough; a full pipe holds one already.
    ssize_t ignored = write(g_cancel_pipe[1], &byte, 1);
    (void)ignored;
  } else if (read_fd >= 0) {
    char sink[16];
    while (read(read_fd, sink, sizeof(sink)) > 0) {
    }
  }
}

void wifi_pairing() {
  wifi_pairing(WifiPairingSettings());
}

void wifi_pairing(const WifiPairingSettings& settings) {
  ucLED_Blink_State = 4;
  bWifiPairingRunning = true;
  StartSoftAp();
  const PMSocketCalls& calls = PMSockCalls();
  const int listener = calls.socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address;
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_port = htons(settings.port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // The connection before (of a pairing mode that ended without a reboot of the machine) may
  // still hold the port in TIME_WAIT, this side having closed first.
  const int reuse = 1;
  if (listener >= 0 &&
      calls.setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0)
    printf("setsockopt SO_REUSEADDR failed \r\n");
  if (listener < 0 ||
      calls.bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    printf("bind failed \r\n");
  } else if (calls.listen(listener, 0) != 0) {
    printf("listen failed \r\n");
  } else {
    int connection = -1;
    for (;;) {
      // The accept waits here, where a cancel can end the wait.
      pollfd ready[2] = {{listener, POLLIN, 0}, {CancelFd(), POLLIN, 0}};
      const int polled = poll(ready, 2, -1);
      if (g_cancelled)
        break;
      if (polled < 0 && errno != EINTR)
        break;
      if (polled <= 0 || !(ready[0].revents & POLLIN))
        continue;
      connection = calls.accept(listener, nullptr, nullptr);
      if (connection >= 0 || (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN))
        break;
    }
    if (g_cancelled) {
      printf("%s: cancelled \r\n", "wifi_pairing");
      bWifiPairingRunning = false;
    }
    if (connection >= 0 && !g_cancelled) {
      HandlePairingConnection(connection, settings.request_time_limit_ms);
    }
    if (connection >= 0)
      calls.close(connection);
  }
  fflush(stdout);
  if (listener >= 0)
    calls.close(listener);
}
