// The bytes become one of the stored pairing's inputs, read by the real readers. Byte 0 % 4
// chooses: 0 "/userdata/pair.ip", 1 "/userdata/pair.state", 2 "/userdata/pair.txt" (beside a
// fixed pair.state, so that it is read), 3 the shared-memory record's text (its 128 bytes at
// most). The rest is the content. Whatever it holds, the values stay within their arrays, the
// address is empty or a dotted quad, the name is the state file's text after the two state bytes
// less one final line feed (the one its writer puts there: a second one stays), and the blink
// state is one the readers set.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/logging.h"
#include "fuzz/FuzzSupport.h"
#include "linux/RV1126/common/AppUtils.h"
#include "linux/RV1126/common/PairingFiles.h"
#include "linux/RV1126/common/PairingState.h"

namespace {

std::string g_root;

const char* const kFiles[] = {kPairIpPath, kPairStatePath, kPairTxtPath};

void RemoveRoot() {
  for (const char* path : kFiles)
    unlink((g_root + path).c_str());
  rmdir((g_root + "/userdata").c_str());
  rmdir(g_root.c_str());
}

bool SetUp() {
  g_root = pmfuzz::QuietDeviceRoot("pm_pairfiles");
  if (g_root.empty())
    return false;
  atexit(RemoveRoot);
  return mkdir((g_root + "/userdata").c_str(), 0755) == 0;
}

bool Put(const char* path, const uint8_t* bytes, size_t size) {
  FILE* file = fopen((g_root + path).c_str(), "wb");
  if (!file)
    return false;
  const bool ok = fwrite(bytes, 1, size, file) == size;
  fclose(file);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = SetUp();
  if (!ready || size < 1 || size > 4096)
    return 0;
  const int kind = data[0] % 4;
  const uint8_t* content = data + 1;
  const size_t length = size - 1;

  if (kind == 3) {
    // The segment's bytes: at most 128, not necessarily terminated.
    uint8_t segment[kPairingRecordSize];
    const size_t used = length < sizeof(segment) ? length : sizeof(segment);
    memset(segment, 0, sizeof(segment));
    memcpy(segment, content, used);
    PairingRecord record;
    ParsePairingRecord(reinterpret_cast<const char*>(segment), used, &record);
    // The same text, terminated where the segment's text ends, reads the same.
    const std::string text(reinterpret_cast<const char*>(segment),
                           strnlen(reinterpret_cast<const char*>(segment), used));
    PairingRecord again;
    ParsePairingRecord(text.c_str(), text.size() + 1, &again);
    pmfuzz::Check(record.state == again.state && record.pid == again.pid);
    return 0;
  }

  for (const char* path : kFiles)
    unlink((g_root + path).c_str());
  {
    std::lock_guard<std::mutex> lock(PairingTextLock());
    memset(sRX_IP, 'i', sizeof(sRX_IP));
    memset(sRX_Name, 'n', sizeof(sRX_Name) - 1);
    sRX_Name[sizeof(sRX_Name) - 1] = '\0';
  }
  Pairing_State = 0;
  ucLED_Blink_State = 2;
  static const uint8_t kState[] = "1 RX-12\n";
  if (kind == 2 && !Put(kPairStatePath, kState, sizeof(kState) - 1))
    return 0;
  if (!Put(kFiles[kind], content, length))
    return 0;
  ReadPairingFiles();

  std::lock_guard<std::mutex> lock(PairingTextLock());
  const size_t ip_length = strnlen(sRX_IP, sizeof(sRX_IP));
  pmfuzz::Check(ip_length < sizeof(sRX_IP));
  pmfuzz::Check(ip_length == 0 || isValidIpAddress(sRX_IP));
  const size_t name_length = strnlen(sRX_Name, sizeof(sRX_Name));
  pmfuzz::Check(name_length < sizeof(sRX_Name));
  if (kind == 1) {
    std::string name;
    if (length > 2)
      name.assign(reinterpret_cast<const char*>(content) + 2,
                  std::min(length - 2, sizeof(sRX_Name) - 1));
    name.resize(strlen(name.c_str()));
    if (!name.empty() && name.back() == '\n')
      name.pop_back();
    pmfuzz::Check(name == sRX_Name);
  } else {
    pmfuzz::Check(name_length == 0 || sRX_Name[name_length - 1] != '\n');
  }
  pmfuzz::Check(Pairing_State >= -9 && Pairing_State <= 99);
  const int blink = ucLED_Blink_State;
  if (kind == 0)
    pmfuzz::Check(blink == 5);  // no pair.state beside it
  else if (kind == 1)
    pmfuzz::Check(blink == 2);  // no pair.txt beside it
  else
    pmfuzz::Check(blink == 6 || blink == 7);
  return 0;
}
