/*
 * Answers six administration and camera commands for a command manager. Register adds or removes
 * this handler for each name in kAnswered. OnCommand reports each command to the sink, then fills
 * the result by name; the two password commands get only error code 0.
 */
#include "tools/receiver/AdminAnswers.h"

#include "RERireza/CommandManager.h"
#include "RERireza/PMCommandErrors.h"

namespace receiverpeer {

namespace {

const char* const kAnswered[] = {"GetJoinerList", "SetAdminPassword", "ResetAdminPassword",
                                 "GetCameraList", "AcquireCamera",    "ReleaseCamera"};

// Returns an empty string when args is null, has no "JoinerID" key, or holds it as something other
// than a string.
std::string JoinerOf(const PMDictionary* args) {
  if (!args)
    return std::string();
  auto it = args->find("JoinerID");
  return it != args->end() && it->second.GetType() == OT_STR ? it->second.GetStr() : "";
}

}  // namespace

void AdminAnswers::Register(PMCommandManager* manager, bool add) {
  if (!manager)
    return;
  for (const char* name : kAnswered) {
    if (add)
      manager->AddCommandHandler(name, this);
    else
      manager->RemoveCommandHandler(name, this);
  }
}

// say_ runs before the null check, so a command is reported even when there is no result to fill.
void AdminAnswers::OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) {
  say_("admin:" + name);
  if (!result)
    return;
  if (name == "GetJoinerList") {
    // Keys only: an "ErrorCode" key would read as one more joiner.
    for (const std::string& id : joiners_())
      (*result)[id] = PMObj("");
  } else if (name == "GetCameraList") {
    (*result)["GetCameraList"] = PMObj(true);
    (*result)["GetSpeakphone"] = PMObj(false);
  } else if (name == "AcquireCamera") {
    (*result)["JoinerID"] = PMObj(JoinerOf(args).c_str());
    (*result)["Token"] = PMObj(kCameraToken);
  } else if (name == "ReleaseCamera") {
    (*result)["JoinerID"] = PMObj(JoinerOf(args).c_str());
  } else {
    // SetAdminPassword, ResetAdminPassword and any other name passed in end here with error code
    // 0.
    PMSetErrorCode(*result, 0);
  }
}

}  // namespace receiverpeer
