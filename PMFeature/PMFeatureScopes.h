// The two settings a feature holds while it builds and starts its streamer: its feature board as
// the building thread's "PMFeature_BulletinBoard" (the stages made during the build find the
// board there), and its feature thread as the building thread's current talk_base thread (the
// streamer's messages and timers then belong to the feature thread). Each lasts for its scope.
#ifndef PMFEATURE_PMFEATURESCOPES_H_
#define PMFEATURE_PMFEATURESCOPES_H_

class PMFeatureBulletinBoard;
namespace talk_base {
class Thread;
}

extern const char kPMFeatureBoardFacility[];  // "PMFeature_BulletinBoard"

// Made and destroyed on the building thread. Registers |board| (not owned) for that thread; when
// the thread already has a board registered, that one stays and this scope removes nothing.
class PMFeatureBoardScope {
 public:
  explicit PMFeatureBoardScope(PMFeatureBulletinBoard* board);
  ~PMFeatureBoardScope();
  // Removes the registration before the scope ends (nothing when it did not register).
  void End();

 private:
  bool registered_;
  PMFeatureBoardScope(const PMFeatureBoardScope&) = delete;
  PMFeatureBoardScope& operator=(const PMFeatureBoardScope&) = delete;
};

// Made and destroyed on the building thread. Makes |thread| (not owned) the calling thread's
// current thread and restores the previous one (which may be none) at the end.
class PMCurrentThreadScope {
 public:
  explicit PMCurrentThreadScope(talk_base::Thread* thread);
  ~PMCurrentThreadScope();

 private:
  talk_base::Thread* previous_;
  PMCurrentThreadScope(const PMCurrentThreadScope&) = delete;
  PMCurrentThreadScope& operator=(const PMCurrentThreadScope&) = delete;
};

#endif  // PMFEATURE_PMFEATURESCOPES_H_
