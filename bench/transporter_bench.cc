// The command and data services of two peers over loopback, carried two ways in the same
// program: by message transporters (one channel for all four streams, opened through a
// listening channel creator) and on four plain socket streams of their own. Command round trips
// one at a time, and acknowledged data packets with 32 in flight at 64 B, 1 KiB and 60 KiB.
// Each transporter figure is also given as the ratio of its median time per iteration to the
// plain streams' median measured just before it (x_plain; 1.0 is as fast, higher is slower).
// On a shared machine compare medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging.h"
#include "bench/BenchSamples.h"
#include "tests/support/lan/ChannelTestSupport.h"
#include "tests/support/lan/TransporterTestSupport.h"
#include "tests/support/rerireza/LanStackSupport.h"

namespace {

const int kWaitMs = 20000;
const int kInFlight = 32;
const int kToken = 0x7A11;

// Medians of the plain figures, by benchmark kind and size, for the transporter's ratio.
std::map<std::string, double>& PlainMedians() {
  static std::map<std::string, double> medians;
  return medians;
}

// The figures of one benchmark, and for a transporter one its ratio to the plain streams'.
class Samples : public benchutil::Samples {
 public:
  void Report(benchmark::State& state, const std::string& key, bool plain) {
    benchutil::Samples::Report(state);
    const double median = At(0.5);
    if (plain) {
      PlainMedians()[key] = median;
    } else if (PlainMedians().count(key) && PlainMedians()[key] > 0) {
      state.counters["x_plain"] = median / PlainMedians()[key];
    }
  }
};

// Answers every "Echo" command.
class Echo : public PMCommandHandler {
 public:
  void OnCommand(const std::string&, PMDictionary*, PMDictionary* result) override {
    if (result)
      (*result)["Done"] = PMObj(1);
  }
};

// Counts returns or data events of one kind and wakes a waiter at a target.
class Counter : public PMCommandHandler, public PMDataHandler {
 public:
  explicit Counter(unsigned int event = 0) : event_(event) {}
  void OnCommand(const std::string&, PMDictionary*, PMDictionary*) override { Count(); }
  void OnDataEvent(void*,
                   unsigned int,
                   unsigned int event,
                   unsigned char*,
                   unsigned int,
                   talk_base::StreamResult) override {
    if (event == event_)
      Count();
  }
  bool WaitFor(uint64_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    target_ = n;
    return cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return count_ >= n; });
  }

 private:
  void Count() {
    std::lock_guard<std::mutex> lock(mu_);
    if (++count_ >= target_)
      cv_.notify_all();
  }
  const unsigned int event_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t count_ = 0;
  uint64_t target_ = 0;
};

// Two peers' command and data services, bound either way.
class Peers {
 public:
  explicit Peers(bool transporter) {
    if (transporter) {
      listener_.reset(new channeltest::ListeningCreator);
      tb_.reset(new transportertest::Side(true));
      ta_.reset(new transportertest::Side(true));
      ok_ = listener_->ok() && tb_->Accept(listener_->address(), kToken) &&
            ta_->Open(listener_->address(), kToken) && tb_->StartAccepted() && tb_->Bind() &&
            ta_->Bind();
      if (ok_) {
        commandA_ = ta_->command();
        commandB_ = tb_->command();
        dataA_ = ta_->data();
        dataB_ = tb_->data();
      }
    } else {
      pa_.reset(new lanstack::Side);
      pb_.reset(new lanstack::Side);
      ok_ = lanstack::Link(pa_.get(), pb_.get()) && pa_->Bind() && pb_->Bind();
      if (ok_) {
        commandA_ = pa_->command();
        commandB_ = pb_->command();
        dataA_ = pa_->data();
        dataB_ = pb_->data();
      }
    }
    if (ok_)
      commandB_->AddCommandHandler("Echo", &echo_, true);
  }
  ~Peers() {
    if (ok_)
      commandB_->RemoveCommandHandler("Echo", &echo_, true);
    ta_.reset();
    tb_.reset();
    listener_.reset();
    pa_.reset();
    pb_.reset();
  }
  bool ok() const { return ok_; }
  CommandServiceImp* commandA() { return commandA_; }
  DataServiceImp* dataA() { return dataA_; }
  DataServiceImp* dataB() { return dataB_; }

 private:
  Echo echo_;
  std::unique_ptr<channeltest::ListeningCreator> listener_;
  std::unique_ptr<transportertest::Side> tb_, ta_;
  std::unique_ptr<lanstack::Side> pa_, pb_;
  bool ok_ = false;
  CommandServiceImp* commandA_ = NULL;
  CommandServiceImp* commandB_ = NULL;
  DataServiceImp* dataA_ = NULL;
  DataServiceImp* dataB_ = NULL;
};

void BM_CommandRoundTrip(benchmark::State& state) {
  const bool transporter = state.range(0) != 0;
  Peers peers(transporter);
  Counter returns;
  uint64_t n = 0;
  Samples samples;
  for (auto _ : state) {
    samples.Start();
    PMDictionary args;
    args["Seq"] = PMObj(static_cast<int>(n));
    if (!peers.ok() || !peers.commandA()->IssueCommand("Echo", args, &returns, 0, NULL) ||
        !returns.WaitFor(++n)) {
      state.SkipWithError("command round trip failed");
      break;
    }
    samples.Stop();
  }
  samples.Report(state, "command", !transporter);
  state.SetLabel(transporter ? "transporter" : "plain streams");
  state.SetItemsProcessed(static_cast<int64_t>(n));
}

void BM_DataPackets(benchmark::State& state) {
  const bool transporter = state.range(0) != 0;
  const size_t size = static_cast<size_t>(state.range(1));
  Peers peers(transporter);
  Counter done(PMDATA_EVENT_COMPLETE), arrived(PMDATA_EVENT_RECEIVED);
  unsigned int ticket = 0, admission = 0;
  if (peers.ok()) {
    ticket = peers.dataB()->RegisterDataReceiver(0, &arrived);
    admission = peers.dataA()->GetTransportAdmission(ticket, &done, 0);
  }
  std::vector<unsigned char> body(size, 0x5a);
  uint64_t sent = 0;
  Samples samples;
  for (auto _ : state) {
    samples.Start();
    bool ok = peers.ok() && admission != 0;
    for (int i = 0; i < kInFlight && ok; ++i) {
      ok = peers.dataA()->SendData(admission, body.data(), static_cast<unsigned int>(size)) ==
           static_cast<int>(size);
      sent += ok;
    }
    if (!ok || !done.WaitFor(sent)) {
      state.SkipWithError("send or acknowledgement failed");
      break;
    }
    samples.Stop();
  }
  samples.Report(state, "data " + std::to_string(size), !transporter);
  state.SetLabel(transporter ? "transporter" : "plain streams");
  state.SetItemsProcessed(static_cast<int64_t>(sent));
  state.SetBytesProcessed(static_cast<int64_t>(sent * size));
}

// Plain first, then the transporter, so that each ratio has its plain figure.
BENCHMARK(BM_CommandRoundTrip)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_DataPackets)
    ->Args({0, 64})
    ->Args({1, 64})
    ->Args({0, 1024})
    ->Args({1, 1024})
    ->Args({0, 61440})
    ->Args({1, 61440})
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
