// The whole product on its road: `Brannock` and `receiver` of this build tree run as processes in
// two network namespaces joined by a veth pair (scripts/run-lib.sh makes them), the transmitter
// on a device tree of its own with the media SDK stand-in making the HDMI picture. A button press
// starts mirroring; per rendered access unit, matched to the unit the stand-in made by its MD5:
//   glass to glass: from the picture's making ("made us" of the unit log, encoding included) to
//     the receiver's render of its unit (render.log), live encoder, 1280x720 and 1920x1080 at
//     30 and 60 frames/s;
//   the system's share: from the unit's delivery to the render, with recorded streams (replay);
//   CPU per rendered frame of each process and of its main threads, over the measured span and
//     over its part after the button thread's settle (it polls until a start has settled);
//   HID: from the receiver's send of each event (--hid-log) to the report in the file that the
//     gadget's stand-in writes ("<node>.reports", one line of hex a report), at 100 and 1000
//     events/s;
//   and, without a goal, the login after the start, press to first frame, stop press to the
//   feature's end, the transmitter's CPU idle and while its button is held, and the time from a
//   forced repair at the receiver to the next frame it can decode.
//
// Beside it, in this program, the baseline over the same kind of veth: the same stand-in encoder
// with the product's settings, each unit written with writev (8-byte header and the unit) over
// TCP to a reader in the receiver's namespace that stamps it and answers one 4-byte word before
// the next goes; and for HID a 20-byte record over TCP answered by a 7-byte report written
// through the gadget's stand-in as the transmitter writes it. Every figure is printed with its
// ratio to the baseline's, the goals beside them.
//
// With --short, only the shortest configuration (1280x720 at 30 frames/s, live, the HID events
// included) over a shorter span, with its baseline: the check, a test of its own, that the road
// still runs; its figures mean little. Ends with 1 when a run failed.
//
// Needs root (network namespaces); skips with a message otherwise (with --short, status 77, or 1
// under CI=true, where a test must not skip). A plain program with its own main: a fixed run of
// processes fits Google Benchmark's repetitions poorly.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>

#include "bench/BenchSamples.h"
#include "bench/ProductRun.h"
#include "linux/RV1126/app/ScreenStreamerButtonSettings.h"
#include "platform/hidgadget/standin_gadget.h"
#include "platform/rkmedia/rkmedia.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/rkmedia/RkMediaTestSupport.h"

namespace {

using productrun::MonotonicUs;

// Rendered frames left out while the road settles; the span measured after them runs until the
// button thread's settle and the measured seconds' frames after it (at the source's rate; fewer
// seconds with --short). The baseline measures the measured seconds' frames after its warm-up.
const int kWarmUp = 15;
int g_measuredSeconds = 3;
const int kShortMeasuredSeconds = 1;
const int kWaitMs = 60000;
// After the settle of a mirror start (from the button's release), the margin until the button
// thread has surely seen it: it reads the release after the benchmark wrote it.
const int64_t kSettleMarginUs = 100000;
// The HID script: moves numbered by their position, 200 at 100/s, then 1000 at 1000/s.
const int kSlowEvents = 200;
const int kFastEvents = 1000;
const uint16_t kHidPort = 16620;
const uint16_t kVideoPort = 16621;
// The capture code's IDR interval outside video mode, in encoded frames.
const int kGopFrames = 3000;

// The thread names of the four threads measured on their own.
const char kReaderThread[] = "VSVideoReader";   // the producer's reader
const char kSignalThread[] = "PMSignalThread";  // the consumer's receiver and packet render

struct Latency {
  double p50 = 0, p99 = 0, max = 0;
  size_t n = 0;
  static Latency Of(const std::vector<double>& v) {
    Latency l;
    l.p50 = benchutil::Quantile(v, 0.5);
    l.p99 = benchutil::Quantile(v, 0.99);
    l.max = benchutil::Quantile(v, 1.0);
    l.n = v.size();
    return l;
  }
};

struct Config {
  int width, height, fps;
  bool replay;
  std::string Label() const {
    return std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(fps) +
           (replay ? " replay" : " live");
  }
};

// What one product run (or baseline run) measured.
struct Figures {
  Latency glass;      // made -> rendered (live) / delivered -> rendered (replay)
  Latency encode;     // made -> delivered
  Latency delivered;  // delivered -> rendered
  double fps = 0;
  double txCpuUs = 0, rxCpuUs = 0;  // per rendered frame
  // The same over the span's part after the button thread's settle (the product alone; 0 frames:
  // none came), and when that part began after the press.
  double txSettledCpuUs = 0, rxSettledCpuUs = 0;
  size_t settledFrames = 0;
  double settledFromMs = 0;
  std::map<std::string, double> threadCpuUs;
  // Without a goal.
  double loginMs = 0, firstFrameMs = 0, stopMs = 0, idlePercent = -1, heldPercent = -1;
  // The forced repair to the next decodable frame (-1: not measured; 0 units: none came).
  double repairMs = -1;
  size_t repairUnits = 0;
  Latency hidSlow, hidFast;
  double hidSlowRate = 0, hidFastRate = 0;
};

// ---- Stamped reports from the gadget's reports file (the product's, or the baseline's)

// Follows the file of reports that the gadget's stand-in writes (one line of lowercase hex a
// report, platform/hidgadget/standin_gadget.h) on a thread of its own, from the file's start, and
// stamps each mouse report (7 bytes: 1, 2, buttons, X, Y) by its X when its line is read; the
// other reports are skipped.
class ReportStamps {
 public:
  explicit ReportStamps(const std::string& reports) {
    if (pipe2(stop_, O_CLOEXEC) != 0) {
      stop_[0] = stop_[1] = -1;
      return;
    }
    file_ = std::make_unique<productrun::FollowedFile>(reports, stop_[0]);
    if (file_->ok())
      thread_ = std::thread([this] { Run(); });
  }
  ~ReportStamps() {
    if (thread_.joinable()) {
      stopping_ = true;
      const char byte = 0;
      if (write(stop_[1], &byte, 1) != 1) {
      }
      thread_.join();
    }
    file_.reset();
    for (int fd : stop_)
      if (fd >= 0)
        close(fd);
  }
  bool ok() const { return thread_.joinable(); }
  // Waits until |count| mouse reports came or |ms| passed; the stamps by X.
  std::map<int, int64_t> Wait(size_t count, int ms) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stamps_.size() >= count; });
    return stamps_;
  }

 private:
  void Run() {
    while (!stopping_) {
      file_->WaitLine(
          [this](const std::string& line) {
            Stamp(line, MonotonicUs());
            return false;
          },
          kWaitMs);
    }
  }
  void Stamp(const std::string& line, int64_t now) {
    // A mouse report is 14 hex digits, byte 1 being 2.
    if (line.size() != 14 || line.compare(2, 2, "02") != 0 ||
        !std::all_of(line.begin(), line.end(), [](char c) { return isxdigit(c) != 0; }))
      return;
    const int x = std::stoi(line.substr(8, 2) + line.substr(6, 2), nullptr, 16);
    std::lock_guard<std::mutex> lock(mu_);
    stamps_.emplace(x, now);
    cv_.notify_all();
  }

  int stop_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::unique_ptr<productrun::FollowedFile> file_;  // read on thread_ alone
  std::thread thread_;
  std::mutex mu_;  // guards stamps_
  std::condition_variable cv_;
  std::map<int, int64_t> stamps_;
};

