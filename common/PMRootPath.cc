/*
 * Prefixes PM_ROOT with trailing slashes trimmed: with "/tmp/t/", "etc/x" gives "/tmp/t/etc/x".
 */
#include "common/PMRootPath.h"

#include <cstdlib>

std::string PMRootPath(const std::string& path) {
  const char* root = getenv("PM_ROOT");
  if (!root || !*root)
    return path;
  std::string rooted(root);
  while (!rooted.empty() && rooted.back() == '/')
    rooted.pop_back();
  if (path.empty() || path.front() != '/')
    rooted += '/';
  return rooted + path;
}
