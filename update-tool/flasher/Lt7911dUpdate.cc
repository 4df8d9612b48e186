// The LT7911D step: the chip's firmware rewritten between a read of its HDCP key and the key's
// return to the erased flash.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "update-tool/flasher/FwImage.h"
#include "update-tool/flasher/Lt7911d.h"

void LtDefaultHdcpKey(uint8_t* key) {
  // A placeholder of this program's own, not a licensed key: a chip whose key area was never
  // provisioned gets well-formed bytes there rather than an empty area.
  const uint32_t words[71] = {
      0xE8EAEEE2, 0x54EC0629, 0x7BC775A3, 0xC4888489, 0x5821D624, 0xAFF18E39, 0x0127C878,
      0x3522B982, 0xD534B02F, 0x8B844030, 0xC9525A8C, 0xF0BBE423, 0x7831E457, 0xF1EDB0A1,
      0x4C15904C, 0x5FF320FB, 0x49190A6C, 0x077EAB13, 0x55252D71, 0x1BE3891A, 0xCC86C84F,
      0xBB69AC46, 0xFD23DBB2, 0x19760740, 0xE08FB517, 0x0D0EED02, 0xDCEDD19C, 0x3F52377F,
      0x078CC299, 0x12905B08, 0xA3A3E3F8, 0xCF2C5EF6, 0x270B2EA0, 0x0256A8E5, 0x168C052D,
      0xEFCBA17A, 0xB85AEA26, 0x44FC8974, 0x6D3F6126, 0xED7BDECA, 0x7273C4DF, 0x76790026,
      0xDBF690BE, 0x1147440F, 0x8C20397A, 0x89BD7395, 0xBF3001B1, 0x77A9745F, 0xD54BF344,
      0x9E84C6EA, 0x65DF56C4, 0xD07DE795, 0x0C2873D5, 0x06B9928F, 0x9C6E43FC, 0xD1F49ADB,
      0xCBC02394, 0x7671C5CB, 0xA1CD5BE9, 0x4332DDB3, 0xF5C94102, 0x15B7BF0E, 0xBBBE12F7,
      0x9A981BEB, 0x851A8BC6, 0x4CD3B5B4, 0x968DC62C, 0xDC1485A3, 0x9475B15E, 0xC95C4BA4,
      0x86C83E8F,
  };
  const uint16_t tail = 0xC9F9;
  for (int i = 0; i < 71; ++i) {
    for (int b = 0; b < 4; ++b)
      key[4 * i + b] = uint8_t(words[i] >> (8 * b));
  }
  key[284] = uint8_t(tail);
  key[285] = uint8_t(tail >> 8);
}