// The latencies of events sent at |sent| (by number) and reported at |stamps| (by the number + 1,
// the report's X), for the numbers [first, last); the events' rate over them.
Latency HidLatency(const std::map<int, int64_t>& sent,
                   const std::map<int, int64_t>& stamps,
                   int first,
                   int last,
                   double* rate) {
  std::vector<double> v;
  for (int i = first; i < last; ++i) {
    auto s = sent.find(i);
    auto r = stamps.find(i + 1);
    if (s != sent.end() && r != stamps.end())
      v.push_back(static_cast<double>(r->second - s->second));
  }
  auto a = sent.find(first), b = sent.find(last - 1);
  *rate = a != sent.end() && b != sent.end() && b->second > a->second
              ? (last - 1 - first) * 1e6 / static_cast<double>(b->second - a->second)
              : 0;
  return Latency::Of(v);
}

// ---- The product

std::string RunRoot() {
  return PM_BENCH_RUN_DIR;
}

// The recorded stream the replay back end plays for |c|, of the encoder's settings.
rkmedia_standin::H264Settings ProductEncoderSettings(const Config& c) {
  // The capture code's settings outside video mode: half the source's rate, High profile, an IDR
  // every 3000 frames, the bit rate of the size.
  rkmedia_standin::H264Settings s;
  s.width = c.width;
  s.height = c.height;
  s.fps = c.fps / 2;
  s.gop = kGopFrames;
  s.profile = 100;
  s.bitRate = static_cast<int64_t>(c.width) * c.height > 1440000 ? 7000000 : 4000000;
  return s;
}

std::string ReplayFixture(const Config& c, std::string* error) {
  // Long enough that a unit's digest names one unit over a run.
  return pmtest::MakeH264Fixture(ProductEncoderSettings(c), 10 * c.fps, error);
}

struct Unit {
  int64_t made, delivered;
  bool idr;
};

// The unit log, by digest: every delivery of that unit, in order.
std::map<std::string, std::vector<Unit>> ReadUnits(const std::string& path) {
  std::map<std::string, std::vector<Unit>> units;
  std::ifstream in(path);
  unsigned long long index;
  std::string md5;
  int idr;
  long long made, delivered;
  while (in >> index >> md5 >> idr >> made >> delivered)
    units[md5].push_back(Unit{made, delivered, idr == 1});
  return units;
}

void WritePress(int fifo, int value) {
  // The board's input record: u32 seconds, u32 microseconds, u16 EV_KEY, u16 key 1, s32 value.
  uint8_t record[16] = {0};
  const int64_t now = MonotonicUs();
  const uint32_t sec = static_cast<uint32_t>(now / 1000000), usec = now % 1000000;
  memcpy(record, &sec, 4);
  memcpy(record + 4, &usec, 4);
  record[8] = 1;
  record[10] = 1;
  const int32_t v = value;
  memcpy(record + 12, &v, 4);
  if (write(fifo, record, sizeof(record)) != static_cast<ssize_t>(sizeof(record)))
    fprintf(stderr, "product_road_bench: the button record was not written\n");
}

