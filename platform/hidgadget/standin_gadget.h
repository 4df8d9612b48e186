// The gadget stand-in of this PC. In memory for tests that hold the object: it records every
// report and every block handed to the host, serves a scripted queue of host blocks, and can
// refuse writes or model a host that does not poll. Over files for a program run as a
// subprocess: beside the node file, "<node>.reports" gets one line of lowercase hex per report
// written, "<node>.blocks" one line per block handed to the host, and "<node>.host" is read as
// the host's queue of 64-byte blocks, in order.
#ifndef PLATFORM_HIDGADGET_STANDIN_GADGET_H_
#define PLATFORM_HIDGADGET_STANDIN_GADGET_H_

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hidgadget/hid_gadget.h"

namespace hidgadget {

// Every method may be called from any thread.
class StandinGadget : public Gadget {
 public:
  using Bytes = std::vector<uint8_t>;

  WriteResult WriteReport(const uint8_t* report, size_t length, int timeoutMs) override;
  bool PutBlock(const uint8_t (&block)[kBlockSize]) override;
  bool GetBlock(uint8_t (&block)[kBlockSize]) override;

  // The reports written so far, oldest first (refused and dropped ones are not there).
  std::vector<Bytes> Reports();
  size_t ReportCount();
  // Blocks up to |timeoutMs| until at least |count| reports were written; true when they were.
  bool WaitForReports(size_t count, int timeoutMs);
  // The bound (milliseconds) that each report write asked for, oldest first, written or not.
  std::vector<int> WriteBounds();
  void ClearReports();
  // The blocks handed to the host so far, oldest first.
  std::vector<Bytes> HandedBlocks();
  // Queues a host block (cut or padded with zeros to the block size).
  void QueueHostBlock(const Bytes& block);
  // The next |count| report writes are refused.
  void RefuseWrites(int count);
  // Makes the node hold each report until HoldWrites(false) (a host that does not poll): a
  // writer then waits its own bound and gets kTimedOut. With |pastBound| the writer waits for the
  // release whatever its bound, so that a test can act while a write is in hand without racing
  // the bound.
  void HoldWrites(bool hold, bool pastBound = false);
  // Blocks up to |timeoutMs| until a writer waits on a held report; true when one does.
  bool WaitWriterHeld(int timeoutMs);
  // The next |count| block fetches fail.
  void FailFetches(int count);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Bytes> reports_;  // guarded by mutex_
  std::vector<int> bounds_;     // guarded by mutex_
  std::vector<Bytes> handed_;   // guarded by mutex_
  std::deque<Bytes> host_;      // guarded by mutex_
  int refuse_ = 0;              // guarded by mutex_
  int fail_fetches_ = 0;        // guarded by mutex_
  bool hold_ = false;           // guarded by mutex_
  bool hold_past_bound_ = false;  // guarded by mutex_
  int held_writers_ = 0;        // guarded by mutex_
};

// The stand-in over files beside |node| (the root prefix already applied), which must exist as
// the real node must. Null when it cannot be opened read-write.
std::unique_ptr<Gadget> OpenFileGadget(const std::string& node);

}  // namespace hidgadget

#endif  // PLATFORM_HIDGADGET_STANDIN_GADGET_H_
