// The USB HID gadget writer behind the HID event processor: records written on a loopback TCP
// socket, read by the processor, turned into reports by the gadget writer and written to the
// gadget, here a FIFO under a temporary root whose other end a reader thread drains. Beside it a
// raw loop reads the same 20-byte records from the same kind of socket (poll and recv) and writes
// a 7-byte report to the same FIFO for each: the natural limit of the path.
//
// Measured: mouse and key records per second (in batches), the latency from a record's write on
// the socket to its report being read from the FIFO (one record at a time, p50 and p99), and the
// releases lost while the computer does not read: the gadget's buffer full and the reader
// stalled for 50 ms while the peer sends 1000 events a second, alternating key and button downs
// and ups, the last of each an up. A release is lost when the computer still holds the key or
// the button once it reads again.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PMDesktop/HIDEvent.h"
#include "PMDesktop/PMHIDEventProcessor.h"
#include "base/logging.h"
#include "bench/BenchSamples.h"
#include "bench/HidRecordLoop.h"
#include "common/PMLanStream.h"
#include "common/PMRootPath.h"
#include "common/PMSocketManager.h"
#include "linux/RV1126/desktop/HIDInputHandlerLinuxRV1126.h"
#include "platform/hidgadget/device_gadget.h"
#include "platform/hidgadget/hid_gadget.h"
#include "tests/support/net/socket_test_util.h"

namespace {

typedef std::chrono::steady_clock Clock;
const int kBatch = 256;
const int32_t kStopType = 99;

// Results of the last run of each kind, printed at the end.
double g_raw_rate = 0, g_mouse_rate = 0, g_key_rate = 0;
double g_raw_p50 = 0, g_raw_p99 = 0, g_gadget_p50 = 0, g_gadget_p99 = 0;
int g_releases_sent = 0, g_releases_lost = 0, g_stalls = 0;

// The gadget FIFO under a temporary root (PM_ROOT), removed at exit. The writer opens it as the
// device's node (platform/hidgadget's device gadget: reports by write(2)), as the raw loop does.
struct Gadget {
  std::string root;
  std::string path;
  Gadget() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pm_hidg_benchXXXXXX";
    if (!mkdtemp(&pattern[0]))
      return;
    root = pattern;
    path = root + "/dev/hidg0";
    mkdir((root + "/dev").c_str(), 0755);
    mkfifo(path.c_str(), 0666);
    setenv("PM_ROOT", root.c_str(), 1);
    hidgadget::SetGadgetOpener(
        [](const std::string& node) { return hidgadget::OpenDeviceGadget(PMRootPath(node)); });
  }
  ~Gadget() {
    unlink(path.c_str());
    rmdir((root + "/dev").c_str());
    rmdir(root.c_str());
  }
};
Gadget& SharedGadget() {
  static Gadget g;
  return g;
}

// The computer: reads reports from the FIFO, counts them, stamps the time of the last one and
// keeps what it holds down. Zero bytes (the filler of a full buffer) between reports are skipped.
class Computer {
 public:
  Computer() {
    fd_ = open(SharedGadget().path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A writer of our own keeps the FIFO open between the gadget writers of the runs, and fills
    // it for the stall.
    filler_ = open(SharedGadget().path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
  }
  ~Computer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
      reading_ = true;
    }
    cv_.notify_all();
    close(filler_);  // wakes the reader's poll once nobody writes
    thread_.join();
    close(fd_);
  }