double CpuPercentOver(pid_t pid, int ms) {
  const int64_t c0 = productrun::ProcessCpuNs(pid), t0 = MonotonicUs();
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  const int64_t c1 = productrun::ProcessCpuNs(pid), t1 = MonotonicUs();
  return static_cast<double>(c1 - c0) / 10.0 / static_cast<double>(std::max<int64_t>(1, t1 - t0));
}

std::string HidScript() {
  std::string script = "# moves numbered by X (the report carries half the position)\n";
  for (int i = 0; i < kSlowEvents + kFastEvents; ++i) {
    script += "mouse 0 " + std::to_string(2 * (i + 1)) + " 100\n";
    script += i < kSlowEvents ? "wait 10\n" : "wait 1\n";
  }
  return script;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out);
}

// The digests of the IDR units in the unit log at |path| (one line a unit: index, MD5, IDR flag,
// ...).
std::set<std::string> IdrDigests(const std::string& path) {
  std::set<std::string> digests;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string index, md5;
    int idr = 0;
    if (words >> index >> md5 >> idr && idr == 1)
      digests.insert(md5);
  }
  return digests;
}

// A repair forced at the receiver now, while it renders: the time until it renders the next unit
// it can decode, in |f|. The road has no key-frame call, so a key-frame request and a damaged unit
// come to the same: every unit after the damage refers back past it, up to the encoder's next
// IDR. Waits at most the encoder's IDR interval and a margin.
void MeasureRepair(const Config& c,
                   productrun::FollowedFile* render,
                   const std::string& unitLog,
                   Figures* f) {
  const int64_t damaged = MonotonicUs();
  const size_t from = render->lines();
  std::set<std::string> idr = IdrDigests(unitLog);
  int64_t renderedUs = 0;
  // The transmitter logs each unit before it sends it: a unit rendered is in its log by then.
  render->WaitLine(
      [&](const std::string& line) {
        std::istringstream words(line);
        unsigned long long index;
        std::string md5;
        long long us;
        if (!(words >> index >> md5 >> us) || us < damaged)
          return false;
        if (!idr.count(md5))
          idr = IdrDigests(unitLog);
        if (!idr.count(md5))
          return false;
        renderedUs = us;
        return true;
      },
      kGopFrames / c.fps * 1000 + 15000);
  f->repairMs = renderedUs ? (renderedUs - damaged) / 1000.0 : 0;
  f->repairUnits = renderedUs ? render->lines() - from - 1 : 0;
}

