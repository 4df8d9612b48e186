/*
 * Registers an ostream over this buffer with the log at LS_INFO and up; with no put area, each
 * character reaches overflow, which gathers a line and tests it at its newline.
 */
#include "tests/support/LogLines.h"

#include <cstdio>
#include <utility>

#include "base/logging.h"

namespace testsupport {

LogLines::LogLines(std::vector<std::string> watched, std::function<void(const std::string&)> sink)
    : watched_(std::move(watched)), sink_(std::move(sink)), stream_(this) {
  talk_base::LogMessage::AddLogToStream(&stream_, talk_base::LS_INFO);
}

LogLines::~LogLines() {
  talk_base::LogMessage::RemoveLogToStream(&stream_);
}

int LogLines::overflow(int c) {
  if (c == EOF)
    return 0;
  if (c != '\n') {
    line_.push_back(static_cast<char>(c));
    return c;
  }
  // A line holding two watched texts gives two records.
  for (const std::string& text : watched_) {
    if (line_.find(text) != std::string::npos)
      sink_("log:" + text);
  }
  line_.clear();
  return c;
}

}  // namespace testsupport