  int64_t Count() {
    std::lock_guard<std::mutex> lock(mu_);
    return count_;
  }
  // Waits for |n| reports in all; the time the last of them was read.
  Clock::time_point WaitFor(int64_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    awaited_ = n;
    cv_.wait(lock, [&] { return count_ >= n; });
    return last_at_;
  }
  // Waits up to |ms| until nothing is held; false if something still is.
  bool WaitNothingHeld(int ms) {
    std::unique_lock<std::mutex> lock(mu_);
    awaited_ = 0;  // every report wakes it
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return held_ == 0; });
  }
  int Held() {
    std::lock_guard<std::mutex> lock(mu_);
    return held_;
  }
  // The computer stops reading, with the gadget's buffer shrunk to a page and full.
  void Stall() {
    {
      std::unique_lock<std::mutex> lock(mu_);
      reading_ = false;
      // Once the reader waits, nothing more is read until Resume.
      cv_.wait(lock, [&] { return paused_; });
    }
    fcntl(fd_, F_SETPIPE_SZ, 4096);
    static const char kZeros[4096] = {};
    for (size_t chunk = sizeof(kZeros); chunk > 0;) {
      if (write(filler_, kZeros, chunk) < 0)
        chunk /= 2;
    }
  }
  void Resume() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      reading_ = true;
    }
    cv_.notify_all();
  }

 private:
  void Run() {
    std::string pending;
    char chunk[65536];
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        if (!reading_) {
          paused_ = true;
          cv_.notify_all();
          cv_.wait(lock, [&] { return reading_; });
          paused_ = false;
        }
        if (quit_)
          return;
      }
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0)
        continue;
      const ssize_t n = read(fd_, chunk, sizeof(chunk));
      if (n <= 0)
        continue;
      const Clock::time_point now = Clock::now();
      pending.append(chunk, static_cast<size_t>(n));
      int64_t reports = 0;
      int held = -1;
      size_t at = 0;
      while (at < pending.size()) {
        if (pending[at] == 0) {
          ++at;
          continue;
        }
        if (pending.size() - at < 2)
          break;
        const size_t size = pending[at + 1] == 1 ? 10 : pending[at + 1] == 2 ? 7 : 15;
        if (pending.size() - at < size)
          break;
        const uint8_t* r = reinterpret_cast<const uint8_t*>(pending.data() + at);
        if (r[1] == 1)
          key_held_ = r[2] != 0 || r[4] != 0;
        else if (r[1] == 2)
          button_held_ = r[2] != 0;
        held = (key_held_ ? 1 : 0) + (button_held_ ? 1 : 0);
        ++reports;
        at += size;
      }
      pending.erase(0, at);
      if (reports > 0) {
        bool wake;
        {
          std::lock_guard<std::mutex> lock(mu_);
          count_ += reports;
          last_at_ = now;
          if (held >= 0)
            held_ = held;
          // Woken only when what it waits for has come, so that the waiting side costs the
          // path under test as little as it can.
          wake = count_ >= awaited_;
        }
        if (wake)
          cv_.notify_all();
      }
    }
  }

  int fd_ = -1;
  int filler_ = -1;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool reading_ = true;
  bool paused_ = false;
  bool quit_ = false;
  int64_t count_ = 0;
  int64_t awaited_ = 0;
  Clock::time_point last_at_;
  int held_ = 0;
  bool key_held_ = false;     // reader thread only
  bool button_held_ = false;  // reader thread only
};
Computer& SharedComputer() {
  static Computer c;
  return c;
}

using hidbench::RawRead;
using hidbench::Shared;

// The side that reads the socket and writes the gadget: the raw loop, or the processor with the
// gadget writer.
class Path {
 public:
  explicit Path(bool raw) : raw_(raw) {
    if (raw_) {
      thread_ = std::thread([] {
        const int gadget = open(SharedGadget().path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        HIDEvent ev;
        uint8_t report[7] = {1, 2, 0, 0, 0, 0, 0};
        while (RawRead(Shared().reader, &ev) && ev.type != kStopType) {
          report[3] = static_cast<uint8_t>(ev.param1 / 2);
          report[4] = static_cast<uint8_t>((ev.param1 / 2) >> 8);
          report[5] = static_cast<uint8_t>(ev.param2 / 2);
          report[6] = static_cast<uint8_t>((ev.param2 / 2) >> 8);
          while (write(gadget, report, sizeof(report)) < 0 && errno == EAGAIN) {
          }
        }
        close(gadget);
      });
      return;
    }
    handler_.reset(new HIDInputHandlerLinuxRV1126());
    handler_->Init(1920, 1080);
    stream_.reset(new PMLanStream(manager_.WrapSocket(dup(Shared().reader))));
    processor_.Init(false);
    processor_.SetHIDChannel(stream_.get());
    HIDInputHandlerLinuxRV1126* h = handler_.get();
    processor_.SignalMouseEvent.connect(h, &HIDInputHandlerLinuxRV1126::OnMouseEvent);
    processor_.SignalKeyboardEvent.connect(h, &HIDInputHandlerLinuxRV1126::OnKeyboardEvent);
    processor_.Start();
  }
  // Called once every record sent was handled.
  ~Path() {
    if (raw_) {
      HIDEvent stop = {kStopType, 0, 0, 0, 0};
      sockettest::WriteAll(Shared().writer, &stop, sizeof(stop));
      thread_.join();
    } else {
      processor_.Stop();
      handler_.reset();
    }
  }

 private:
  bool raw_;
  std::thread thread_;
  PMSocketManager manager_;
  std::unique_ptr<PMLanStream> stream_;
  PMHIDEventProcessor processor_;
  std::unique_ptr<HIDInputHandlerLinuxRV1126> handler_;
};

HIDEvent Mouse(int i) {
  return HIDEvent{HID_EVENT_MOUSE, 0, 0, 2 * (i % 1920), 2 * (i % 1080)};
}
HIDEvent Key(int i) {
  return HIDEvent{HID_EVENT_KEYBOARD, i % 2 == 0 ? 8 : 9, 65, 0, 0};
}

void Throughput(benchmark::State& state, bool raw, HIDEvent (*make)(int), double* rate) {
  Computer& computer = SharedComputer();
  std::unique_ptr<Path> path(new Path(raw));
  std::vector<HIDEvent> batch(kBatch);
  int64_t n = 0;
  int64_t base = computer.Count();
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i)
      batch[i] = make(static_cast<int>(n) + i);
    sockettest::WriteAll(Shared().writer, batch.data(), batch.size() * sizeof(HIDEvent));
    computer.WaitFor(base + (n += kBatch));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  path.reset();
  state.SetItemsProcessed(n);
  if (seconds > 0)
    *rate = static_cast<double>(n) / seconds;
}

