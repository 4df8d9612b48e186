// The process-wide registry of the desktop originals that copies share, keyed by the negotiated
// requirement value. Each copy holds one reference; an entry holds none of its own.
#ifndef PMDESKTOP_PMDESKTOPORIGINALHOLDER_H_
#define PMDESKTOP_PMDESKTOPORIGINALHOLDER_H_

#include <cstdint>
#include <map>

#include "base/criticalsection.h"

class PMDesktopOriginal;
class RERirezaBulletinBoard;

// Any thread. Every operation but GetDefaultHolder runs under the holder's lock and blocks only
// for it; a desktop original is never destroyed with the lock held, so that copies looking up or
// returning meanwhile go on.
class PMDesktopOriginalHolder {
 public:
  // The holder, made on first use (concurrent first calls get the same one).
  static PMDesktopOriginalHolder* GetDefaultHolder();

  PMDesktopOriginalHolder();
  ~PMDesktopOriginalHolder();

  // The original registered under |id| with one more reference, or null.
  PMDesktopOriginal* GetDesktopOriginal(uint32_t id);
  // False, touching neither |out| nor |board|, when |id| is registered. Otherwise makes an
  // original that owns |board|, negotiates |id| as its requirement, records |initializer| (a
  // PMDesktopCopy, not owned), registers it with one reference, stores it in |out| (when not
  // null) and returns true. The original is neither initialised nor started.
  bool GetNewDesktopOriginal(RERirezaBulletinBoard* board,
                             uint32_t id,
                             void* initializer,
                             PMDesktopOriginal** out);
  // Gives back one reference of |original|; the last one removes its entry and destroys it (on
  // the calling thread, after the lock is left: its destruction stops its threads). An original
  // the holder does not hold is left alone.
  void ReturnDesktopOriginal(PMDesktopOriginal* original);

 private:
  talk_base::CriticalSection m_Lock;                   // guards m_Originals and the counts
  std::map<uint32_t, PMDesktopOriginal*> m_Originals;  // one entry per live original
};

#endif  // PMDESKTOP_PMDESKTOPORIGINALHOLDER_H_
