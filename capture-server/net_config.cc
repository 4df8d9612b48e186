/*
 * Holds the one network record behind a mutex; each read returns a copy, so a later set leaves
 * copies already taken unchanged.
 */
#include "capture-server/net_config.h"

#include <mutex>

namespace quenlow {
namespace {

// Function-local statics are not used, so the record and its lock live here for the whole process.
std::mutex config_lock;  // guards config
NetConfig config;

}  // namespace

NetConfig GetNetConfig() {
  std::lock_guard<std::mutex> lock(config_lock);
  return config;
}

void SetNetConfig(const NetConfig& new_config) {
  std::lock_guard<std::mutex> lock(config_lock);
  config = new_config;
}

}  // namespace quenlow
