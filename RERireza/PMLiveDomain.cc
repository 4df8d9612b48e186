/*
 * Default behaviour that implementations override as needed: a logout that does nothing, the
 * stored error and state, no channel information and an acceptor token of 0.
 */
#include "RERireza/PMLiveDomain.h"

PMLiveDomain::PMLiveDomain() : error_(0), state_(0) {}

PMLiveDomain::~PMLiveDomain() {}

bool PMLiveDomain::Logout() {
  return true;
}

int PMLiveDomain::GetError() {
  return error_;
}

int PMLiveDomain::GetState() {
  return state_;
}

buzz::XmlElement* PMLiveDomain::GetChannelInfo() {
  return nullptr;
}

int PMLiveDomain::GetChannelAcceptorToken() {
  return 0;
}

PMStreamHub* PMLiveDomain::OpenHostChannelsAnswering(PMStreamTypeFlag wanted,
                                                     PMStreamTypeFlag& obtained,
                                                     int acceptor_token,
                                                     const std::function<bool()>& answer) {
  // A null |answer| is skipped and the host channels are opened at once; only an |answer| that
  // returns false ends the set-up with null, before any channels are opened here.
  if (answer && !answer())
    return nullptr;
  return OpenHostChannels(wanted, obtained, acceptor_token);
}
