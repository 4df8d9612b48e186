// The issuer of local commands as a test sees it: records every reply (name and a copy of its
// values, which the service frees when the call returns) and signals each.
#ifndef TESTS_SESSION_CONTROL_CONFERENCECONTROL_RECORDINGISSUER_H_
#define TESTS_SESSION_CONTROL_CONFERENCECONTROL_RECORDINGISSUER_H_

#include <mutex>
#include <string>
#include <vector>

#include "RERireza/CommandService.h"
#include "base/event.h"
#include "common/PMDictionary.h"

namespace conferencetest {

class RecordingIssuer : public PMCommandHandler {
 public:
  struct Reply {
    std::string name;
    PMDictionary values;
  };

  void OnCommand(const std::string& name, PMDictionary* values, PMDictionary*) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      replies_.push_back(Reply{name, values ? *values : PMDictionary()});
    }
    replied.Set();
  }
  std::vector<Reply> Replies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return replies_;
  }
  // "<name> <values>" of every reply so far, the values as a dictionary prints.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const Reply& reply : Replies())
      lines.push_back(reply.name + " " + PMObj(reply.values).ToStr());
    return lines;
  }

  talk_base::Event replied{false, false};  // auto reset

 private:
  std::mutex mutex_;
  std::vector<Reply> replies_;
};

}  // namespace conferencetest

#endif  // TESTS_SESSION_CONTROL_CONFERENCECONTROL_RECORDINGISSUER_H_
