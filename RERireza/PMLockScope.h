// Holding a channel's send lock where a channel may have none.
#ifndef RERIREZA_PMLOCKSCOPE_H_
#define RERIREZA_PMLOCKSCOPE_H_

#include "base/criticalsection.h"

// Holds |cs| for its own lifetime when it is not null, blocking in the constructor until it is
// had; does nothing for null. Does not own |cs|, which must outlive it.
class PMLockScope {
 public:
  explicit PMLockScope(talk_base::CriticalSection* cs) : cs_(cs) {
    if (cs_)
      cs_->Enter();
  }
  ~PMLockScope() {
    if (cs_)
      cs_->Leave();
  }
  PMLockScope(const PMLockScope&) = delete;
  PMLockScope& operator=(const PMLockScope&) = delete;

 private:
  talk_base::CriticalSection* const cs_;
};

#endif  // RERIREZA_PMLOCKSCOPE_H_