namespace {

// The firmware file, refused before anything touches the chip when it cannot be read whole or
// would reach the key area.
bool ReadImage(UpdateState* s, std::vector<uint8_t>* image) {
  FILE* file = fopen(s->m_ltPath.c_str(), "rb");
  if (!file) {
    s->m_message = UpdFormat("LT7911D: Open File Error, %s", s->m_ltPath.c_str());
    return false;
  }
  const int64_t size = FwFileSize(file);
  bool ok = size > 0 && size <= int64_t(kLtImageMax);
  if (!ok) {
    s->m_message = UpdFormat("LT7911D: Fw Size Error, %lld", static_cast<long long>(size));
  } else {
    try {
      image->resize(size_t(size));
    } catch (const std::bad_alloc&) {
      s->m_message = UpdFormat("LT7911D: Malloc file buffer Error, %d", int(size));
      ok = false;
    }
  }
  if (ok && fread(image->data(), 1, image->size(), file) != image->size()) {
    s->m_message = UpdFormat("LT7911D: Open File Error, %s", s->m_ltPath.c_str());
    ok = false;
  }
  fclose(file);
  return ok;
}

// Writes the key back and reads it again; a failed write or a read-back that differs is tried
// again a bounded number of times. 0 once the key is in place.
uint8_t RestoreKey(UpdateState* s, const uint8_t* key) {
  uint8_t result = 0;
  for (int attempt = 0; attempt < kLtKeyWriteTries; ++attempt) {
    result = LtWriteHdcpKey(s, key, kLtKeySize);
    if (result) {
      s->m_message = UpdFormat("LT7911D: Read HDCP Key Fail %x\n", result);
      continue;
    }
    uint8_t check[kLtKeySize];
    result = LtReadHdcpKey(s, check, kLtKeySize);
    if (result) {
      s->m_message = UpdFormat("LT7911D: Read HDCP Key Fail %x\n", result);
      continue;
    }
    if (memcmp(check, key, kLtKeySize) == 0)
      return 0;
    result = 0xF8;
    s->m_message = "LT7911D: Verify HDCP Key Fail";
  }
  return result;
}

// Steps 1 to 10 of the chip programming; true when the firmware verified and the key is back.
bool Program(UpdateState* s) {
  if (LtCtrlEnable(s))
    return false;
  s->ui->SetStatus("LT7911D: Prepare");
  if (uint8_t r = LtCheckChip(s)) {
    s->m_message = UpdFormat("LT7911D: CheckChip Fail %x\n", r);
    return false;
  }
  if (uint8_t r = LtConfig(s)) {
    s->m_message = UpdFormat("LT7911D: Config Fail %x\n", r);
    return false;
  }
  s->ui->SetStatus("LT7911D: Read HDCP Key");
  uint8_t key[kLtKeySize];
  if (uint8_t r = LtReadHdcpKey(s, key, kLtKeySize)) {
    s->m_message = UpdFormat("LT7911D: Read HDCP Key Fail %x\n", r);
    return false;
  }
  bool all_zero = true;
  for (uint8_t b : key)
    all_zero = all_zero && b == 0;
  std::vector<uint8_t> image;
  if (!ReadImage(s, &image))
    return false;
  if (all_zero)
    LtDefaultHdcpKey(key);

  // From the erase on, every path puts the key back before the step reports.
  bool firmware = false;
  s->ui->SetStatus("LT7911D: Block Erase");
  if (uint8_t r = LtBlockErase(s)) {
    s->m_message = UpdFormat("LT7911D: Block Erase Fail %x\n", r);
  } else if (uint8_t r = LtFlashWrite(s, image.data(), uint32_t(image.size()))) {
    s->m_message = UpdFormat("LT7911D: Write Fw Fail %x\n", r);
  } else if (uint8_t r = LtFlashRead(s, image.data(), uint32_t(image.size()), 0)) {
    // A difference keeps the verify text, which names the address.
    if (r != 0xF8)
      s->m_message = UpdFormat("LT7911D: Read Fw Fail %x\n", r);
  } else {
    firmware = true;
  }
  s->ui->SetStatus("LT7911D: Write HDCP Key");
  const std::string firmware_message = s->m_message;
  if (RestoreKey(s, key))
    return false;
  if (!firmware) {
    s->m_message = firmware_message;
    return false;
  }
  s->ui->SetStatus("LT7911D: Update Complete");
  s->m_message = "LT7911D: Update Fw Success";
  return true;
}

}  // namespace

unsigned LT7911DUpdateThread(void* arg) {
  UpdateState* s = static_cast<UpdateState*>(arg);
  const bool ok = Program(s);
  // The bridge's access bit is cleared on every path; its own failure must not hide the step's.
  const std::string message = s->m_message;
  LtCtrlDisable(s);
  s->m_message = message;
  s->m_ltDone = 1;
  uint32_t code = UPD_END;
  if (ok && (s->m_hasMcu || s->m_hasBoot || s->m_hasRootfs))
    code = s->m_libConnected.load() == 1 ? UPD_FIND_DRIVE : UPD_STEP_DONE;
  s->ui->SendUpdateMessage(code);
  return 0;
}
