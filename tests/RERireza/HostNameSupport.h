// A host name for tests of the command services that run without a player: a bulletin board of
// the test's own, published as the player publishes its board, with the name set on it.
#ifndef TESTS_RERIREZA_HOSTNAMESUPPORT_H_
#define TESTS_RERIREZA_HOSTNAMESUPPORT_H_

#include <string>

#include "RERireza/RERirezaBulletinBoard.h"

namespace pmtest {

// Test thread. Publishes the board for its scope; no player may exist meanwhile.
class PublishedHostName {
 public:
  explicit PublishedHostName(const std::string& name) {
    board_.SetHostName(name);
    SetRERirezaBulletinBoard(&board_);
  }
  ~PublishedHostName() {
    if (GetRERirezaBulletinBoard() == &board_)
      SetRERirezaBulletinBoard(nullptr);
  }
  PublishedHostName(const PublishedHostName&) = delete;
  PublishedHostName& operator=(const PublishedHostName&) = delete;

 private:
  RERirezaBulletinBoard board_;
};

}  // namespace pmtest

#endif  // TESTS_RERIREZA_HOSTNAMESUPPORT_H_
