// The USB HID gadget of the tests that hold or refuse writes: platform/hidgadget's stand-in in
// memory. While the object lives, every open of "/dev/hidg0" hands the gadget writer a handle on
// the one stand-in the test holds, so the test sees the reports of every open and every writer,
// can hold the writes as a computer that stops reading does (bounded by the bound each write
// asks, or past it), and reads the bound each write asked for.
#ifndef TESTS_PMDESKTOP_RV1126_GADGETSTANDIN_H_
#define TESTS_PMDESKTOP_RV1126_GADGETSTANDIN_H_

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/hidgadget/hid_gadget.h"
#include "platform/hidgadget/standin_gadget.h"

namespace gadgettest {

// Made and destroyed on the test thread; the stand-in may be called from any thread.
class GadgetStandin {
 public:
  GadgetStandin() {
    previous_ = hidgadget::SetGadgetOpener([this](const std::string& path) {
      std::unique_ptr<hidgadget::Gadget> handle;
      if (path == "/dev/hidg0")
        handle.reset(new Handle(&gadget_));
      else
        errno = ENOENT;
      return handle;
    });
  }
  // The writers must have closed their handles.
  ~GadgetStandin() { hidgadget::SetGadgetOpener(previous_); }
  GadgetStandin(const GadgetStandin&) = delete;
  GadgetStandin& operator=(const GadgetStandin&) = delete;

  hidgadget::StandinGadget& gadget() { return gadget_; }

  // The reports written from the |from|th on, each as a string of its bytes.
  std::vector<std::string> ReportsFrom(size_t from) {
    std::vector<std::string> out;
    const std::vector<hidgadget::StandinGadget::Bytes> all = gadget_.Reports();
    for (size_t i = from; i < all.size(); ++i)
      out.emplace_back(all[i].begin(), all[i].end());
    return out;
  }

 private:
  // Forwards to the test's stand-in; closing it leaves the stand-in.
  class Handle : public hidgadget::Gadget {
   public:
    explicit Handle(hidgadget::StandinGadget* gadget) : gadget_(gadget) {}
    hidgadget::WriteResult WriteReport(const uint8_t* report,
                                       size_t length,
                                       int timeoutMs) override {
      return gadget_->WriteReport(report, length, timeoutMs);
    }
    bool PutBlock(const uint8_t (&block)[hidgadget::kBlockSize]) override {
      return gadget_->PutBlock(block);
    }
    bool GetBlock(uint8_t (&block)[hidgadget::kBlockSize]) override {
      return gadget_->GetBlock(block);
    }

   private:
    hidgadget::StandinGadget* const gadget_;
  };

  hidgadget::StandinGadget gadget_;
  hidgadget::GadgetOpener previous_;
};

}  // namespace gadgettest

#endif  // TESTS_PMDESKTOP_RV1126_GADGETSTANDIN_H_
