// A second judge of the identities that peers present when they ask this device to host a
// session: the player asks it about a requester that its own configured accounts refuse. The
// system provides no judge; an application that has one hands it to the player
// (RERireza::SetUserAuthenticator).
#ifndef RERIREZA_PMUSERAUTHENTICATOR_H_
#define RERIREZA_PMUSERAUTHENTICATOR_H_

#include <string>

class PMUserAuthenticator {
 public:
  virtual ~PMUserAuthenticator();

  // A reception's thread, one request at a time per reception; should answer promptly, since
  // the requester waits. |user| and |password| are the request's texts (the password normally
  // the 32 lower-case hexadecimal characters of its MD5 digest). True accepts the requester.
  virtual bool Authenticate(const std::string& user, const std::string& password) = 0;
};

#endif  // RERIREZA_PMUSERAUTHENTICATOR_H_
