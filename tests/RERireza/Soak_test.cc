// A long exchange between two stacks over loopback: 20,000 commands with returns and 2,000
// acknowledged data packets (100,000 and 10,000 under `make bench`), issued from several threads
// at once with bounded windows. Every command must get exactly one return (or one refusal), every
// packet must arrive whole and in order and be completed exactly once, and the process must hold the same descriptors, threads
// and (outside sanitizer builds) about the same resident memory afterwards as before.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/threadregistry.h"
#include "tests/support/rerireza/LanStackSupport.h"

namespace soak_test {

const int kWaitMs = 120000;  // per wait; generous for the emulated ARM run

// |name| from the environment when it is a positive number, else |fallback|.
int CountFromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : fallback;
}

// The soak's length: CTest runs it at a fifth in each of CI's trees; `make bench` runs the whole
// (PM_SOAK_COMMANDS=100000 PM_SOAK_PACKETS=10000).
const int kCommands = CountFromEnvironment("PM_SOAK_COMMANDS", 20000);
const int kPackets = CountFromEnvironment("PM_SOAK_PACKETS", 2000);
const int kIssuerThreads = 4;
const int kCommandWindow = 64;  // commands in flight at most
const int kPacketWindow = 32;   // data packets unacknowledged at most
const long kResidentSlackKiB = 4096;

// A counting window: Acquire blocks while |limit| are taken.
class Window {
 public:
  explicit Window(int limit) : free_(limit) {}
  bool Acquire() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return free_ > 0; }))
      return false;
    --free_;
    return true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++free_;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int free_;
};

// Counts what happened to each command by its sequence number.
class Ledger {
 public:
  explicit Ledger(int n) : returns_(static_cast<size_t>(n)), refusals_(static_cast<size_t>(n)) {}
  void Return(int seq) { Count(&returns_, seq); }
  void Refusal(int seq) { Count(&refusals_, seq); }
  void Stray() { ++stray_; }
  bool WaitSettled(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return settled_ >= n; });
  }
  // Sequence numbers whose outcome is not exactly one return or one refusal.
  std::vector<int> Wrong() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> wrong;
    for (size_t i = 0; i < returns_.size(); ++i) {
      if (returns_[i] + refusals_[i] != 1)
        wrong.push_back(static_cast<int>(i));
    }
    return wrong;
  }
  int Refusals() {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (int r : refusals_)
      n += r;
    return n;
  }
  int Strays() { return stray_; }

 private:
  void Count(std::vector<int>* v, int seq) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (seq < 0 || static_cast<size_t>(seq) >= v->size()) {
      ++stray_;
      return;
    }
    ++(*v)[static_cast<size_t>(seq)];
    ++settled_;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int> returns_;
  std::vector<int> refusals_;
  int settled_ = 0;
  std::atomic<int> stray_{0};
};

int SeqOf(PMDictionary* args) {
  if (!args)
    return -1;
  PMDictionary::iterator it = args->find("Seq");
  if (it == args->end() || it->second.GetType() != OT_S32)
    return -1;
  return static_cast<int>(it->second);
}

// The far side's handler: answers with the sequence number it was given.
class EchoSeq : public PMCommandHandler {
 public:
  void OnCommand(const std::string&, PMDictionary* args, PMDictionary* result) override {
    if (result)
      (*result)["Seq"] = PMObj(static_cast<int>(SeqOf(args)));
  }
};

// The issuer's return handler, shared by every command.
class Returns : public PMCommandHandler {
 public:
  Returns(Ledger* ledger, Window* window) : ledger_(ledger), window_(window) {}
  void OnCommand(const std::string&, PMDictionary* args, PMDictionary*) override {
    ledger_->Return(SeqOf(args));
    window_->Release();
  }

 private:
  Ledger* ledger_;
  Window* window_;
};

// The body of data packet |seq|: its number in four bytes, then a pattern of its own.
std::string PacketBody(int seq) {
  size_t length = 4 + static_cast<size_t>((seq * 7919) % 3000);
  std::string body(length, '\0');
  for (int i = 0; i < 4; ++i)
    body[static_cast<size_t>(i)] = static_cast<char>((seq >> (24 - 8 * i)) & 0xff);
  for (size_t i = 4; i < length; ++i)
    body[i] = static_cast<char>((static_cast<size_t>(seq) + i) & 0xff);
  return body;
}

// The sender's completions (event 4) and the receiver's bodies (event 2).
class DataLedger : public PMDataHandler {
 public:
  explicit DataLedger(Window* window) : window_(window) {}
  void OnDataEvent(void*,
                   unsigned int,
                   unsigned int event,
                   unsigned char* data,
                   unsigned int length,
                   talk_base::StreamResult result) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (event == PMDATA_EVENT_COMPLETE) {
      ++completed_;
      if (window_)
        window_->Release();
    } else if (event == PMDATA_EVENT_RECEIVED && result == talk_base::SR_SUCCESS) {
      std::string expected = PacketBody(received_);
      if (!data || std::string(reinterpret_cast<char*>(data), length) != expected)
        ++mismatched_;
      ++received_;
    } else {
      ++failed_;
    }
    cv_.notify_all();
  }
  bool WaitCompleted(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return completed_ >= n; });
  }
  bool WaitReceived(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return received_ >= n; });
  }
  int completed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return completed_;
  }
  int received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  int mismatched() {
    std::lock_guard<std::mutex> lock(mutex_);
    return mismatched_;
  }
  int failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }

 private:
  Window* window_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int completed_ = 0;
  int received_ = 0;
  int mismatched_ = 0;
  int failed_ = 0;
};

struct Usage {
  int descriptors;
  int threads;
  long residentKiB;
};

