/*
 * Runs the blocking IP look-up of the stored address on the worker thread.
 */
#include "base/asyncresolver.h"

namespace talk_base {

AsyncResolver::AsyncResolver() : error_(0) {}

void AsyncResolver::DoWork() {
  error_ = 0;
  addr_.ResolveIP(&error_);
}

}  // namespace talk_base
