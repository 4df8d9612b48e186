// The issuer of local commands as a test sees it: records every reply (name and a copy of its
// values, which the service frees when the call returns) and signals each.
#ifndef TESTS_SUPPORT_CONFERENCE_RECORDINGISSUER_H_
#define TESTS_SUPPORT_CONFERENCE_RECORDINGISSUER_H_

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

  void OnCommand(const std::string& name, PMDictionary* values, PMDictionary*) override;
  std::vector<Reply> Replies();
  // "<name> <values>" of every reply so far, the values as a dictionary prints.
  std::vector<std::string> Lines();

  talk_base::Event replied{false, false};  // auto reset

 private:
  std::mutex mutex_;
  std::vector<Reply> replies_;
};

}  // namespace conferencetest

#endif  // TESTS_SUPPORT_CONFERENCE_RECORDINGISSUER_H_