// Threads: our own (base/threadregistry.h), started and not yet joined.
Usage Measure() {
  return Usage{lanstack::OpenDescriptors(), talk_base::RunningOwnThreads(),
               lanstack::ResidentKiB()};
}

// Issues commands [first, last) over |service| from kIssuerThreads threads, each waiting for a
// window slot before it issues. Refused issues are booked as refusals.
void IssueCommands(CommandServiceImp* service,
                   int first,
                   int last,
                   Ledger* ledger,
                   Window* window,
                   Returns* returns) {
  std::atomic<int> next(first);
  std::vector<std::thread> issuers;
  for (int t = 0; t < kIssuerThreads; ++t) {
    issuers.emplace_back([&] {
      for (int seq = next++; seq < last; seq = next++) {
        if (!window->Acquire()) {
          ledger->Refusal(seq);
          continue;
        }
        PMDictionary args;
        args["Seq"] = PMObj(static_cast<int>(seq));
        args["Text"] = PMObj("soak");
        if (!service->IssueCommand("Soak", args, returns, 0, NULL)) {
          ledger->Refusal(seq);
          window->Release();
        }
      }
    });
  }
  for (std::thread& t : issuers)
    t.join();
}

// Sends packets [first, last) on |admission|, at most kPacketWindow unacknowledged. False when
// a send was refused.
bool SendPackets(DataServiceImp* service,
                 unsigned int admission,
                 int first,
                 int last,
                 Window* window) {
  for (int seq = first; seq < last; ++seq) {
    if (!window->Acquire())
      return false;
    std::string body = PacketBody(seq);
    int sent = service->SendData(admission, reinterpret_cast<unsigned char*>(&body[0]),
                                 static_cast<unsigned int>(body.size()));
    if (sent != static_cast<int>(body.size()))
      return false;
  }
  return true;
}

TEST(Soak, CommandsAndAcknowledgedDataLeaveNothingBehind) {
  const Usage initial = Measure();
  const int kWarmCommands = 1000;
  const int kWarmPackets = 200;
  {
    lanstack::Side a, b;
    ASSERT_TRUE(lanstack::Link(&a, &b));
    ASSERT_TRUE(a.Bind());
    ASSERT_TRUE(b.Bind());
    EchoSeq echo;
    b.command()->AddCommandHandler("Soak", &echo, true);

    Ledger ledger(kWarmCommands + kCommands);
    Window commandWindow(kCommandWindow);
    Returns returns(&ledger, &commandWindow);
    Window packetWindow(kPacketWindow);
    DataLedger sent(&packetWindow);
    DataLedger got(NULL);
    const unsigned int admission = a.data()->GetTransportAdmission(&sent);
    ASSERT_NE(0u, admission);
    ASSERT_EQ(admission, b.data()->RegisterDataReceiver(admission, &got));

    // Warm-up: allocator arenas, thread stacks and socket buffers reach their working size.
    std::thread warmData([&] { SendPackets(a.data(), admission, 0, kWarmPackets, &packetWindow); });
    IssueCommands(a.command(), 0, kWarmCommands, &ledger, &commandWindow, &returns);
    warmData.join();
    ASSERT_TRUE(ledger.WaitSettled(kWarmCommands));
    ASSERT_TRUE(sent.WaitCompleted(kWarmPackets));
    ASSERT_TRUE(got.WaitReceived(kWarmPackets));
    const Usage warm = Measure();

    const auto start = std::chrono::steady_clock::now();
    bool dataSent = false;
    std::thread data([&] {
      dataSent =
          SendPackets(a.data(), admission, kWarmPackets, kWarmPackets + kPackets, &packetWindow);
    });
    IssueCommands(a.command(), kWarmCommands, kWarmCommands + kCommands, &ledger, &commandWindow,
                  &returns);
    data.join();
    EXPECT_TRUE(dataSent);
    ASSERT_TRUE(ledger.WaitSettled(kWarmCommands + kCommands));
    EXPECT_TRUE(sent.WaitCompleted(kWarmPackets + kPackets));
    EXPECT_TRUE(got.WaitReceived(kWarmPackets + kPackets));
    const auto took = std::chrono::steady_clock::now() - start;
    const Usage after = Measure();

    EXPECT_TRUE(ledger.Wrong().empty())
        << ledger.Wrong().size() << " commands, first " << ledger.Wrong().front();
    EXPECT_EQ(0, ledger.Refusals());
    EXPECT_EQ(0, ledger.Strays());
    EXPECT_EQ(kWarmPackets + kPackets, sent.completed());
    EXPECT_EQ(kWarmPackets + kPackets, got.received());
    EXPECT_EQ(0, got.mismatched());
    EXPECT_EQ(0, sent.failed());
    EXPECT_EQ(0, got.failed());

    EXPECT_EQ(warm.descriptors, after.descriptors);
    EXPECT_EQ(warm.threads, after.threads);
    if (lanstack::kResidentIsMeaningful) {
      EXPECT_LE(after.residentKiB, warm.residentKiB + kResidentSlackKiB)
          << "warm " << warm.residentKiB << " KiB";
    }
    std::printf(
        "soak: %d commands and %d packets in %lld ms; descriptors %d/%d, threads %d/%d, "
        "resident %ld/%ld KiB (warm/after)\n",
        kCommands, kPackets,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
        warm.descriptors, after.descriptors, warm.threads, after.threads, warm.residentKiB,
        after.residentKiB);

    b.command()->RemoveCommandHandler("Soak", &echo, true);
    a.Shutdown();
    b.Shutdown();
  }
  // Taking both stacks down gives back every descriptor and thread they had.
  const Usage final = Measure();
  EXPECT_EQ(initial.descriptors, final.descriptors);
  EXPECT_EQ(initial.threads, final.threads);
}

}  // namespace soak_test
