/*
 * Runs one operation on the executor's thread. SetOperation fills it beforehand. Either
 * ExecOperation form then calls the target inside a separate Entered scope per callback, which
 * consults the optional life, and finally tells the observer. PMOperationExecutor's defaults
 * refuse each optional service.
 */
#include "common/PMOperation.h"

#include <memory>

bool PMOperation::SetOperation(PMOperationDefs* target,
                               const std::string& name,
                               const PMDictionary& arguments) {
  target_ = target;
  name_ = name;
  // Entries already held stay unless |arguments| has the same key, so a second SetOperation merges
  // rather than replaces.
  for (const auto& entry : arguments)
    arguments_[entry.first] = entry.second;
  return true;
}

namespace {

// Holds the target's life for the calls of one scope; |live| says whether the target may be
// called.
class Entered {
 public:
  // No life counts as live; with a life, Enter both checks that it has not ended and records the
  // call so that End waits for it.
  explicit Entered(PMOperationLife* life) : life_(life), live_(!life || life->Enter()) {}
  ~Entered() {
    // Leave only after a successful Enter: a refused Enter must not lower the count.
    if (life_ && live_)
      life_->Leave();
  }
  bool live() const { return live_; }

 private:
  PMOperationLife* life_;
  bool live_;
};

}  // namespace

bool PMOperation::ExecOperation() {
  PMDictionary result;
  // Each call holds the life by itself: a target may end it from inside OnExecute.
  {
    Entered entered(life_.get());
    if (entered.live())
      target_->OnExecute(name_, &arguments_, &result);
  }
  {
    Entered entered(life_.get());
    if (entered.live())
      target_->OnReturn(name_, &result);
  }
  if (observer_)
    observer_->OnOperationDone(PMOperationObserver::kStatusDone);
  return true;
}

bool PMOperation::ExecOperation(PMDictionary* extra, PMDictionary** result) {
  std::unique_ptr<PMDictionary> fresh(new PMDictionary());
  {
    Entered entered(life_.get());
    if (entered.live()) {
      PMDictionary merged;
      if (extra) {
        // Extra is copied first and the own arguments over it, so own entries win; e.g. extra
        // {a:1, b:2} with own {b:3} gives {a:1, b:3}.
        for (const auto& entry : *extra)
          merged[entry.first] = entry.second;
        for (const auto& entry : arguments_)
          merged[entry.first] = entry.second;
      }
      target_->OnExecute(name_, extra ? &merged : &arguments_, fresh.get());
    }
  }
  if (observer_)
    observer_->OnOperationDone(PMOperationObserver::kStatusDone);
  // Without |result| the unique_ptr deletes the fresh dictionary on return.
  if (result)
    *result = fresh.release();
  return true;
}

void PMOperation::ReturnOperation(PMDictionary* result) {
  Entered entered(life_.get());
  if (entered.live())
    target_->OnReturn(name_, result);
}

bool PMOperationExecutor::ExecSelfOperation(const std::string& /*name*/,
                                            PMDictionary* /*arguments*/,
                                            PMDictionary* /*result*/) {
  return false;
}

bool PMOperationExecutor::SetOperation(PMOperation* /*operation*/, unsigned int /*id*/) {
  return false;
}

bool PMOperationExecutor::RemoveOperation(unsigned int /*id*/) {
  return false;
}

bool PMOperationExecutor::IsExecutorThread() {
  return false;
}
