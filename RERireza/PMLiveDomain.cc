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