// One run of the two programs for |c|; |extras| adds the HID, idle and held measurements,
// |repair| the forced repair.
bool RunProduct(const Config& c, bool extras, bool repair, Figures* f, std::string* error) {
  const std::string dir = RunRoot() + "/" + std::to_string(c.width) + "x" +
                          std::to_string(c.height) + "_" + std::to_string(c.fps) +
                          (c.replay ? "_replay" : "_live");
  const std::map<std::string, std::string> inputs = {
      {"RUN_DIR", dir},
      {"RUN_ID", "b" + std::to_string(getpid())},
      {"RUN_SOURCE",
       std::to_string(c.width) + "x" + std::to_string(c.height) + "@" + std::to_string(c.fps)},
      {"RX_NAME", "RX-PC-01"},
      {"PAIRED_IP", "1"}};
  std::string replay;
  if (c.replay && (replay = ReplayFixture(c, error)).empty())
    return false;
  std::string out;
  if (!productrun::RunLib(
          inputs,
          "remove_leftovers && rm -rf \"$RUN_DIR\" && mkdir -p \"$RUN_DIR\" "
          "\"$RX_ROOT/tmp\" \"$RX_OUT\" && make_tx_root && make_network && "
          "tx_start_env && for v in TX_NS RX_NS TX_ROOT RX_ROOT RX_OUT "
          "BUTTON_FIFO HID_REPORTS RX_NAME; do printf '%s=%s\\n' $v \"${!v}\"; done "
          "&& printf 'TX_ENV=%s\\n' \"${TX_ENV[@]}\"",
          &out, error))
    return false;
  std::map<std::string, std::vector<std::string>> multi;
  std::map<std::string, std::string> names = productrun::ParseAssignments(out, &multi);
  auto absolute = [](const std::string& p) {
    return p.empty() || p[0] == '/' ? p : std::string(PM_SOURCE_DIR) + "/" + p;
  };
  struct Cleanup {
    const std::map<std::string, std::string>& inputs;
    ~Cleanup() {
      std::string ignored;
      productrun::RunLib(inputs, "remove_leftovers", nullptr, &ignored);
    }
  } cleanup{inputs};

  // The gadget's reports, followed from before the transmitter starts, in the run with the HID
  // events.
  std::unique_ptr<ReportStamps> gadget;
  if (extras) {
    gadget = std::make_unique<ReportStamps>(absolute(names["HID_REPORTS"]));
    if (!gadget->ok()) {
      *error = "the gadget's reports " + names["HID_REPORTS"] + " cannot be followed";
      return false;
    }
  }
  const int button = open(absolute(names["BUTTON_FIFO"]).c_str(), O_RDWR | O_CLOEXEC);
  if (button < 0) {
    *error = "the button FIFO " + names["BUTTON_FIFO"] + " cannot be opened";
    return false;
  }
  struct CloseButton {
    int fd;
    ~CloseButton() { close(fd); }
  } closeButton{button};

  const std::string script = absolute(dir) + "/hid-script";
  const std::string hidLog = absolute(dir) + "/hid-sent.log";
  WriteFile(script, HidScript());
  productrun::Process rx;
  if (!rx.Start({"/usr/bin/env", "ip", "netns", "exec", names["RX_NS"], "env",
                 "PM_ROOT=" + absolute(names["RX_ROOT"]), PM_RECEIVER, "--name", names["RX_NAME"],
                 "--out", absolute(names["RX_OUT"]), "--hid-script", script, "--hid-log", hidLog},
                absolute(dir) + "/rx.log", true, error))
    return false;
  productrun::FollowedFile rxLog(absolute(dir) + "/rx.log");
  if (!rxLog.WaitLine([](const std::string& l) { return l.rfind("rx: ready", 0) == 0; }, kWaitMs)) {
    *error = "the receiver did not start (" + dir + "/rx.log)";
    return false;
  }

  std::vector<std::string> tx_argv = {"/usr/bin/env", "ip",      "netns", "exec",
                                      names["TX_NS"], "unshare", "--ipc", "env"};
  for (const std::string& word : multi["TX_ENV"])
    tx_argv.push_back(word);
  if (c.replay) {
    tx_argv.push_back("PM_RKMEDIA_BACKEND=replay");
    tx_argv.push_back("PM_RKMEDIA_REPLAY=" + std::to_string(c.width) + "x" +
                      std::to_string(c.height) + "=" + replay);
  }
  tx_argv.push_back(PM_BRANNOCK);
  productrun::FollowedFile txLog(absolute(dir) + "/tx.log");
  productrun::Process tx;
  const int64_t started = MonotonicUs();
  if (!tx.Start(tx_argv, absolute(dir) + "/tx.log", false, error))
    return false;
  // The address, as DHCP would give it, once the program listens for it.
  if (!productrun::RunLib(inputs,
                          "wait_address_listener " + std::to_string(tx.pid()) +
                              " && ip -n \"$TX_NS\" addr add \"$TX_ADDR\" dev wlan0",
                          nullptr, error))
    return false;
  const int64_t login = txLog.WaitLine(
      [](const std::string& l) {
        return l.find("ConnectStatusChangedCallback new:0") != std::string::npos;
      },
      kWaitMs);
  if (!login) {
    *error = "no login (" + dir + "/tx.log)";
    return false;
  }
  f->loginMs = (login - started) / 1000.0;

  // The press, after a second of idling (a press within milliseconds of the login can be lost),
  // held for a second in the run with the extras.
  f->idlePercent = CpuPercentOver(tx.pid(), 1000);
  WritePress(button, 1);
  if (extras)
    f->heldPercent = CpuPercentOver(tx.pid(), 1000);
  WritePress(button, 0);
  const int64_t pressed = MonotonicUs();

  productrun::FollowedFile render(absolute(names["RX_OUT"]) + "/render.log");
  const int64_t first = render.WaitLine([](const std::string&) { return true; }, kWaitMs);
  if (!first) {
    *error = "no frame rendered (" + dir + ")";
    return false;
  }
  f->firstFrameMs = (first - pressed) / 1000.0;
  render.WaitLine([&](const std::string&) { return render.lines() >= kWarmUp; }, kWaitMs);
  const int64_t tx0 = productrun::ProcessCpuNs(tx.pid()), rx0 = productrun::ProcessCpuNs(rx.pid());
  std::map<std::string, int64_t> threads0 = productrun::ThreadCpuNs(tx.pid());
  for (const auto& t : productrun::ThreadCpuNs(rx.pid()))
    threads0["rx " + t.first] = t.second;
  const size_t lines0 = render.lines();
  const int64_t t0 = MonotonicUs();
  // The button thread polls until the start has settled: the span runs on to the measured
  // seconds' frames after the settle, and the CPU figures are taken over the whole span and over
  // its part after the settle.
  const int64_t settled = pressed + kMirrorStartSettleMs * 1000 + kSettleMarginUs;
  int64_t txSettled = tx0, rxSettled = rx0, tSettled = t0;
  if (settled > t0) {
    render.WaitLine([](const std::string&) { return false; },
                    static_cast<int>((settled - t0) / 1000) + 1);
    tSettled = MonotonicUs();
    txSettled = productrun::ProcessCpuNs(tx.pid());
    rxSettled = productrun::ProcessCpuNs(rx.pid());
  }
  const size_t linesSettled = render.lines();
  const size_t wanted = linesSettled + static_cast<size_t>(c.fps * g_measuredSeconds);
  render.WaitLine([&](const std::string&) { return render.lines() >= wanted; },
                  g_measuredSeconds * 4000);
  const int64_t t1 = MonotonicUs();
  const size_t frames = render.lines() - lines0;
  const int64_t tx1 = productrun::ProcessCpuNs(tx.pid()), rx1 = productrun::ProcessCpuNs(rx.pid());
  std::map<std::string, int64_t> threads1 = productrun::ThreadCpuNs(tx.pid());
  for (const auto& t : productrun::ThreadCpuNs(rx.pid()))
    threads1["rx " + t.first] = t.second;
  if (frames == 0) {
    *error = "no frame rendered after the warm-up (" + dir + ")";
    return false;
  }
  f->fps = frames * 1e6 / static_cast<double>(t1 - t0);
  f->txCpuUs = (tx1 - tx0) / 1000.0 / frames;
  f->rxCpuUs = (rx1 - rx0) / 1000.0 / frames;
  if (render.lines() > linesSettled) {
    f->settledFrames = render.lines() - linesSettled;
    f->txSettledCpuUs = (tx1 - txSettled) / 1000.0 / f->settledFrames;
    f->rxSettledCpuUs = (rx1 - rxSettled) / 1000.0 / f->settledFrames;
    f->settledFromMs = (tSettled - pressed) / 1000.0;
  }
  for (const auto& t : threads1) {
    const auto before = threads0.find(t.first);
    const int64_t ns = t.second - (before == threads0.end() ? 0 : before->second);
    if (ns > 0)
      f->threadCpuUs[t.first] = ns / 1000.0 / frames;
  }

  if (extras) {
    rx.Write("h\n");
    rxLog.WaitLine([](const std::string& l) { return l.rfind("rx: hid script", 0) == 0; }, kWaitMs);
    const std::map<int, int64_t> stamps = gadget->Wait(kSlowEvents + kFastEvents, 5000);
    std::map<int, int64_t> sent;
    std::ifstream in(hidLog);
    long long n, us;
    while (in >> n >> us)
      sent[static_cast<int>(n)] = us;
    f->hidSlow = HidLatency(sent, stamps, 0, kSlowEvents, &f->hidSlowRate);
    f->hidFast = HidLatency(sent, stamps, kSlowEvents, kSlowEvents + kFastEvents, &f->hidFastRate);
    if (stamps.empty()) {
      *error = "no mouse report reached " + names["HID_REPORTS"] + " (" + dir + "/rx.log)";
      return false;
    }
  }

  if (repair)
    MeasureRepair(c, &render, absolute(dir) + "/tx-units.log", f);

  // The stop press: to the feature's end.
  txLog.WaitLine([](const std::string&) { return false; }, 0);
  WritePress(button, 1);
  WritePress(button, 0);
  const int64_t stopPressed = MonotonicUs();
  const int64_t stopped = txLog.WaitLine(
      [](const std::string& l) {
        return l.find("FeatureStatusChangedCallback new:5") != std::string::npos;
      },
      kWaitMs);
  f->stopMs = stopped ? (stopped - stopPressed) / 1000.0 : -1;
  tx.Stop(10000);
  rx.Stop(10000);

  // Per rendered unit of the measured span: the latest delivery of its digest before it.
  const std::map<std::string, std::vector<Unit>> units = ReadUnits(absolute(dir) + "/tx-units.log");
  std::ifstream log(absolute(names["RX_OUT"]) + "/render.log");
  unsigned long long index;
  std::string md5;
  long long renderedUs;
  std::vector<double> glass, encode, delivered;
  size_t line = 0;
  while (log >> index >> md5 >> renderedUs) {
    if (line++ < lines0 || line > lines0 + frames)
      continue;
    auto u = units.find(md5);
    if (u == units.end())
      continue;
    const Unit* best = nullptr;
    for (const Unit& one : u->second)
      if (one.delivered <= renderedUs)
        best = &one;
    if (!best)
      continue;
    glass.push_back(static_cast<double>(renderedUs - (c.replay ? best->delivered : best->made)));
    encode.push_back(static_cast<double>(best->delivered - best->made));
    delivered.push_back(static_cast<double>(renderedUs - best->delivered));
  }
  f->glass = Latency::Of(glass);
  f->encode = Latency::Of(encode);
  f->delivered = Latency::Of(delivered);
  if (glass.empty()) {
    *error = "no rendered unit matched one the stand-in made (" + dir + ")";
    return false;
  }
  return true;
}

