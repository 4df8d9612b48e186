// The peer record, as far as the command services read it: the peer's user name and password,
// which an authorized command carries to that peer. The player core's peer-record manager owns
// the records and fills in the rest of what it keeps about a peer.
#ifndef RERIREZA_BELONGINGSRECORD_H_
#define RERIREZA_BELONGINGSRECORD_H_

#include <string>

class BelongingsRecord {
 public:
  BelongingsRecord() {}
  virtual ~BelongingsRecord() {}

  // Any thread, as long as nobody changes the record at the same time; never block. The texts
  // are copies.
  std::string GetUserName() const { return user_name_; }
  std::string GetPassword() const { return password_; }
  // The owner's thread.
  void SetUserName(const std::string& name) { user_name_ = name; }
  void SetPassword(const std::string& password) { password_ = password; }

 private:
  std::string user_name_;
  std::string password_;
};

#endif  // RERIREZA_BELONGINGSRECORD_H_
