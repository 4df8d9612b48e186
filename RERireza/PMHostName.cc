#include "RERireza/PMHostName.h"

#include <unistd.h>

#include <mutex>

#include "RERireza/RERirezaBulletinBoard.h"

namespace {

std::mutex& NameMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by NameMutex().
std::string& Name() {
  static std::string name;
  return name;
}
bool& NameSet() {
  static bool set = false;
  return set;
}

std::string SystemHostName() {
  char buffer[256] = {};
  if (gethostname(buffer, sizeof(buffer) - 1) != 0 || buffer[0] == '\0')
    return "RERireza";
  std::string name(buffer);
  size_t dot = name.find('.');
  if (dot != std::string::npos)
    name.resize(dot);
  return name.empty() ? std::string("RERireza") : name;
}

}  // namespace

std::string PMGetHostName() {
  if (RERirezaBulletinBoard* board = GetRERirezaBulletinBoard())
    return board->GetHostName();
  std::lock_guard<std::mutex> lock(NameMutex());
  if (!NameSet()) {
    Name() = SystemHostName();
    NameSet() = true;
  }
  return Name();
}

void PMSetHostName(const std::string& name) {
  if (RERirezaBulletinBoard* board = GetRERirezaBulletinBoard()) {
    board->SetHostName(name);
    return;
  }
  std::lock_guard<std::mutex> lock(NameMutex());
  Name() = name;
  NameSet() = true;
}
