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
// through the gadget's stand-in as the transmitter writes it (ProductRoadBaseline.h). Every figure
// is printed with its ratio to the baseline's, the goals beside them (ProductRoadPrint.h).
//
// With --short, only the shortest configuration (1280x720 at 30 frames/s, live, the HID events
// included) over a shorter span, with its baseline: the check, a test of its own, that the road
// still runs; its figures mean little. Ends with 1 when a run failed.
//
// Needs root (network namespaces); skips with a message otherwise (with --short, status 77, or 1
// under CI=true, where a test must not skip). A plain program with its own main: a fixed run of
// processes fits Google Benchmark's repetitions poorly.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ProductRoadBaseline.h"
#include "bench/ProductRoadFigures.h"
#include "bench/ProductRoadPrint.h"
#include "bench/ProductRun.h"
#include "bench/ReportStamps.h"
#include "linux/RV1126/app/ScreenStreamerButtonSettings.h"
#include "platform/rkmedia/rkmedia_test_seam.h"

namespace productroad {

namespace {

using productrun::MonotonicUs;

// After the settle of a mirror start (from the button's release), the margin until the button
// thread has surely seen it: it reads the release after the benchmark wrote it.
const int64_t kSettleMarginUs = 100000;

// ---- The product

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
  const productrun::LeftoversRemoval cleanup(inputs);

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

// A skip: status 0 for the benchmark, 77 for the short run (a skipped test), or 1 under CI=true,
// where a test that needs root must run.
int Skip(bool shortRun, const char* why) {
  const char* ci = getenv("CI");
  const bool inCI = ci && strcmp(ci, "true") == 0;
  printf("product_road_bench: %s: %s\n", shortRun && inCI ? "failed (CI=true)" : "skipped", why);
  return !shortRun ? 0 : inCI ? 1 : 77;
}

}  // namespace

}  // namespace productroad

int main(int argc, char** argv) {
  const bool shortRun = argc == 2 && strcmp(argv[1], "--short") == 0;
  if (argc > 2 || (argc == 2 && !shortRun)) {
    fprintf(stderr, "usage: product_road_bench [--short]\n");
    return 2;
  }
  if (geteuid() != 0)
    return productroad::Skip(shortRun, "needs root for its network namespaces");
  if (!rkmedia_test::HaveEncodeBackend())
    return productroad::Skip(shortRun, "no encode back end in this build");
  mkdir(productroad::RunRoot().c_str(), 0755);
  const std::vector<productroad::Config> configs = {
      {1280, 720, 30, false},  {1280, 720, 60, false}, {1920, 1080, 30, false},
      {1920, 1080, 60, false}, {1280, 720, 30, true},  {1280, 720, 60, true},
      {1920, 1080, 30, true},  {1920, 1080, 60, true}};
  // The short run: the first configuration, the one with the HID events, over a shorter span.
  const size_t runs = shortRun ? 1 : configs.size();
  if (shortRun)
    productroad::g_measuredSeconds = productroad::kShortMeasuredSeconds;
  int failures = 0;
  for (size_t i = 0; i < runs; ++i) {
    const bool extras = i == 0;
    // In one run only, the one with the shortest IDR interval in time: it waits for the IDR.
    const bool repair = i == 1;
    productroad::Figures ours, base;
    std::string error;
    if (!productroad::RunProduct(configs[i], extras, repair, &ours, &error) ||
        !productroad::RunBaseline(configs[i], extras, &base, &error)) {
      printf("== %s: failed: %s\n", configs[i].Label().c_str(), error.c_str());
      ++failures;
      continue;
    }
    productroad::PrintRun(configs[i], ours, base);
    if (extras)
      productroad::PrintHid(ours, base);
  }
  printf("Logs of the runs in %s\n", productroad::RunRoot().c_str());
  return failures ? 1 : 0;
}
