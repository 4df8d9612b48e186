// What the message and data exchanges tell the conference control about an exchange.
#ifndef RERIREZA_PMEXCHANGEOBSERVER_H_
#define RERIREZA_PMEXCHANGEOBSERVER_H_

#include "common/PMDictionary.h"

// The statuses of OnStatusChange.
enum {
  PMEXCHANGE_STATUS_JOINED = 1,   // information: "JointName", "CurrentJointCount"
  PMEXCHANGE_STATUS_LEFT = 2,     // information: "JointName", "CurrentJointCount"
  PMEXCHANGE_STATUS_ONLINE = 3,   // the exchange has two joints; no information
  PMEXCHANGE_STATUS_OFFLINE = 4,  // it dropped from two joints to one; no information
};

// Implemented by the conference control. Exchanges hold observers by pointer and never own or
// delete them; an observer removes itself (leaves the exchange) before it is destroyed.
class PMExchangeObserver {
 public:
  // Called on the "Msg Data Exchange Thread". |information| stays the caller's and lives for the
  // call; null for statuses 3 and 4. Must return at once and must not call a waiting operation
  // of an exchange manager (open, join, leave, find), which would wait for this very thread.
  virtual void OnStatusChange(unsigned int exchangeId,
                              unsigned int status,
                              PMDictionary* information) = 0;

 protected:
  ~PMExchangeObserver() {}
};

#endif  // RERIREZA_PMEXCHANGEOBSERVER_H_
