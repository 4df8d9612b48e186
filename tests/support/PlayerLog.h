// Where a test's player writes its log. The player opens the file that "PM_Player_Config_LogFile"
// names when it initialises, and again at each post while it lives; the setting's default,
// "RERireza.log", is relative and would land in whatever folder the test program runs in (the
// source tree when run from there). A test that makes a player (directly, through a translator or
// through PMSystem) names this object's file instead, or "" for no file at all, and never posts
// the default.
#ifndef TESTS_SUPPORT_PLAYERLOG_H_
#define TESTS_SUPPORT_PLAYERLOG_H_

#include <string>

namespace pmtest {

// Made and destroyed on the test's thread, before the player is made and after it is gone.
class PlayerLog {
 public:
  PlayerLog();
  // The setting is emptied (a player made later opens no file), file logging ends and the
  // folder goes.
  ~PlayerLog();
  PlayerLog(const PlayerLog&) = delete;
  PlayerLog& operator=(const PlayerLog&) = delete;

  // The log file's path, in a folder of this object's own; empty when the folder could not be
  // made (the player then opens no file).
  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_PLAYERLOG_H_
