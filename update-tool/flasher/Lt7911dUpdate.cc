// The LT7911D step: the chip's firmware rewritten between a read of its HDCP key and the key's
// return to the erased flash.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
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

// Overwrites key bytes before their memory goes; the stores are volatile so that they stay.
void Wipe(uint8_t* bytes, size_t n) {
  volatile uint8_t* p = bytes;
  for (size_t i = 0; i < n; ++i)
    p[i] = 0;
}

}  // namespace

LtKeptKey::LtKeptKey(std::vector<uint8_t> kept_key, std::vector<uint8_t> written_image)
    : key(std::move(kept_key)), image(std::move(written_image)) {}

LtKeptKey& LtKeptKey::operator=(LtKeptKey&& other) noexcept {
  Wipe(key.data(), key.size());
  key = std::move(other.key);
  image = std::move(other.image);
  return *this;
}

LtKeptKey::~LtKeptKey() {
  Wipe(key.data(), key.size());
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
// again a bounded number of times. An empty text once the key is in place, else what failed
// last: the write, or its check.
std::string RestoreKey(UpdateState* s, const uint8_t* key) {
  std::string failure;
  for (int attempt = 0; attempt < kLtKeyWriteTries; ++attempt) {
    if (uint8_t r = LtWriteHdcpKey(s, key, kLtKeySize)) {
      failure = UpdFormat("LT7911D: Write HDCP Key Fail %x\n", r);
      continue;
    }
    uint8_t check[kLtKeySize];
    if (uint8_t r = LtReadHdcpKey(s, check, kLtKeySize)) {
      failure = UpdFormat("LT7911D: Verify HDCP Key Fail %x\n", r);
      continue;
    }
    if (memcmp(check, key, kLtKeySize) == 0)
      return std::string();
    failure = "LT7911D: Verify HDCP Key Fail\n";
  }
  return failure;
}

bool AllBytes(const uint8_t* bytes, uint32_t n, uint8_t value) {
  for (uint32_t i = 0; i < n; ++i) {
    if (bytes[i] != value)
      return false;
  }
  return true;
}

// A key copy on the step's stack or heap, wiped on every way out of the step.
class WipedOnExit {
 public:
  WipedOnExit(uint8_t* bytes, size_t n) : bytes_(bytes), n_(n) {}
  explicit WipedOnExit(std::vector<uint8_t>* v) : vector_(v) {}
  ~WipedOnExit() {
    if (vector_)
      Wipe(vector_->data(), vector_->size());
    else
      Wipe(bytes_, n_);
  }
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;

 private:
  uint8_t* bytes_ = nullptr;
  size_t n_ = 0;
  std::vector<uint8_t>* vector_ = nullptr;
};

// Whether flash that a run erased and then programmed towards `wanted` could read `now`:
// programming NOR flash only clears bits, so every bit of `wanted` is still set. An erase cut
// short (it only sets bits) leaves the same kind of state on its way from `wanted` to erased.
bool OnTheWayTo(uint8_t now, uint8_t wanted) {
  return (now & wanted) == wanted;
}

// Whether the key area could hold what a failed run left of `key`: erased, the key, or any state
// between (a key write or an erase cut short).
bool CouldHoldKey(const uint8_t* area, const std::vector<uint8_t>& key) {
  for (uint32_t i = 0; i < kLtKeySize; ++i) {
    if (!OnTheWayTo(area[i], key[i]))
      return false;
  }
  return true;
}

// Which kept key belongs to this chip, the one a failed run left behind: *index, -1 none. 0, or
// the status of a failed flash read.
//
// A key area that is not erased belongs to the kept key it could be on the way to (a chip with a
// key of its own matches none). An erased key area is what every such run leaves, and also what
// a chip that never had a key, or lost it elsewhere, holds: the firmware area tells them apart.
// The failed run erased it and was writing its image, so each byte is erased, the image's byte,
// or between, and past the image (the last page's padding) it is erased; an untouched chip holds
// firmware of its own there, which programming after an erase could not have left. A chip that
// could be the failed run's is taken for it. The pages the image covers are read, no more: past
// them a chip that fits so far is hardly ever other than the failed run's, and reading on to the
// key would take as long as writing a 24 KiB image. Where more than one kept key fits (two runs
// left their chips alike) the newest wins: its box asked for that transmitter next.
uint8_t FindKeptKey(UpdateState* s, const uint8_t* area, int* index) {
  const std::vector<LtKeptKey>& kept = s->lt_kept_keys;
  *index = -1;
  if (!AllBytes(area, kLtKeySize, 0xFF)) {
    for (int i = int(kept.size()) - 1; i >= 0; --i) {
      if (CouldHoldKey(area, kept[i].key)) {
        *index = i;
        break;
      }
    }
    return 0;
  }
  std::vector<int> fitting;  // newest first
  uint32_t size = 0;
  for (int i = int(kept.size()) - 1; i >= 0; --i) {
    fitting.push_back(i);
    size = std::max(size, uint32_t(kept[i].image.size()));
  }
  s->ui->SetStatus("LT7911D: Check Fw Area");
  if (uint8_t r = LtFlashPrologue(s))
    return r;
  const uint32_t pages = (size + kLtPage - 1) / kLtPage;
  s->ui->SetProgressRange(pages);
  // Page by page, until no kept key fits any more.
  for (uint32_t p = 0; p < pages && !fitting.empty(); ++p) {
    s->ui->SetProgressPos(p);
    const uint32_t address = kLtPage * p;
    uint8_t page[kLtPage];
    if (uint8_t r = LtPageRead(s, address, page, kLtPage))
      return r;
    auto unfit = [&](int i) {
      const std::vector<uint8_t>& image = kept[size_t(i)].image;
      for (uint32_t k = 0; k < kLtPage; ++k) {
        const uint32_t at = address + k;
        if (!OnTheWayTo(page[k], at < image.size() ? image[at] : 0xFF))
          return true;
      }
      return false;
    };
    fitting.erase(std::remove_if(fitting.begin(), fitting.end(), unfit), fitting.end());
  }
  s->ui->SetProgressPos(pages);
  if (!fitting.empty())
    *index = fitting.front();
  return 0;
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
  uint8_t area[kLtKeySize];
  WipedOnExit area_wiped(area, sizeof(area));
  if (uint8_t r = LtReadHdcpKey(s, area, kLtKeySize)) {
    s->m_message = UpdFormat("LT7911D: Read HDCP Key Fail %x\n", r);
    return false;
  }
  // The key that goes back after the erase: one a failed run of this dialog keeps for this
  // chip, else the chip's own. An area all zero or all 0xFF (erased) holds no key and gets the
  // default one; an erased area is said, since it is what a lost key leaves. A chip that is not
  // a failed run's gets what any chip of its state gets, and the kept keys stay kept.
  int kept = -1;
  if (!s->lt_kept_keys.empty()) {
    if (uint8_t r = FindKeptKey(s, area, &kept)) {
      s->m_message = UpdFormat("LT7911D: Read Fw Fail %x\n", r);
      return false;
    }
  }
  std::vector<uint8_t> key;
  WipedOnExit key_wiped(&key);
  bool erased_area = false;
  if (kept >= 0) {
    key = s->lt_kept_keys[size_t(kept)].key;
  } else if (AllBytes(area, kLtKeySize, 0x00) || AllBytes(area, kLtKeySize, 0xFF)) {
    erased_area = area[0] == 0xFF;
    key.resize(kLtKeySize);
    LtDefaultHdcpKey(key.data());
  } else {
    key.assign(area, area + kLtKeySize);
  }
  std::vector<uint8_t> image;
  if (!ReadImage(s, &image))
    return false;

  // From the erase on the chip holds no key until it is back: the dialog keeps it, with the
  // image this run writes (what this chip will hold from now on), and every path puts it back
  // before the step reports.
  if (kept >= 0) {
    s->lt_kept_keys[size_t(kept)].image = image;
  } else {
    s->lt_kept_keys.emplace_back(key, image);
    kept = int(s->lt_kept_keys.size()) - 1;
  }
  std::string firmware_failure;
  s->ui->SetStatus("LT7911D: Block Erase");
  if (uint8_t r = LtBlockErase(s)) {
    firmware_failure = UpdFormat("LT7911D: Block Erase Fail %x\n", r);
  } else if (uint8_t r = LtFlashWrite(s, image.data(), uint32_t(image.size()))) {
    firmware_failure = UpdFormat("LT7911D: Write Fw Fail %x\n", r);
  } else if (uint8_t r = LtFlashRead(s, image.data(), uint32_t(image.size()), 0)) {
    // A difference keeps the verify text, which names the address.
    firmware_failure = r == 0xF8 ? s->m_message : UpdFormat("LT7911D: Read Fw Fail %x\n", r);
  }
  s->ui->SetStatus("LT7911D: Write HDCP Key");
  const std::string key_failure = RestoreKey(s, key.data());
  if (key_failure.empty())
    s->lt_kept_keys.erase(s->lt_kept_keys.begin() + kept);
  if (!firmware_failure.empty() || !key_failure.empty()) {
    // Both failures are named, the firmware's first; the last box adds that the key is kept.
    s->m_message = firmware_failure;
    if (!key_failure.empty()) {
      if (!s->m_message.empty() && s->m_message.back() != '\n')
        s->m_message += '\n';
      s->m_message += key_failure;
    }
    return false;
  }
  s->ui->SetStatus("LT7911D: Update Complete");
  s->m_message = "LT7911D: Update Fw Success";
  if (erased_area) {
    // Later steps write their own messages: the run's last box says it again.
    s->m_message += std::string("\n") + kLtDefaultKeyWrittenText;
    s->lt_default_key_written = true;
  }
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
