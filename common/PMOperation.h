// A named operation: a request to run an operation of an object, known by its name, with its
// own copy of the arguments, on the thread of an executor.
#ifndef COMMON_PMOPERATION_H_
#define COMMON_PMOPERATION_H_

#include <memory>
#include <string>

#include "common/PMDictionary.h"
#include "common/PMOperationLife.h"

// Implemented by objects that define named operations. Never deleted through this interface.
class PMOperationDefs {
 public:
  // Executor's thread. Performs |name| with |arguments| (owned by the operation), filling
  // |result| (owned by the caller of this function).
  virtual void OnExecute(const std::string& name,
                         PMDictionary* arguments,
                         PMDictionary* result) = 0;
  // Executor's thread, after OnExecute of a plain run, with the same result.
  virtual void OnReturn(const std::string& name, PMDictionary* result) = 0;

 protected:
  ~PMOperationDefs() {}
};

// Told when an operation has run. Never deleted through this interface.
class PMOperationObserver {
 public:
  enum { kStatusDone = 2 };
  // Executor's thread, after the operation ran; |status| is kStatusDone.
  virtual void OnOperationDone(int status) = 0;

 protected:
  ~PMOperationObserver() {}
};

// One request. Made by PMOperationManager and owned by the executor it is handed to, which
// runs it once on its own thread and deletes it.
class PMOperation {
 public:
  PMOperation() : observer_(nullptr), target_(nullptr) {}
  PMOperation(const PMOperation&) = delete;
  PMOperation& operator=(const PMOperation&) = delete;

  // Any thread, before the operation is handed over. Stores |target| (not owned) and |name|
  // and copies every entry of |arguments| into the operation's own arguments, replacing
  // entries of the same key. Returns true.
  bool SetOperation(PMOperationDefs* target,
                    const std::string& name,
                    const PMDictionary& arguments);
  // Any thread, before the operation is handed over. |observer| is not owned; may be null.
  void SetObserver(PMOperationObserver* observer) { observer_ = observer; }
  // Any thread, before the operation is handed over. Once |life| has ended the target is not
  // called any more (the observer still is); null: the target outlives the operation.
  void SetLife(const std::shared_ptr<PMOperationLife>& life) { life_ = life; }
  std::string GetOperationName() const { return name_; }

  // Executor's thread; blocks for as long as the target's callbacks take. Calls the target's
  // OnExecute with the operation's arguments and a fresh result, then OnReturn with that
  // result, then the observer (if any) with status 2. The result is discarded. Returns true.
  bool ExecOperation();

  // Executor's thread. Calls OnExecute with a fresh result and, when |extra| is given, with a
  // merge of |extra| and the operation's own arguments (own entries win on equal keys);
  // OnReturn is not called; then the observer (if any). When |result| is given it receives
  // the new result dictionary, owned by the caller; otherwise the result is discarded.
  // |extra| stays owned by the caller. Returns true.
  bool ExecOperation(PMDictionary* extra, PMDictionary** result);

  // Executor's thread. Hands |result| (not owned) to the target's OnReturn.
  void ReturnOperation(PMDictionary* result);

 private:
  PMOperationObserver* observer_;
  PMOperationDefs* target_;
  std::shared_ptr<PMOperationLife> life_;
  std::string name_;
  PMDictionary arguments_;
};

// Stands for a thread on which operations run.
class PMOperationExecutor {
 public:
  virtual ~PMOperationExecutor() {}

  // Caller's thread. Takes ownership of |operation|: runs its ExecOperation() once on the
  // executor's own thread and deletes it afterwards. With |synchronous| true, returns only
  // after it has run (so it must never be called on the executor's own thread), else at once.
  virtual void ExecOperation(PMOperation* operation, bool synchronous) = 0;

  // Caller's thread. Runs |name| directly; |arguments| and |result| stay the caller's. The
  // default refuses and returns false.
  virtual bool ExecSelfOperation(const std::string& name,
                                 PMDictionary* arguments,
                                 PMDictionary* result);

  // Caller's thread. Keeps |operation| as a standing operation under |id| and takes ownership
  // of it when returning true; on false the caller keeps it. The default refuses.
  virtual bool SetOperation(PMOperation* operation, unsigned int id);

  // Caller's thread. Drops the standing operation |id|. The default refuses and returns false.
  virtual bool RemoveOperation(unsigned int id);

  // Any thread. Whether the calling thread is the one the executor runs operations on, so that a
  // caller about to wait for an operation can tell it would wait for itself. The default does
  // not know and says false.
  virtual bool IsExecutorThread();
};

#endif  // COMMON_PMOPERATION_H_
