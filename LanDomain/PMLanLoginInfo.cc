/*
 * Gathers the identity that queries and challenges carry; board values replace the 0xffff default,
 * and credentials are added only when the owner domain is also a PMLanLoginInfo.
 */
#include "LanDomain/PMLanLoginInfo.h"

#include "RERireza/PMLiveDomain.h"
#include "RERireza/RERirezaBulletinBoard.h"

PMLanLoginInfo::~PMLanLoginInfo() {}

LanAdvQueryInfo PMLanGatherQueryInfo(PMLiveDomain* owner) {
  LanAdvQueryInfo info;
  info.device_id = 0xffff;
  if (RERirezaBulletinBoard* board = GetRERirezaBulletinBoard()) {
    info.host_name = board->GetHostName();
    info.device_id = board->DeviceID;
  }
  if (PMLanLoginInfo* login = dynamic_cast<PMLanLoginInfo*>(owner))
    login->GetLoginInfo(info.user_name, info.password);
  return info;
}
