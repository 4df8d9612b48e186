/*
 * Out-of-line constructor and destructor for the signal-based socket interface.
 */
#include "base/asyncsocket.h"

namespace talk_base {

AsyncSocket::AsyncSocket() {}

AsyncSocket::~AsyncSocket() {}

}  // namespace talk_base
