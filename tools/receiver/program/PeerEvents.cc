/*
 * Turns the peer's report lines into the program's printed lines by trying fixed prefixes in
 * order, and returns empty for anything unmatched. Job lines are split at their first colon into a
 * name and what follows.
 */
#include "tools/receiver/program/PeerEvents.h"

namespace receiverprogram {

namespace {

// True, with the text after |prefix| in |rest|, when |line| starts with it; a line shorter than
// the prefix compares unequal.
bool TakePrefix(const std::string& line, const std::string& prefix, std::string* rest) {
  if (line.compare(0, prefix.size(), prefix) != 0)
    return false;
  *rest = line.substr(prefix.size());
  return true;
}

// The size check comes first so that text.size() - suffix.size() cannot wrap below zero.
bool TakeSuffix(const std::string& text, const std::string& suffix, std::string* rest) {
  if (text.size() < suffix.size() ||
      text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  *rest = text.substr(0, text.size() - suffix.size());
  return true;
}

// The feature line of the host command's return "<code>".
std::string FeatureLine(const std::string& code, const char* done, const char* failed) {
  // Only the code "0" counts as success; "3" gives "rx: desktop feature start failed 3".
  if (code == "0")
    return std::string("rx: desktop feature ") + done;
  return std::string("rx: desktop feature ") + failed + " " + code;
}

}  // namespace

std::string EventLine(const std::string& line) {
  std::string rest;
  if (TakePrefix(line, "joined:", &rest))
    return "rx: joined " + rest;
  if (TakePrefix(line, "left:", &rest))
    return "rx: left " + rest;
  if (TakePrefix(line, "return:PM_PBC_CMD_StartFeatureReturn:", &rest))
    return FeatureLine(rest, "started", "start failed");
  if (TakePrefix(line, "return:PM_PBC_CMD_StopFeatureReturn:", &rest))
    return FeatureLine(rest, "stopped", "stop failed");
  if (TakePrefix(line, "job:", &rest)) {
    // "<name>:event:<code>[:unsent]" or "<name>:no-joiner"; job names hold no colon.
    const size_t colon = rest.find(':');
    if (colon == std::string::npos)
      return std::string();
    const std::string name = rest.substr(0, colon);
    const std::string what = rest.substr(colon + 1);
    std::string code;
    if (TakePrefix(what, "event:", &code)) {
      std::string unsent;
      // "job:scan:event:7:unsent" gives the name "scan" and "rx: job scan answer 7 not sent".
      if (TakeSuffix(code, ":unsent", &unsent))
        return "rx: job " + name + " answer " + unsent + " not sent";
      return "rx: job " + name + " answered " + code;
    }
    if (what == "no-joiner")
      return "rx: job " + name + " without a joiner";
  }
  return std::string();
}

}  // namespace receiverprogram
