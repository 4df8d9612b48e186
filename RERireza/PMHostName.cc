#include "RERireza/PMHostName.h"

#include <unistd.h>

#include <cstdio>

#include "RERireza/RERirezaBulletinBoard.h"
#include "common/PMRootPath.h"

namespace {

const char kFallbackName[] = "RERireza";
const size_t kNameCapacity = 64;  // 63 characters and the terminating zero

}  // namespace

std::string PMGetHostName() {
  if (RERirezaBulletinBoard* board = GetRERirezaBulletinBoard())
    return board->GetHostName();
  return PMDeviceHostName();
}

std::string PMDeviceHostName() {
  return PMReadDeviceHostName(PMRootPath("/tmp/ifconfig_result"), gethostname);
}

std::string PMReadDeviceHostName(const std::string& ifconfig_result, PMHostNameCall call) {
  char buffer[kNameCapacity] = {};
  if (FILE* file = fopen(ifconfig_result.c_str(), "r")) {
    if (!fgets(buffer, sizeof(buffer), file))
      buffer[0] = '\0';
    fclose(file);
    // The line break ends the line, not the name: kept, it would reach every message id and
    // every announcement of the device.
    std::string name(buffer);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
      name.pop_back();
    return name;
  }
  if (call(buffer, sizeof(buffer) - 1) != 0 || buffer[0] == '\0')
    return kFallbackName;
  std::string name(buffer);
  const size_t dot = name.find('.');
  if (dot != std::string::npos)
    name.resize(dot);
  return name;
}
