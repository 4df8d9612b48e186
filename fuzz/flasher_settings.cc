// setting.cfg bytes through the flasher's settings loader, in a temporary directory that holds
// a few image files. Invariants: every image path stays within the value buffer, and an image
// counts as present only with a path that names an existing file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "update-tool/DrovikDlg.h"
#include "windows/mfc/MfcHeadless.h"

namespace {

namespace fs = std::filesystem;

// The images' directory, made once and removed at exit. The loader reads setting.cfg from the
// current directory, so each input is run inside it; libFuzzer's own paths may be relative, so
// the old directory is back before the input returns.
class ImageDirectory {
 public:
  ImageDirectory()
      : dir_(fs::temp_directory_path() / ("flasher-settings-fuzz-" + std::to_string(getpid()))) {
    fs::create_directories(dir_);
    for (const char* name : {"lt.bin", "mcu.bin", "edid.bin", "boot.img", "rootfs.img"})
      std::ofstream(dir_ / name) << "image";
  }
  ~ImageDirectory() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const fs::path& path() const { return dir_; }

 private:
  fs::path dir_;
};

class Inside {
 public:
  explicit Inside(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~Inside() { fs::current_path(old_); }

 private:
  fs::path old_;
};

void Check(int present, const CString& path) {
  if (path.GetLength() > kSettingValueBytes - 1)
    __builtin_trap();
  if (present != 0 && present != 1)
    __builtin_trap();
  if (present && !fs::exists(path.str()))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ImageDirectory images;
  Inside inside(images.path());
  {
    std::ofstream out("setting.cfg", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  CDrovikDlg dlg;
  // The values start-up gives before it loads the settings.
  dlg.m_ltPath = "";
  dlg.m_edidPath = "";
  dlg.m_mcuPath = "";
  dlg.m_rootfsPath = "rootfs.img";
  dlg.m_bootPath = "boot.img";
  dlg.LoadSettings();
  Check(dlg.m_hasLt, dlg.m_ltPath);
  Check(dlg.m_hasEdid, dlg.m_edidPath);
  Check(dlg.m_hasMcu, dlg.m_mcuPath);
  Check(dlg.m_hasRootfs, dlg.m_rootfsPath);
  Check(dlg.m_hasBoot, dlg.m_bootPath);
  mfc_headless::ClearLog();
  return 0;
}
