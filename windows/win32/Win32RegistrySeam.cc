// The registry seam's adapters (see Win32RegistrySeam.h).
#include "windows/win32/Win32RegistrySeam.h"

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace w32 {
namespace {

// One stored registry value: `is_dword` decides whether `dword` or `text` holds it, and the other
// field is left at its default.
struct Value {
  bool is_dword;
  DWORD dword;
  std::string text;
};

// Each key name maps to its values by value name. Every adapter function and setter reaches the
// one instance through TheMap().
struct Map {
  std::mutex lock;  // guards `keys`
  std::map<std::string, std::map<std::string, Value>> keys;
};

Map& TheMap() {
  static Map* map = new Map;  // lives until exit: handles point into it
  return *map;
}

// A portable key handle is the key's name, kept in the map.
HANDLE PortableOpen(const char* subkey) {
  Map& m = TheMap();
  std::lock_guard<std::mutex> hold(m.lock);
  // emplace adds an empty value map only when the name is new, so reopening a key keeps its
  // values. A null subkey opens the key named "". The handle is the address of the map's own key
  // string, which stays put because std::map nodes never move and keys are never erased.
  auto it = m.keys.emplace(subkey ? subkey : "", std::map<std::string, Value>()).first;
  return const_cast<std::string*>(&it->first);
}

// The caller must hold the map's lock. `key` is a name pointer from PortableOpen, looked up by its
// text; a null value name means "".
const Value* Find(HANDLE key, const char* name) {
  Map& m = TheMap();
  auto k = m.keys.find(*static_cast<std::string*>(key));
  if (k == m.keys.end())
    return nullptr;
  auto v = k->second.find(name ? name : "");
  return v == k->second.end() ? nullptr : &v->second;
}

BOOL PortableDword(HANDLE key, const char* name, DWORD* value) {
  std::lock_guard<std::mutex> hold(TheMap().lock);
  // A null handle, as from a failed open, yields FALSE instead of being dereferenced.
  const Value* v = key ? Find(key, name) : nullptr;
  if (!v || !v->is_dword)
    return FALSE;
  *value = v->dword;
  return TRUE;
}

BOOL PortableString(HANDLE key, const char* name, char* buffer, DWORD size) {
  std::lock_guard<std::mutex> hold(TheMap().lock);
  const Value* v = key ? Find(key, name) : nullptr;
  // The buffer must hold the text and its terminator: "abc" needs size 4, and size 3 fails. The
  // portable copy always ends in a terminator.
  if (!v || v->is_dword || v->text.size() + 1 > size)
    return FALSE;
  std::memcpy(buffer, v->text.c_str(), v->text.size() + 1);
  return TRUE;
}

// Nothing to free: the handle points at a name the map owns.
void PortableClose(HANDLE) {}

BOOL PortableFileExists(const char* path) {
  struct stat st;
  // Only regular files count; a directory, a missing path or a null path gives FALSE.
  return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

const RegistryCalls kPortable = {&PortableOpen, &PortableDword, &PortableString, &PortableClose,
                                 &PortableFileExists};

#ifdef _WIN32
HANDLE RealOpen(const char* subkey) {
  HKEY key = nullptr;
  // Creates the key when it is absent and opens it for reading only; any failure gives a null
  // handle.
  if (RegCreateKeyExA(HKEY_CURRENT_USER, subkey, 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return nullptr;
  return key;
}
BOOL RealDword(HANDLE key, const char* name, DWORD* value) {
  // size starts at 4, so a longer value makes the query fail rather than overrun `v`.
  DWORD type = 0, size = sizeof(DWORD), v = 0;
  if (RegQueryValueExA(static_cast<HKEY>(key), name, nullptr, &type, reinterpret_cast<BYTE*>(&v),
                       &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return FALSE;
  *value = v;
  return TRUE;
}
BOOL RealString(HANDLE key, const char* name, char* buffer, DWORD size) {
  DWORD type = 0;
  // `size` is passed in and updated by the call; a value longer than the buffer fails, and the
  // text may come back unterminated.
  return RegQueryValueExA(static_cast<HKEY>(key), name, nullptr, &type,
                          reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS &&
         type == REG_SZ;
}
void RealClose(HANDLE key) {
  RegCloseKey(static_cast<HKEY>(key));
}
BOOL RealFileExists(const char* path) {
  DWORD a = GetFileAttributesA(path);
  // Directories are excluded, as in the portable adapter.
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}
const RegistryCalls kReal = {&RealOpen, &RealDword, &RealString, &RealClose, &RealFileExists};
#endif

}  // namespace

const RegistryCalls& PortableRegistry() {
  return kPortable;
}

const RegistryCalls* RealRegistry() {
#ifdef _WIN32
  return &kReal;
#else
  return nullptr;
#endif
}

Seam<RegistryCalls>& RegistrySeam() {
  // Chosen once, on first use: the real adapter on Windows, the portable one elsewhere.
  static Seam<RegistryCalls> seam(RealRegistry() ? RealRegistry() : &PortableRegistry());
  return seam;
}

void PortableRegistrySetDword(const char* subkey, const char* name, DWORD value) {
  Map& m = TheMap();
  std::lock_guard<std::mutex> hold(m.lock);
  // operator[] creates the key and the value name as needed and replaces any earlier value of
  // either type.
  m.keys[subkey][name] = Value{true, value, std::string()};
}

void PortableRegistrySetString(const char* subkey, const char* name, const char* value) {
  Map& m = TheMap();
  std::lock_guard<std::mutex> hold(m.lock);
  m.keys[subkey][name] = Value{false, 0, value};
}

// Removes every value but keeps every key, so handles from PortableOpen still resolve and their
// queries just return FALSE.
void PortableRegistryClear() {
  Map& m = TheMap();
  std::lock_guard<std::mutex> hold(m.lock);
  for (auto& k : m.keys)
    k.second.clear();  // keys stay: open handles point at their names
}

}  // namespace w32