// ---- The baseline

int Listen(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int Connect(const char* ip, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

bool ReadAll(int fd, void* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, static_cast<char*>(data) + done, size - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, static_cast<const char*>(data) + done, size - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A connected pair across the veth: |sender| in the transmitter's namespace, |receiver| in the
// receiver's, or the other way round with |fromRx|.
bool Pair(const std::map<std::string, std::string>& names,
          uint16_t port,
          bool fromRx,
          int* sender,
          int* receiver) {
  const std::string listenNs = fromRx ? names.at("TX_NS") : names.at("RX_NS");
  const std::string connectNs = fromRx ? names.at("RX_NS") : names.at("TX_NS");
  const std::string address = fromRx ? "10.66.0.2" : "10.66.0.1";
  int listener = -1;
  std::thread([&] {
    if (productrun::EnterNamespace(listenNs))
      listener = Listen(port);
  }).join();
  if (listener < 0)
    return false;
  std::thread([&] {
    if (productrun::EnterNamespace(connectNs))
      *sender = Connect(address.c_str(), port);
  }).join();
  *receiver = *sender >= 0 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  close(listener);
  if (*receiver >= 0) {
    const int one = 1;
    setsockopt(*receiver, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  return *sender >= 0 && *receiver >= 0;
}

int64_t ThreadCpuNow() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The stand-in's output callback of the baseline: header and unit in one writev, then the
// answer's 4 bytes, on the stand-in's output thread.
int g_baselineSocket = -1;
std::atomic<uint32_t> g_baselineUnits{0};
void SendUnit(RkMediaBuffer* buffer) {
  const uint32_t size = static_cast<uint32_t>(RK_MPI_MB_GetSize(buffer));
  const uint32_t index = g_baselineUnits++;
  uint8_t header[8];
  memcpy(header, &size, 4);
  memcpy(header + 4, &index, 4);
  iovec parts[2] = {{header, 8}, {RK_MPI_MB_GetPtr(buffer), size}};
  size_t left = 8 + size;
  while (left > 0) {
    const ssize_t n = writev(g_baselineSocket, parts, 2);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    left -= static_cast<size_t>(n);
    size_t done = static_cast<size_t>(n);
    for (iovec& part : parts) {
      const size_t take = std::min(done, part.iov_len);
      part.iov_base = static_cast<char*>(part.iov_base) + take;
      part.iov_len -= take;
      done -= take;
    }
  }
  uint8_t word[4];
  ReadAll(g_baselineSocket, word, 4);
  RK_MPI_MB_ReleaseBuffer(buffer);
}

bool RunBaseline(const Config& c, bool hid, Figures* f, std::string* error) {
  const std::string dir = RunRoot() + "/baseline";
  const std::map<std::string, std::string> inputs = {{"RUN_DIR", dir},
                                                     {"RUN_ID", "c" + std::to_string(getpid())}};
  // The transmitter's device tree for the gadget's node, made as the product's is.
  std::string out;
  if (!productrun::RunLib(inputs,
                          "remove_leftovers && rm -rf \"$RUN_DIR\" && mkdir -p \"$RUN_DIR\" && "
                          "make_tx_root && make_network && "
                          "ip -n \"$TX_NS\" addr add \"$TX_ADDR\" dev wlan0 && "
                          "for v in TX_NS RX_NS HID_NODE HID_REPORTS; do "
                          "printf '%s=%s\\n' $v \"${!v}\"; done",
                          &out, error))
    return false;
  struct Cleanup {
    const std::map<std::string, std::string>& inputs;
    ~Cleanup() {
      std::string ignored;
      productrun::RunLib(inputs, "remove_leftovers", nullptr, &ignored);
    }
  } cleanup{inputs};
  const std::map<std::string, std::string> names = productrun::ParseAssignments(out, nullptr);

  // The video: the reader stamps each unit and answers it.
  int sender = -1, receiver = -1;
  if (!Pair(names, kVideoPort, false, &sender, &receiver)) {
    *error = "the baseline's connection across the veth failed";
    return false;
  }
  const size_t total = kWarmUp + static_cast<size_t>(c.fps * g_measuredSeconds);
  std::vector<int64_t> arrived(total, 0);
  std::atomic<int64_t> readerCpu0{0}, readerCpu1{0};
  std::thread reader([&] {
    std::vector<char> unit;
    uint8_t header[8], word[4] = {0, 0, 0x18, 0x66};
    for (size_t i = 0;; ++i) {
      uint32_t size;
      if (!ReadAll(receiver, header, 8))
        break;
      memcpy(&size, header, 4);
      unit.resize(size);
      if (!ReadAll(receiver, unit.data(), size))
        break;
      if (i < total)
        arrived[i] = MonotonicUs();
      if (!WriteAll(receiver, word, 4))
        break;
      if (i + 1 == kWarmUp)
        readerCpu0 = ThreadCpuNow();
      if (i + 1 == total)
        readerCpu1 = ThreadCpuNow();
    }
  });
  g_baselineSocket = sender;
  g_baselineUnits = 0;
  rkmedia_test::Reset();
  rkmedia_test::SetBackend(c.replay ? rkmedia_test::Backend::kReplay
                                    : rkmedia_test::Backend::kEncode);
  if (c.replay) {
    const std::string fixture = ReplayFixture(c, error);
    if (fixture.empty() || !rkmedia_test::AddReplayFixture(c.width, c.height, fixture)) {
      shutdown(sender, SHUT_RDWR);
      reader.join();
      close(sender);
      close(receiver);
      return false;
    }
  }
  rkmedia_test::SetSource(c.width, c.height, c.fps);
  rkmedia_test::SetVideoDelivery(rkmedia_test::Delivery::kFreeRunning);
  bool ok = rktest::BuildPipeline(ProductEncoderSettings(c), c.width, c.height, SendUnit) == 0;
  int64_t out0 = 0, out1 = 0, t0 = 0, t1 = 0;
  if (ok && (ok = rkmedia_test::WaitEmitted(kWarmUp, kWaitMs))) {
    out0 = rkmedia_test::VideoThreadCpuNs();
    t0 = MonotonicUs();
    ok = rkmedia_test::WaitEmitted(total, kWaitMs);
    out1 = rkmedia_test::VideoThreadCpuNs();
    t1 = MonotonicUs();
  }
  const std::vector<rkmedia_test::EmittedUnit> units = rkmedia_test::EmittedUnits();
  rktest::TearDownWhatIsThere();
  rkmedia_test::Reset();
  shutdown(sender, SHUT_RDWR);
  shutdown(receiver, SHUT_RDWR);
  reader.join();
  close(sender);
  close(receiver);
  if (!ok) {
    *error = "the baseline's units did not come";
    return false;
  }
  std::vector<double> glass, encode, delivered;
  for (size_t i = kWarmUp; i < total && i < units.size(); ++i) {
    if (!arrived[i])
      continue;
    glass.push_back(
        static_cast<double>(arrived[i] - (c.replay ? units[i].deliveredUs : units[i].madeUs)));
    encode.push_back(static_cast<double>(units[i].deliveredUs - units[i].madeUs));
    delivered.push_back(static_cast<double>(arrived[i] - units[i].deliveredUs));
  }
  const double frames = static_cast<double>(total - kWarmUp);
  f->glass = Latency::Of(glass);
  f->encode = Latency::Of(encode);
  f->delivered = Latency::Of(delivered);
  f->fps = frames * 1e6 / static_cast<double>(std::max<int64_t>(1, t1 - t0));
  f->txCpuUs = (out1 - out0) / 1000.0 / frames;
  f->rxCpuUs = (readerCpu1 - readerCpu0) / 1000.0 / frames;
  f->threadCpuUs["output"] = f->txCpuUs;
  if (!hid)
    return true;

  // HID: a 20-byte record from the receiver's side, a 7-byte report written through the gadget's
  // stand-in on the transmitter's, with no wait for the computer, as the transmitter's writer
  // writes a mouse report; stamped by the same follower of its reports as the product's.
  ReportStamps stamps(names.at("HID_REPORTS"));
  std::unique_ptr<hidgadget::Gadget> node = hidgadget::OpenFileGadget(names.at("HID_NODE"));
  if (!Pair(names, kHidPort, true, &sender, &receiver) || !stamps.ok() || !node) {
    *error = "the baseline's HID road failed";
    return false;
  }
  std::thread gadget([&] {
    uint8_t record[20];
    while (ReadAll(receiver, record, sizeof(record))) {
      const uint8_t report[7] = {1, 2, 0, record[4], record[5], 50, 0};
      if (node->WriteReport(report, sizeof(report), 0) != hidgadget::WriteResult::kWritten)
        break;
    }
  });
  std::map<int, int64_t> sent;
  timespec due;
  clock_gettime(CLOCK_MONOTONIC, &due);
  for (int i = 0; i < kSlowEvents + kFastEvents; ++i) {
    const long step = i < kSlowEvents ? 10000000 : 1000000;
    due.tv_nsec += step;
    if (due.tv_nsec >= 1000000000) {
      due.tv_nsec -= 1000000000;
      ++due.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
    uint8_t record[20] = {0};
    const uint32_t x = static_cast<uint32_t>(i + 1);
    memcpy(record + 4, &x, 4);
    sent[i] = MonotonicUs();
    WriteAll(sender, record, sizeof(record));
  }
  const std::map<int, int64_t> got = stamps.Wait(kSlowEvents + kFastEvents, 5000);
  shutdown(sender, SHUT_RDWR);
  gadget.join();
  close(sender);
  close(receiver);
  f->hidSlow = HidLatency(sent, got, 0, kSlowEvents, &f->hidSlowRate);
  f->hidFast = HidLatency(sent, got, kSlowEvents, kSlowEvents + kFastEvents, &f->hidFastRate);
  if (got.empty()) {
    *error = "no mouse report of the baseline reached " + names.at("HID_REPORTS");
    return false;
  }
  return true;
}

// ---- The report

double Ratio(double ours, double base) {
  return base > 0 ? ours / base : 0;
}

void PrintLatency(const char* what, const Latency& ours, const Latency& base) {
  printf("  %-34s p50 %8.0f us  p99 %8.0f us  max %8.0f us  (n %zu)\n", what, ours.p50, ours.p99,
         ours.max, ours.n);
  printf("  %-34s p50 %8.0f us  p99 %8.0f us  max %8.0f us  ratio p50 x%.2f p99 x%.2f\n",
         "  baseline", base.p50, base.p99, base.max, Ratio(ours.p50, base.p50),
         Ratio(ours.p99, base.p99));
}

void PrintRun(const Config& c, const Figures& ours, const Figures& base) {
  printf("== %s\n", c.Label().c_str());
  PrintLatency(c.replay ? "delivered -> rendered" : "made -> rendered (glass to glass)", ours.glass,
               base.glass);
  if (!c.replay) {
    PrintLatency("  of which made -> delivered", ours.encode, base.encode);
    PrintLatency("  of which delivered -> rendered", ours.delivered, base.delivered);
  }
  const double added = ours.glass.p50 - base.glass.p50;
  const double frame60 = 1e6 / 60;
  printf("  added latency p50 %.0f us; goal below %.0f us (one frame at 60 fps): %s\n", added,
         frame60, added < frame60 ? "met" : "MISSED");
  printf("  frames/s %.1f (baseline %.1f)\n", ours.fps, base.fps);
  const double total = ours.txCpuUs + ours.rxCpuUs, baseTotal = base.txCpuUs + base.rxCpuUs;
  printf(
      "  CPU per frame: transmitter %.0f us (baseline sender %.0f us, x%.2f), receiver %.0f us "
      "(baseline reader %.0f us, x%.2f)\n",
      ours.txCpuUs, base.txCpuUs, Ratio(ours.txCpuUs, base.txCpuUs), ours.rxCpuUs, base.rxCpuUs,
      Ratio(ours.rxCpuUs, base.rxCpuUs));
  printf("  CPU per frame in all %.0f us, baseline %.0f us: x%.2f; goal at most x3: %s\n", total,
         baseTotal, Ratio(total, baseTotal), total <= 3 * baseTotal ? "met" : "MISSED");
  if (ours.settledFrames > 0) {
    const double settled = ours.txSettledCpuUs + ours.rxSettledCpuUs;
    printf(
        "  after the button thread's settle (%zu frames from %.0f ms after the press): "
        "transmitter %.0f us (x%.2f), receiver %.0f us (x%.2f), in all %.0f us: x%.2f; goal at "
        "most x3: %s\n",
        ours.settledFrames, ours.settledFromMs, ours.txSettledCpuUs,
        Ratio(ours.txSettledCpuUs, base.txCpuUs), ours.rxSettledCpuUs,
        Ratio(ours.rxSettledCpuUs, base.rxCpuUs), settled, Ratio(settled, baseTotal),
        settled <= 3 * baseTotal ? "met" : "MISSED");
  } else {
    printf("  after the button thread's settle: no frame within the measured span\n");
  }
  std::vector<std::pair<double, std::string>> threads;
  for (const auto& t : ours.threadCpuUs)
    threads.emplace_back(t.second, t.first);
  std::sort(threads.rbegin(), threads.rend());
  printf("  threads, CPU per frame:");
  for (size_t i = 0; i < threads.size() && i < 8; ++i)
    printf(" %s %.0f us%s", threads[i].second.c_str(), threads[i].first,
           i + 1 < threads.size() && i < 7 ? "," : "");
  printf("\n  (baseline: the stand-in's output thread %.0f us, the reader %.0f us)\n", base.txCpuUs,
         base.rxCpuUs);
  printf(
      "  start to login %.0f ms, press to first rendered frame %.0f ms, stop press to the "
      "feature's end %.0f ms, the transmitter idle %.1f%% of a core\n",
      ours.loginMs, ours.firstFrameMs, ours.stopMs, ours.idlePercent);
  if (ours.repairMs > 0)
    printf(
        "  a forced repair at the receiver (a damaged unit; a key-frame request has nothing to "
        "call) to the next frame it can decode, the encoder's next IDR (every %d frames): %.0f ms, "
        "%zu units rendered in between that it could not decode\n",
        kGopFrames, ours.repairMs, ours.repairUnits);
  else if (ours.repairMs == 0)
    printf("  a forced repair at the receiver: no decodable frame within the IDR interval\n");
  fflush(stdout);
}

void PrintHid(const Figures& ours, const Figures& base) {
  printf("== HID, the receiver's send to the report in the gadget's reports file\n");
  char what[64];
  snprintf(what, sizeof(what), "at %.0f events/s (100 asked)", ours.hidSlowRate);
  PrintLatency(what, ours.hidSlow, base.hidSlow);
  snprintf(what, sizeof(what), "at %.0f events/s (1000 asked)", ours.hidFastRate);
  PrintLatency(what, ours.hidFast, base.hidFast);
  printf("== the transmitter's CPU: idle %.1f%% of a core, button held %.1f%% of a core\n",
         ours.idlePercent, ours.heldPercent);
  fflush(stdout);
}

// A skip: status 0 for the benchmark, 77 for the short run (a skipped test), or 1 under CI=true,
// where a test that needs root must run.
int Skip(bool shortRun, const char* why) {
  const char* ci = getenv("CI");
  const bool inCI = ci && strcmp(ci, "true") == 0;
  printf("product_road_bench: %s: %s\n", shortRun && inCI ? "failed (CI=true)" : "skipped", why);
  return !shortRun ? 0 : inCI ? 1 : 77;
}

}  // namespace

int main(int argc, char** argv) {
  const bool shortRun = argc == 2 && strcmp(argv[1], "--short") == 0;
  if (argc > 2 || (argc == 2 && !shortRun)) {
    fprintf(stderr, "usage: product_road_bench [--short]\n");
    return 2;
  }
  if (geteuid() != 0)
    return Skip(shortRun, "needs root for its network namespaces");
  if (!rkmedia_test::HaveEncodeBackend())
    return Skip(shortRun, "no encode back end in this build");
  mkdir(RunRoot().c_str(), 0755);
  const std::vector<Config> configs = {{1280, 720, 30, false},  {1280, 720, 60, false},
                                       {1920, 1080, 30, false}, {1920, 1080, 60, false},
                                       {1280, 720, 30, true},   {1280, 720, 60, true},
                                       {1920, 1080, 30, true},  {1920, 1080, 60, true}};
  // The short run: the first configuration, the one with the HID events, over a shorter span.
  const size_t runs = shortRun ? 1 : configs.size();
  if (shortRun)
    g_measuredSeconds = kShortMeasuredSeconds;
  int failures = 0;
  for (size_t i = 0; i < runs; ++i) {
    const bool extras = i == 0;
    // In one run only, the one with the shortest IDR interval in time: it waits for the IDR.
    const bool repair = i == 1;
    Figures ours, base;
    std::string error;
    if (!RunProduct(configs[i], extras, repair, &ours, &error) ||
        !RunBaseline(configs[i], extras, &base, &error)) {
      printf("== %s: failed: %s\n", configs[i].Label().c_str(), error.c_str());
      ++failures;
      continue;
    }
    PrintRun(configs[i], ours, base);
    if (extras)
      PrintHid(ours, base);
  }
  printf("Logs of the runs in %s\n", RunRoot().c_str());
  return failures ? 1 : 0;
}
