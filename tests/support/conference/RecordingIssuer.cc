/*
 * Collects the replies of local commands for a test. OnCommand copies the name and values under
 * the mutex, then signals replied; Replies and Lines return snapshots.
 */
#include "tests/support/conference/RecordingIssuer.h"

namespace conferencetest {

void RecordingIssuer::OnCommand(const std::string& name, PMDictionary* values, PMDictionary*) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A null values pointer is stored as an empty dictionary.
    replies_.push_back(Reply{name, values ? *values : PMDictionary()});
  }
  replied.Set();
}

std::vector<RecordingIssuer::Reply> RecordingIssuer::Replies() {
  std::lock_guard<std::mutex> lock(mutex_);
  return replies_;
}

std::vector<std::string> RecordingIssuer::Lines() {
  std::vector<std::string> lines;
  for (const Reply& reply : Replies())
    lines.push_back(reply.name + " " + PMObj(reply.values).ToStr());
  return lines;
}

}  // namespace conferencetest
