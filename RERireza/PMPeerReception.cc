/*
 * Holds the owner domain and gives the base defaults: Init fails and a direct probe gets no reply.
 * Subclasses supply Start, Stop and real answers.
 */
#include "RERireza/PMPeerReception.h"

PMPeerReception::PMPeerReception(PMLiveDomain* owner) : owner_domain_(owner) {}

PMPeerReception::~PMPeerReception() {}

bool PMPeerReception::Init() {
  return false;
}

void PMPeerReception::OnDirectProbe(PMPacketHeader& /*header*/,
                                    unsigned char* /*body*/,
                                    int /*body_len*/,
                                    unsigned char** reply,
                                    int& reply_len) {
  if (reply)
    *reply = nullptr;
  reply_len = 0;
}