void Latency(benchmark::State& state, bool raw, double* p50, double* p99) {
  Computer& computer = SharedComputer();
  std::unique_ptr<Path> path(new Path(raw));
  int64_t n = computer.Count();
  std::vector<double> us;
  int i = 0;
  for (auto _ : state) {
    const HIDEvent ev = Mouse(i++);
    const Clock::time_point sent = Clock::now();
    sockettest::WriteAll(Shared().writer, &ev, sizeof(ev));
    const Clock::time_point read = computer.WaitFor(++n);
    us.push_back(std::chrono::duration<double, std::micro>(read - sent).count());
  }
  path.reset();
  *p50 = benchutil::Quantile(us, 0.50);
  *p99 = benchutil::Quantile(us, 0.99);
  state.counters["p50_us"] = *p50;
  state.counters["p99_us"] = *p99;
}

void BM_RawMouseThroughput(benchmark::State& state) {
  Throughput(state, true, &Mouse, &g_raw_rate);
}
void BM_GadgetMouseThroughput(benchmark::State& state) {
  Throughput(state, false, &Mouse, &g_mouse_rate);
}
void BM_GadgetKeyThroughput(benchmark::State& state) {
  Throughput(state, false, &Key, &g_key_rate);
}
void BM_RawLatency(benchmark::State& state) {
  Latency(state, true, &g_raw_p50, &g_raw_p99);
}
void BM_GadgetLatency(benchmark::State& state) {
  Latency(state, false, &g_gadget_p50, &g_gadget_p99);
}

// One stall per iteration; each begins with a key and a button down on the computer.
void BM_ReleasesLostInStall(benchmark::State& state) {
  Computer& computer = SharedComputer();
  std::unique_ptr<Path> path(new Path(false));
  // The writer reports each refused press on standard error, and each button down on standard
  // output: fifty lines a stall.
  fflush(stdout);
  fflush(stderr);
  const int saved_out = dup(1);
  const int saved_err = dup(2);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(null, 1);
  dup2(null, 2);
  int sent = 0, lost = 0;
  for (auto _ : state) {
    const HIDEvent down[] = {{HID_EVENT_KEYBOARD, 8, 65, 0, 0}, {HID_EVENT_MOUSE, 1, 0, 0, 0}};
    int64_t n = computer.Count();
    sockettest::WriteAll(Shared().writer, down, sizeof(down));
    computer.WaitFor(n + 2);
    computer.Stall();
    // 50 events in 50 ms, the last two the ups.
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 50; ++i) {
      const bool keyboard = i % 2 == 0;
      const bool up = (i / 2) % 2 == 0;
      const HIDEvent ev = keyboard ? HIDEvent{HID_EVENT_KEYBOARD, up ? 9 : 8, 65, 0, 0}
                                   : HIDEvent{HID_EVENT_MOUSE, up ? 2 : 1, 0, 0, 0};
      sent += up ? 1 : 0;
      std::this_thread::sleep_until(start + std::chrono::milliseconds(i + 1));
      sockettest::WriteAll(Shared().writer, &ev, sizeof(ev));
    }
    std::this_thread::sleep_until(start + std::chrono::milliseconds(50));
    computer.Resume();
    computer.WaitNothingHeld(1000);
    lost += computer.Held();
    ++g_stalls;
  }
  fflush(stdout);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  close(null);
  path.reset();
  g_releases_sent += sent;
  g_releases_lost += lost;
  state.counters["releases_lost"] = lost;
}

}  // namespace

BENCHMARK(BM_RawMouseThroughput)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_GadgetMouseThroughput)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_GadgetKeyThroughput)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RawLatency)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_GadgetLatency)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ReleasesLostInStall)->UseRealTime()->Iterations(10);

int main(int argc, char** argv) {
  talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
  if (SharedGadget().root.empty())
    return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_raw_rate > 0 && g_mouse_rate > 0)
    printf("mouse records: raw %.0f/s, gadget writer %.0f/s, ratio %.2f (goal 0.8)\n", g_raw_rate,
           g_mouse_rate, g_mouse_rate / g_raw_rate);
  if (g_key_rate > 0)
    printf("key records: gadget writer %.0f/s\n", g_key_rate);
  if (g_raw_p50 > 0 && g_gadget_p50 > 0)
    printf(
        "latency socket to gadget: raw p50 %.1f us p99 %.1f us, gadget writer p50 %.1f us p99 "
        "%.1f us\n",
        g_raw_p50, g_raw_p99, g_gadget_p50, g_gadget_p99);
  if (g_stalls > 0)
    printf("releases lost in %d stalls of 50 ms at 1000 events/s: %d of %d (must be 0)\n", g_stalls,
           g_releases_lost, g_releases_sent);
  // A release lost leaves a key or button down on the computer: make bench fails on it.
  return g_releases_lost == 0 ? 0 : 1;
}
