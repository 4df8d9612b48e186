// setting.cfg and the image search of the current directory.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "update-tool/DrovikDlg.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

namespace {

constexpr char kSettingFile[] = "setting.cfg";

// The keys in the order lines are matched; a line matches a key when it begins with it.
// The value is at most kSettingValueBytes - 1 characters (the %255s).
struct SettingKey {
  const char* key;
  const char* format;
  std::string UpdateState::*path;
  int UpdateState::*present;
  bool step;  // the sequence writes this image (the EDID image it never uses)
};
const SettingKey kSettingKeys[] = {
    {"lt7911d_fw_bin", "lt7911d_fw_bin = %255s", &CDrovikDlg::m_ltPath, &CDrovikDlg::m_hasLt, true},
    {"lt7911d_edid_bin", "lt7911d_edid_bin = %255s", &CDrovikDlg::m_edidPath,
     &CDrovikDlg::m_hasEdid, false},
    {"rv1126_root_img", "rv1126_root_img = %255s", &CDrovikDlg::m_rootfsPath,
     &CDrovikDlg::m_hasRootfs, true},
    {"rv1126_boot_img", "rv1126_boot_img = %255s", &CDrovikDlg::m_bootPath, &CDrovikDlg::m_hasBoot,
     true},
    {"mcu_fw_bin", "mcu_fw_bin = %255s", &CDrovikDlg::m_mcuPath, &CDrovikDlg::m_hasMcu, true},
};
constexpr size_t kKeyCount = sizeof(kSettingKeys) / sizeof(kSettingKeys[0]);
// What an editor saving UTF-8 may put before the first key.
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";
static_assert(kSettingValueBytes == 256, "the formats' widths are the value buffer's");

// Whether `path` can be opened for reading; the file is closed again at once.
int CanOpen(const char* path) {
  FILE* file = fopen(path, "rb");
  if (!file)
    return 0;
  fclose(file);
  return 1;
}

bool IsFirmwareName(const char* name) {
  const size_t length = strlen(name);
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
    return false;
  return length > 4 && strcmp(name + length - 4, ".bin") == 0;
}

}  // namespace

void CDrovikDlg::LoadSettings() {
  FILE* file = fopen(kSettingFile, "r");
  if (!file) {
    CString text;
    text.Format("Open Setting.cfg Fail:%d , Use Default Setting to work", errno);
    AfxMessageBox(text);
    m_hasBoot = CanOpen(m_bootPath.c_str());
    m_hasRootfs = CanOpen(m_rootfsPath.c_str());
    m_hasLt = FindFirmwareBin();
    return;
  }
  char line[kSettingLineBytes];
  char value[kSettingValueBytes];
  bool named[kKeyCount] = {};
  for (bool first = true;; first = false) {
    memset(line, 0, sizeof(line));
    memset(value, 0, sizeof(value));
    if (!fgets(line, sizeof(line), file))
      break;
    const size_t mark = strlen(kUtf8ByteOrderMark);
    if (first && strncmp(line, kUtf8ByteOrderMark, mark) == 0)
      memmove(line, line + mark, strlen(line + mark) + 1);
    for (size_t i = 0; i < kKeyCount; ++i) {
      const SettingKey& k = kSettingKeys[i];
      if (strncmp(line, k.key, strlen(k.key)) != 0)
        continue;
      if (sscanf(line, k.format, value) != 1)
        value[0] = '\0';
      this->*k.path = value;
      this->*k.present = CanOpen(value);
      named[i] = value[0] != '\0';
      break;
    }
  }
  fclose(file);
  // An image named for a step that cannot be opened would be skipped without a word: the
  // sequence says it at Connect and at the end of every run.
  missing_images.clear();
  for (size_t i = 0; i < kKeyCount; ++i) {
    const SettingKey& k = kSettingKeys[i];
    if (k.step && named[i] && !(this->*k.present))
      missing_images.push_back(this->*k.path);
  }
}

BOOL CDrovikDlg::FindFirmwareBin() {
  m_ltPath = "";
  char directory[kCurrentDirBytes] = {};
  int matches = 0;
  std::string last;
#ifdef _WIN32
  DWORD length = GetCurrentDirectoryA(sizeof(directory), directory);
  if (length == 0 || length >= sizeof(directory))
    return FALSE;
  char pattern[kCurrentDirBytes + 2];
  snprintf(pattern, sizeof(pattern), "%s\\*", directory);
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA(pattern, &entry);
  if (find == INVALID_HANDLE_VALUE)
    return FALSE;
  do {
    if (IsFirmwareName(entry.cFileName)) {
      ++matches;
      last = entry.cFileName;
    }
  } while (FindNextFileA(find, &entry));
  FindClose(find);
#else
  if (!getcwd(directory, sizeof(directory)))
    return FALSE;
  DIR* dir = opendir(directory);
  if (!dir)
    return FALSE;
  while (const dirent* entry = readdir(dir)) {
    if (IsFirmwareName(entry->d_name)) {
      ++matches;
      last = entry->d_name;
    }
  }
  closedir(dir);
#endif
  if (matches > 1) {
    // With several images in the directory any one could be the microcontroller's: flashing
    // that into the bridge chip would break it, so none is taken without setting.cfg.
    AfxMessageBox(
        "More than one .bin file found: LT7911D image not chosen, name it in setting.cfg");
    return FALSE;
  }
  m_ltPath = last;
  return matches == 1 ? TRUE : FALSE;
}
