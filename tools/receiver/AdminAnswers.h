// The receiver peer's answers to the administration and camera commands a transmitter's session
// model sends: "GetJoinerList" (the joiners of the process's conference host, one key each),
// "SetAdminPassword" and "ResetAdminPassword" (taken; the password is not kept or shown),
// "GetCameraList" (a camera and no speakerphone), "AcquireCamera" (the asker's "JoinerID" and a
// token) and "ReleaseCamera" (the asker's "JoinerID"). Each command is reported to the sink as
// "admin:<name>".
//
// Threads: registered and removed on the peer's owner thread; answered on the receiving thread.
#ifndef TOOLS_RECEIVER_ADMINANSWERS_H_
#define TOOLS_RECEIVER_ADMINANSWERS_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "RERireza/CommandService.h"
#include "common/PMDictionary.h"

class PMCommandManager;

namespace receiverpeer {

class AdminAnswers final : public PMCommandHandler {
 public:
  // The token this peer hands out for its camera.
  static constexpr const char* kCameraToken = "camera-token-1";

  // |say| reports to the peer's sink; |joiners| lists the registered joiners.
  AdminAnswers(std::function<void(const std::string&)> say,
               std::function<std::vector<std::string>()> joiners)
      : say_(std::move(say)), joiners_(std::move(joiners)) {}

  // Registers (or removes) the answers with |manager| (not owned).
  void Register(PMCommandManager* manager, bool add);

  void OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) override;

 private:
  std::function<void(const std::string&)> say_;
  std::function<std::vector<std::string>()> joiners_;
};

}  // namespace receiverpeer

#endif  // TOOLS_RECEIVER_ADMINANSWERS_H_
