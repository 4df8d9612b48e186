// The product end to end, as one road: both programs are started once for the suite and the
// tests run in their order as its scenarios, each taking up where the one before left off (the
// discovery and login, mirroring after a press, input sent back from the receiver, the stop and
// a new start, the orderly end with nothing left behind). Scenarios that need the programs in
// some state say so first, so that a failure early on does not read as many.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LanDomain/PMLanMSGTransporter.h"
#include "tests/product/ProductRoad.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/python3.h"

namespace product_road_test {

using productroad::Clock;
using productroad::kWaitMs;
using productroad::MsSince;
using productroad::ReadFile;
using productroad::SplitLines;

const char kTxIp[] = "10.66.0.2";
const char kRxIp[] = "10.66.0.1";
const char kLoggedIn[] = "ConnectStatusChangedCallback new:0";
const char kMirroring[] = "FeatureStatusChangedCallback new:2";
const char kStopped[] = "FeatureStatusChangedCallback new:5";
// How long mirroring runs before its media are judged.
const int kMirrorMs = 10000;
// The orderly end's bound: from the signal to the program's own last line, once it has ended
// its sessions and its threads (the transmitter's "Brannock: shutdown done in", which it logs
// only when its own figure is within this bound as well; the receiver's "rx: stopped"). The
// process's exit after it has the bound of anything awaited: in a sanitizer build the leak
// check runs then over the whole heap and every loaded library, for seconds on a busy machine
// (up to 6 s seen on a machine loaded five times past its cores, while the programs' own ends
// took at most 750 ms), work of the machine's and the sanitizer's, not the program's.
const int kShutdownLimitMs = 5000;
const char kTxDone[] = "Brannock: shutdown done in";
const char kRxDone[] = "rx: stopped";

// The LED colour from the three LED files of |root|, as "red/green/blue" of "on" and "off".
std::string Led(const std::string& root) {
  const std::string dir = root + "/sys/class/rv1108_leds/";
  return ReadFile(dir + "redColor") + "/" + ReadFile(dir + "greenColor") + "/" +
         ReadFile(dir + "blueColor");
}
const char kBlue[] = "off/off/on";
const char kGreen[] = "off/on/off";

// Everything the scenarios share; made by SetUpTestSuite.
struct Road {
  std::string why_not;  // set when the road could not be set up
  std::string repo = PM_REPO_ROOT;
  std::string run_dir;
  std::string python;
  std::unique_ptr<productroad::RunLib> lib;
  std::unique_ptr<productroad::LogFile> tx_log;
  std::unique_ptr<productroad::LogFile> rx_log;
  std::unique_ptr<productroad::Program> tx;
  std::unique_ptr<productroad::Program> rx;
  productroad::Capture capture;
  productroad::GadgetReader gadget;
  int button = -1;         // the button FIFO's write end
  int rx_input = -1;       // the receiver's standard input
  int tx_ipc = -1;         // the transmitter's IPC namespace, held for the last look
  std::string heap_probe;  // the FIFO of the transmitter's heap probe (HeapProbe.cc)
  Clock::time_point start;
  bool logged_in = false;
  bool mirroring = false;
  size_t input_bytes = 0;  // what the gadget had after the receiver's input
  int tx_runs = 0;         // the transmitter's starts
  // How far each log was looked through for sanitizer reports.
  size_t tx_reports_seen = 0;
  size_t rx_reports_seen = 0;

  std::string Var(const char* name) const { return (*lib)[name]; }
  std::string TxRoot() const { return Var("TX_ROOT"); }
  std::string RxOut() const { return Var("RX_OUT"); }
};
Road* road = nullptr;

// |preloaded|: the heap probe comes before the sanitizer's run-time in the program's list of
// libraries, which the sanitizer then must not take for a wrong link.
std::string AsanOptionsWithLeakCheck(bool preloaded = false) {
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string saved = asan ? asan : "";
  // A quarantine of 16 MB instead of 256: the programs' resident sets stay near their own use.
  return "ASAN_OPTIONS=" + saved + (saved.empty() ? "" : ":") +
         "detect_leaks=1:quarantine_size_mb=16" + (preloaded ? ":verify_asan_link_order=0" : "");
}

// The input the receiver sends back (scenario 3), played on "h": mouse actions 0 move, 1 left
// down, 2 left up (x, y); key actions 8 down, 9 up (Windows virtual-key codes: 65 A, 66 B, 160
// left Shift); touch actions 17 pressed, 18 released (contact, x, y).
const char kHIDScript[] =
    "mouse 0 1921 1081\n"
    "mouse 1 1921 1081\n"
    "mouse 0 1925 1090\n"
    "mouse 2 1925 1090\n"
    "key 8 65\n"
    "key 9 65\n"
    "key 8 160\n"
    "key 8 66\n"
    "key 9 66\n"
    "key 9 160\n"
    "touch 17 0 100 200 17 1 300 400\n"
    "touch 18 0 100 200 18 1 300 400\n";

// The gadget reports those events must become, in order, from the gadget's report layouts:
//   mouse, 7 bytes:     1 | report id 2 | buttons (bit 0 left) | X u16 LE | Y u16 LE
//                       (the position is the receiver's halved)
//   keyboard, 10 bytes: 1 | report id 1 | modifier bits (bit 1 left Shift) | 0 | key usage
//                       (HID keyboard page: 0x04 A, 0x05 B; 0 none) | 5 zero bytes
//   touch, 15 bytes:    1 | report id 4 | contact 0 state (3 touching, 0 released) |
//                       contact 0 id 1 | X0 u16 LE | Y0 u16 LE | contact 1 state | contact 1
//                       id 2 | X1 u16 LE | Y1 u16 LE | contact count 2
// One report per event, one per contact of a touch event; a report holds the whole state of its
// kind.
const std::vector<std::vector<uint8_t>> kGadgetReports = {
    // mouse: move to (1921, 1081): X 960 = 0x03c0, Y 540 = 0x021c
    {0x01, 0x02, 0x00, 0xc0, 0x03, 0x1c, 0x02},
    // mouse: left down where it is
    {0x01, 0x02, 0x01, 0xc0, 0x03, 0x1c, 0x02},
    // mouse: move with the left button held to (1925, 1090): X 962 = 0x03c2, Y 545 = 0x0221
    {0x01, 0x02, 0x01, 0xc2, 0x03, 0x21, 0x02},
    // mouse: left up
    {0x01, 0x02, 0x00, 0xc2, 0x03, 0x21, 0x02},
    // keyboard: A down (usage 0x04)
    {0x01, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},
    // keyboard: A up (nothing down)
    {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    // keyboard: left Shift down (modifier bit 1, no usage)
    {0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    // keyboard: B down under Shift (usage 0x05)
    {0x01, 0x01, 0x02, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00},
    // keyboard: B up, Shift still held
    {0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    // keyboard: Shift up
    {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    // touch: contact 0 touching at (100, 200) = (0x0064, 0x00c8)
    {0x01, 0x04, 0x03, 0x01, 0x64, 0x00, 0xc8, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02},
    // touch: contact 1 touching at (300, 400) = (0x012c, 0x0190) as well
    {0x01, 0x04, 0x03, 0x01, 0x64, 0x00, 0xc8, 0x00, 0x03, 0x02, 0x2c, 0x01, 0x90, 0x01, 0x02},
    // touch: contact 0 released
    {0x01, 0x04, 0x00, 0x01, 0x64, 0x00, 0xc8, 0x00, 0x03, 0x02, 0x2c, 0x01, 0x90, 0x01, 0x02},
    // touch: contact 1 released
    {0x01, 0x04, 0x00, 0x01, 0x64, 0x00, 0xc8, 0x00, 0x00, 0x02, 0x2c, 0x01, 0x90, 0x01, 0x02},
};

std::string Hex(const std::string& bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    snprintf(b, sizeof(b), "%02x ", c);
    out += b;
  }
  return out;
}

// One unit of the source's unit log.
struct Unit {
  std::string md5;
  bool idr;
};

class ProductRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    road = new Road;
    // A write to a FIFO or pipe whose program has ended is an error to report, not the end.
    signal(SIGPIPE, SIG_IGN);
    road->start = Clock::now();
    std::string why;
    if (!Build(&why))
      road->why_not = why;
  }

  static void TearDownTestSuite() {
    if (!road)
      return;
    road->tx.reset();
    road->rx.reset();
    road->capture.Stop();
    road->gadget.Close();
    for (int* fd : {&road->button, &road->rx_input, &road->tx_ipc}) {
      if (*fd >= 0)
        close(*fd);
      *fd = -1;
    }
    if (road->lib)
      road->lib->Call("remove_leftovers");
    if (!road->run_dir.empty()) {
      if (::testing::UnitTest::GetInstance()->failed_test_count() > 0)
        printf("the run's files are kept in %s\n", road->run_dir.c_str());
      else
        pmtest::RunProgram({"/bin/rm", "-rf", road->run_dir});
    }
    // Each step has a bound of its own; the whole is the machine's: some 2.5 minutes on a quiet
    // one, up to 6 on one loaded five times past its cores (CTest's time-out is the road's
    // bound, tests/product/CMakeLists.txt).
    printf("ProductRoad: the whole road took %d ms\n", MsSince(road->start));
    delete road;
    road = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(road);
    if (!road->why_not.empty()) {
      if (pmtest::InCI())
        FAIL() << road->why_not;
      GTEST_SKIP() << road->why_not;
    }
  }

  // A sanitizer's report in either program's log fails the scenario it came in, shown whole (a
  // ThreadSanitizer build ends the program at its first report).
  void TearDown() override {
    if (!road || !road->tx_log || !road->rx_log)
      return;
    for (auto* log : {road->tx_log.get(), road->rx_log.get()}) {
      size_t& seen = log == road->tx_log.get() ? road->tx_reports_seen : road->rx_reports_seen;
      const size_t at = log->Text().find("Sanitizer", seen);
      if (at == std::string::npos)
        continue;
      const size_t begin = log->Text().rfind("\n==", at);
      ADD_FAILURE() << "a sanitizer report in " << log->path() << ":\n"
                    << log->Text().substr(begin == std::string::npos ? 0 : begin + 1);
      seen = log->Size();
    }
  }

  // Sets the road up: the namespaces and the device tree through run-lib.sh, the capture, the
  // gadget reader, the receiver (ready) and the transmitter (reading its button).
  static bool Build(std::string* why) {
    if (getuid() != 0) {
      *why = "the product's road needs root (network namespaces)";
      return false;
    }
    road->python = pmtest::FindPython3();
    for (const char* tool : {"ip", "unshare", "tcpdump", "ffmpeg", "ffprobe", "bash"}) {
      if (pmtest::FindTool(tool).empty()) {
        *why = std::string(tool) + " is missing (scripts/install-deps.sh installs it)";
        return false;
      }
    }
    if (road->python.empty()) {
      *why = "python3 is missing (scripts/install-deps.sh installs it)";
      return false;
    }
    const char* tmp = getenv("TMPDIR");
    const std::string id = std::to_string(getpid());
    road->run_dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/pm_product_" + id;
    // The HDMI picture: 1280x720@30, or WxH@FPS from PM_PRODUCT_ROAD_SOURCE (the ThreadSanitizer
    // run takes a smaller one, which its slower programs keep up with).
    const char* source = getenv("PM_PRODUCT_ROAD_SOURCE");
    road->lib.reset(
        new productroad::RunLib(road->repo, road->run_dir, id,
                                source && *source ? source : productroad::RunLib::kDefaultSource));
    std::string out;
    if (road->lib->Call("remove_leftovers; rm -rf \"$RUN_DIR\" && mkdir -p \"$RUN_DIR\" "
                        "\"$RX_ROOT/tmp\" \"$RX_OUT\" && make_tx_root && make_network",
                        &out) != 0) {
      *why = "the namespaces could not be made: " + out;
      return false;
    }
    if (!road->lib->Load(why))
      return false;
    road->heap_probe = road->run_dir + "/heap-probe";
    if (mkfifo(road->heap_probe.c_str(), 0600) != 0) {
      *why = "no FIFO for the heap probe";
      return false;
    }
    road->tx_log.reset(new productroad::LogFile(road->run_dir + "/tx.log"));
    road->rx_log.reset(new productroad::LogFile(road->run_dir + "/rx.log"));
    if (!road->capture.Start(road->Var("RX_NS"), "eth0", road->run_dir + "/veth.pcap")) {
      *why = "tcpdump did not start on the receiver's link";
      return false;
    }
    road->gadget.Open(road->Var("HID_REPORTS"));
    if (!StartReceiver(productroad::RunLib::kReceiverName, "hid-script", kHIDScript, why))
      return false;
    if (!StartTransmitter(why))
      return false;
    printf("ProductRoad: set up in %d ms (run %s)\n", MsSince(road->start), road->run_dir.c_str());
    return true;
  }

  // Starts the transmitter on its device tree (the program before must have ended), waits for
  // its button thread and opens the button's write end.
  static bool StartTransmitter(std::string* why) {
    const std::string ip = pmtest::FindTool("ip");
    const size_t from = road->tx_log->Size();
    // The button as at the device's boot: nobody writes to it yet.
    if (road->button >= 0)
      close(road->button);
    road->button = -1;
    // An IPC namespace of its own: the pairing record's shared-memory key is process-wide.
    std::vector<std::string> argv = {ip,        "netns", "exec",        road->Var("TX_NS"),
                                     "unshare", "--ipc", "/usr/bin/env"};
    argv.insert(argv.end(), road->lib->tx_env.begin(), road->lib->tx_env.end());
    // The heap probe, for the program alone; its count of the heap in use leaves the C
    // library's per-thread caches of freed blocks out only when there are none.
    argv.push_back(AsanOptionsWithLeakCheck(true));
    argv.push_back(std::string("LD_PRELOAD=") + HEAP_PROBE_PATH);
    argv.push_back("PM_HEAP_PROBE=" + road->heap_probe);
    argv.push_back("GLIBC_TUNABLES=glibc.malloc.tcache_count=0");
    argv.push_back(BRANNOCK_PATH);
    road->tx = productroad::Program::Start(argv, road->tx_log->path());
    ++road->tx_runs;
    if (!road->tx ||
        road->tx_log->WaitFor("Thread_Check_BTN is running!", from) == std::string::npos) {
      *why = "the transmitter did not start:\n" + road->tx_log->Text().substr(from);
      return false;
    }
    if (road->tx_ipc >= 0)
      close(road->tx_ipc);
    road->tx_ipc = open(("/proc/" + std::to_string(road->tx->pid()) + "/ns/ipc").c_str(),
                        O_RDONLY | O_CLOEXEC);
    // The button's write end opens once the program's reader holds the FIFO open; each open of
    // the FIFO is an event to try again on.
    const std::string button = road->Var("BUTTON_FIFO");
    productroad::WaitInFolder(
        button.substr(0, button.rfind('/')),
        [&] {
          road->button = open(button.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          return road->button >= 0;
        },
        kWaitMs, IN_OPEN);
    if (road->button < 0) {
      *why = "the transmitter never opened its button";
      return false;
    }
    return true;
  }

  // The transmitter started again as the device boots: wlan0 without an address, then the
  // address once the program listens for it.
  static bool BootTransmitter(std::string* why) {
    std::string out;
    if (road->lib->Call("ip -n \"$TX_NS\" addr flush dev wlan0", &out) != 0) {
      *why = out;
      return false;
    }
    if (!StartTransmitter(why))
      return false;
    if (road->lib->Call("wait_address_listener " + std::to_string(road->tx->pid()) +
                            " && ip -n \"$TX_NS\" addr add \"$TX_ADDR\" dev wlan0",
                        &out) != 0) {
      *why = "no address given: " + out;
      return false;
    }
    return true;
  }

  // Starts the receiver program under |name|, playing |script| (written to |script_file| in the
  // run's folder) on "h", and waits until it is ready. The program before must have ended.
  static bool StartReceiver(const std::string& name,
                            const std::string& script_file,
                            const char* script,
                            std::string* why) {
    const std::string path = road->run_dir + "/" + script_file;
    if (FILE* f = fopen(path.c_str(), "w")) {
      fputs(script, f);
      fclose(f);
    }
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
      *why = "no pipe";
      return false;
    }
    if (road->rx_input >= 0)
      close(road->rx_input);
    const size_t from = road->rx_log->Size();
    // Without the C library's per-thread caches of freed blocks, which its count of the heap in
    // use (the receiver's answer to "m" in a build without a sanitizer) takes as still in use.
    road->rx = productroad::Program::Start(
        {pmtest::FindTool("ip"), "netns", "exec", road->Var("RX_NS"), "/usr/bin/env",
         "PM_ROOT=" + road->Var("RX_ROOT"), "PM_TEST_SUBNETS=" + road->Var("RUN_SUBNETS"),
         AsanOptionsWithLeakCheck(), "GLIBC_TUNABLES=glibc.malloc.tcache_count=0", RECEIVER_PATH,
         "--name", name, "--out", road->RxOut(), "--hid-script", path},
        road->rx_log->path(), input[0]);
    close(input[0]);
    road->rx_input = input[1];
    if (!road->rx || road->rx_log->WaitFor("rx: ready", from) == std::string::npos) {
      *why = "the receiver did not start:\n" + road->rx_log->Text().substr(from);
      return false;
    }
    return true;
  }

  // How a program ended after SIGTERM.
  struct Ending {
    int status = -1;   // its exit status; -1 when it did not end (or not its own work) in time
    int own_ms = -1;   // from the signal to its last line; -1 when that did not come in time
    int exit_ms = -1;  // from the signal to the exit
  };

  // Ends |program| with SIGTERM: its last line |done| in |log| within kShutdownLimitMs, then its
  // exit within kWaitMs. Without the line in time it is not waited for.
  static Ending End(productroad::Program* program, productroad::LogFile* log, const char* done) {
    Ending end;
    if (!program)
      return end;
    const size_t from = log->Size();
    const Clock::time_point signalled = Clock::now();
    if (kill(program->pid(), SIGTERM) != 0)
      return end;
    if (log->WaitFor(done, from, kShutdownLimitMs) == std::string::npos)
      return end;
    end.own_ms = MsSince(signalled);
    end.status = program->Wait(std::max(0, kWaitMs - end.own_ms));
    end.exit_ms = MsSince(signalled);
    return end;
  }

  // Ends the receiver program with SIGTERM (End); its exit status, -1 when it did not end its
  // own work within kShutdownLimitMs or did not exit after it.
  static int StopReceiver() {
    const Ending end = End(road->rx.get(), road->rx_log.get(), kRxDone);
    road->rx.reset();
    printf("ProductRoad: the receiver ended %d ms after SIGTERM and exited after %d ms\n",
           end.own_ms, end.exit_ms);
    return end.status;
  }

  // Scenario 2's checks of the media the receiver got from render line |from_line| and stream
  // byte |from_byte| on (where a start of mirroring began): each unit rendered is the next the
  // source emitted, from an IDR at or after the source's unit |from_unit| on (the source makes
  // the same units at each start); ffprobe reads the stream as those units, byte for byte, and
  // ffmpeg decodes it without an error, at the source's size.
  static void ExpectMirroredMedia(size_t from_line, size_t from_byte, size_t from_unit) {
    const std::string out = road->RxOut();
    // A snapshot: the render log, then the stream file, which holds each logged unit (a unit is
    // written before its line) and perhaps more.
    const std::vector<std::string> all_rendered = SplitLines(ReadFile(out + "/render.log"));
    ASSERT_LE(from_line, all_rendered.size());
    const std::vector<std::string> rendered(all_rendered.begin() + from_line, all_rendered.end());
    const std::string stream = ReadFile(out + "/received.h264");
    ASSERT_LE(from_byte, stream.size());
    const std::string copy = road->run_dir + "/received-copy.h264";
    {
      std::ofstream copy_out(copy, std::ios::binary | std::ios::trunc);
      copy_out << stream.substr(from_byte);
    }
    std::vector<Unit> units;
    for (const std::string& line : SplitLines(ReadFile(road->run_dir + "/tx-units.log"))) {
      std::istringstream in(line);
      std::string index, md5, idr;
      in >> index >> md5 >> idr;
      units.push_back({md5, idr == "1"});
    }
    ASSERT_FALSE(rendered.empty());
    std::vector<std::string> got;
    for (const std::string& line : rendered) {
      std::istringstream in(line);
      std::string index, md5;
      in >> index >> md5;
      got.push_back(md5);
    }
    // Each unit the receiver got is the next the source emitted, from its first one on.
    size_t first = from_unit;
    while (first < units.size() && units[first].md5 != got[0])
      ++first;
    ASSERT_LT(first, units.size()) << "the first unit rendered was never emitted";
    ASSERT_LE(first + got.size(), units.size());
    size_t equal = 0;
    while (equal < got.size() && units[first + equal].md5 == got[equal])
      ++equal;
    EXPECT_EQ(got.size(), equal) << "unit " << first + equal << " emitted was not rendered as "
                                 << equal;
    EXPECT_TRUE(units[first].idr) << "the receiver's first unit is no IDR";
    printf("ProductRoad: %zu units rendered from emitted unit %zu on (%zu emitted so far)\n",
           got.size(), first, units.size());

    // ffprobe's packets of the copy: the first |got| are the rendered units, byte for byte; the
    // copy is cut after them (what was written after the snapshot, perhaps half, goes).
    std::string probe;
    ASSERT_EQ(0, pmtest::RunProgram({pmtest::FindTool("ffprobe"), "-v", "error", "-select_streams",
                                     "v:0", "-show_data_hash", "MD5", "-show_entries",
                                     "packet=pos,flags,data_hash", "-of", "compact=p=0", copy},
                                    &probe))
        << probe;
    std::vector<std::vector<std::string>> packets;  // pos, flags, md5
    for (const std::string& line : SplitLines(probe)) {
      std::vector<std::string> fields(3);
      std::istringstream in(line);
      for (std::string kv; std::getline(in, kv, '|');) {
        const size_t eq = kv.find('=');
        const std::string key = kv.substr(0, eq), value = kv.substr(eq + 1);
        if (key == "pos")
          fields[0] = value;
        else if (key == "flags")
          fields[1] = value;
        else if (key == "data_hash")
          fields[2] = value.substr(value.find(':') + 1);
      }
      packets.push_back(fields);
    }
    ASSERT_GE(packets.size(), got.size()) << probe;
    if (packets.size() > got.size()) {
      ASSERT_EQ(0, truncate(copy.c_str(), std::stoll(packets[got.size()][0])));
    }
    size_t same = 0, keys_right = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      same += packets[i][2] == got[i] ? 1 : 0;
      keys_right += (packets[i][1].find('K') != std::string::npos) == units[first + i].idr ? 1 : 0;
    }
    EXPECT_EQ(got.size(), same) << "ffprobe's packets differ from the rendered units";
    EXPECT_EQ(got.size(), keys_right) << "ffprobe's key frames differ from the IDR units";

    std::string errors;
    EXPECT_EQ(0, pmtest::RunProgram(
                     {pmtest::FindTool("ffmpeg"), "-v", "error", "-i", copy, "-f", "null", "-"},
                     &errors));
    EXPECT_EQ("", errors);
    std::string frames;
    ASSERT_EQ(0, pmtest::RunProgram({pmtest::FindTool("ffprobe"), "-v", "error", "-count_frames",
                                     "-select_streams", "v:0", "-show_entries",
                                     "stream=nb_read_frames,width,height", "-of",
                                     "default=noprint_wrappers=1", copy},
                                    &frames));
    EXPECT_NE(std::string::npos, frames.find("width=" + road->Var("SRC_W") + "\n")) << frames;
    EXPECT_NE(std::string::npos, frames.find("height=" + road->Var("SRC_H") + "\n")) << frames;
    EXPECT_NE(std::string::npos, frames.find("nb_read_frames=" + std::to_string(got.size())))
        << frames;
  }

  // A press and release of the main button: two records in one write.
  static bool Press() {
    const std::string bytes = productroad::KeyRecord(1, 1, 1) + productroad::KeyRecord(1, 1, 0);
    return write(road->button, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // The capture's lines so far once |holds| is true of them (re-read at each write to the
  // capture, up to |ms|); the last lines read when it never was.
  static std::vector<std::string> CaptureLines(
      const std::function<bool(const std::vector<std::string>&)>& holds,
      int ms = 20000) {
    std::vector<std::string> lines;
    std::string out;
    productroad::WaitInFolder(
        road->run_dir,
        [&] { return road->capture.Read(road->python, &lines, &out) && holds(lines); }, ms,
        IN_MODIFY);
    return lines;
  }

  // The capture's lines of |kind| (its first word), split into words.
  static std::vector<std::vector<std::string>> Of(const std::vector<std::string>& lines,
                                                  const std::string& kind) {
    std::vector<std::vector<std::string>> out;
    for (const std::string& line : lines) {
      std::istringstream in(line);
      std::vector<std::string> words;
      for (std::string w; in >> w;)
        words.push_back(w);
      if (!words.empty() && words[0] == kind)
        out.push_back(words);
    }
    return out;
  }

  // Waits until the LEDs show |colour|, then watches them for |steady_ms|: every state seen
  // then must be |colour|. An empty result is success; otherwise what went wrong.
  static std::string ExpectSteadyLed(const std::string& colour, int steady_ms) {
    const std::string dir = road->TxRoot() + "/sys/class/rv1108_leds";
    if (!productroad::WaitInFolder(
            dir, [&] { return Led(road->TxRoot()) == colour; }, kWaitMs))
      return "the LEDs never showed " + colour + " (now " + Led(road->TxRoot()) + ")";
    std::string other;
    productroad::WaitInFolder(
        dir,
        [&] {
          const std::string now = Led(road->TxRoot());
          // A file caught between its truncation and its write reads empty: not a colour.
          if (now != colour && now.find("//") == std::string::npos && now.front() != '/' &&
              now.back() != '/')
            other = now;
          return false;
        },
        steady_ms);
    return other.empty() ? "" : "the LEDs showed " + other + " instead of a steady " + colour;
  }
};

// ---- 1. Discovery ---------------------------------------------------------------------------
// Paired by name only: the address that wlan0 gets starts discovery; the receiver is found by
// its name, its address stored, and the login succeeds.
TEST_F(ProductRoad, DiscoveryFindsTheReceiverByNameAndLogsIn) {
  const std::string userdata = road->TxRoot() + "/userdata/";
  EXPECT_EQ("1 RX-PC-01\n", ReadFile(userdata + "pair.state"));
  ASSERT_FALSE(std::ifstream(userdata + "pair.ip").good());

  std::string out;
  ASSERT_EQ(0, road->lib->Call("wait_address_listener " + std::to_string(road->tx->pid()) +
                                   " && ip -n \"$TX_NS\" addr add \"$TX_ADDR\" dev wlan0",
                               &out))
      << out << road->tx_log->Text();
  const Clock::time_point added = Clock::now();
  ASSERT_NE(std::string::npos, road->tx_log->WaitFor(kLoggedIn)) << road->tx_log->Text();
  road->logged_in = true;
  printf("ProductRoad: logged in %d ms after the address was added\n", MsSince(added));
  EXPECT_TRUE(productroad::WaitInFolder(
      userdata, [&] { return ReadFile(userdata + "pair.ip") == std::string(kRxIp) + "\n"; },
      kWaitMs))
      << ReadFile(userdata + "pair.ip");

  // On the wire: the query, the answer naming the receiver, the authentication, and the
  // message transporter's channel (stream type 0x4000) with its accepting answer.
  const std::vector<std::string> lines = CaptureLines([](const std::vector<std::string>& l) {
    for (const auto& c : Of(l, "create")) {
      if (c[6] == "16384")
        return !Of(l, "reply").empty();
    }
    return false;
  });
  std::string all;
  for (const std::string& l : lines)
    all += l + "\n";

  bool query = false;
  for (const auto& q : Of(lines, "query")) {
    // From the transmitter: 192 bytes, type 1 or 3, length 188 (the bytes after the first
    // four), protocol 1 or 2.
    if (q[1] == kTxIp && q[3] == "192" && (q[4] == "1" || q[4] == "3") && q[5] == "188" &&
        (q[6] == "1" || q[6] == "2"))
      query = true;
  }
  EXPECT_TRUE(query) << all;
  bool answer = false;
  for (const auto& a : Of(lines, "answer")) {
    // From the receiver, to the transmitter or broadcast on the link: type 0 or 2, length 76
    // (basic) or 172 (extended), the datagram the length plus 4, the receiver's name, its
    // reception port 6618.
    if (a[1] == kRxIp && (a[2] == kTxIp || a[2] == "10.66.0.255") && (a[4] == "0" || a[4] == "2") &&
        (a[5] == "76" || a[5] == "172") && std::stoi(a[3]) >= std::stoi(a[5]) + 4 &&
        a[6] == "RX-PC-01" && a[7] == "6618")
      answer = true;
  }
  EXPECT_TRUE(answer) << all;
  // The authentication: a request (packet type 1) from the transmitter, an answer (type 0).
  bool auth = false, auth_answer = false;
  for (const auto& a : Of(lines, "auth"))
    auth = auth || (a[1] == kTxIp && a[2] == kRxIp && a[3] == "1" && a[4] != "0");
  for (const auto& a : Of(lines, "authanswer"))
    auth_answer = auth_answer || (a[1] == kRxIp && a[2] == kTxIp && a[3] == "0");
  EXPECT_TRUE(auth) << all;
  EXPECT_TRUE(auth_answer) << all;
  // The transporter's channel: a create request (type 9, 12 bytes, stream type 0x4000) and the
  // creator's answer (type 10, 4 bytes, result 0).
  bool transporter = false;
  for (const auto& c : Of(lines, "create"))
    transporter = transporter || (c[1] == kTxIp && c[2] == kRxIp && c[3] == "9" && c[4] == "12" &&
                                  c[6] == "16384");
  EXPECT_TRUE(transporter) << all;
  bool accepted = false;
  for (const auto& r : Of(lines, "reply"))
    accepted = accepted || (r[1] == kRxIp && r[3] == "10" && r[4] == "4" && r[5] == "0");
  EXPECT_TRUE(accepted) << all;
}

// ---- 2. Mirroring ---------------------------------------------------------------------------
TEST_F(ProductRoad, APressMirrorsWhatTheSourceMakes) {
  ASSERT_TRUE(road->logged_in) << "needs the login of the discovery scenario";
  const size_t from = road->tx_log->Size();
  ASSERT_TRUE(Press());
  ASSERT_NE(std::string::npos, road->tx_log->WaitFor(kMirroring, from)) << road->tx_log->Text();
  road->mirroring = true;
  EXPECT_EQ("", ExpectSteadyLed(kBlue, 1000));

  const std::string out = road->RxOut();
  const std::string render = out + "/render.log";
  ASSERT_TRUE(productroad::WaitInFolder(
      out, [&] { return !ReadFile(render).empty(); }, kWaitMs))
      << "no frame rendered";
  // Mirroring runs for its time: nothing to wait for but the time itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(kMirrorMs));

  ExpectMirroredMedia(0, 0, 0);
  if (HasFatalFailure())
    return;

  // The receiver keeps the sound it played as plain PCM, without counters to check its order
  // against: only that sound came.
  struct stat pcm;
  EXPECT_TRUE(stat((out + "/received.pcm").c_str(), &pcm) == 0 && pcm.st_size > 0);

  // On the wire: the job that starts the feature on the transporter's channel, then the HID,
  // video and audio channels, made for the feature's set-up (reason 1).
  const std::vector<std::string> lines = CaptureLines([](const std::vector<std::string>& l) {
    return !Of(l, "job").empty() && Of(l, "create").size() >= 4;
  });
  std::string all;
  for (const std::string& l : lines)
    all += l + "\n";
  bool job = false;
  for (const auto& j : Of(lines, "job")) {
    job = job || (j[1] == kTxIp && j[2] == kRxIp && j[3] == "JobName=TQ_CMD_Transfer" &&
                  j[4] == "FeatureID=1" && (j[5] == "Force=1" || j[5] == "Force=true") &&
                  j[6].compare(0, 9, "NextName=") == 0 && j[6] != "NextName=-");
  }
  EXPECT_TRUE(job) << all;
  std::vector<std::string> types;
  for (const auto& c : Of(lines, "create")) {
    if (c[1] == kTxIp && c[6] != "16384" && c[7] == "1")
      types.push_back(c[6]);
  }
  EXPECT_EQ((std::vector<std::string>{"4", "128", "2"}), types) << all;
}

// ---- 3. Input back ---------------------------------------------------------------------------
TEST_F(ProductRoad, TheReceiversInputReachesTheGadgetByteForByte) {
  ASSERT_TRUE(road->mirroring) << "needs the mirroring of the scenario before";
  std::string expected;
  for (const std::vector<uint8_t>& report : kGadgetReports)
    expected.append(report.begin(), report.end());
  const size_t before = road->gadget.Bytes().size();
  const size_t from = road->rx_log->Size();
  ASSERT_EQ(2, write(road->rx_input, "h\n", 2));
  ASSERT_NE(std::string::npos, road->rx_log->WaitFor("rx: hid script played 12 events", from))
      << road->rx_log->Text().substr(from);
  road->gadget.WaitForBytes(before + expected.size(), kWaitMs);
  const std::string got = road->gadget.Bytes().substr(before);
  EXPECT_EQ(Hex(expected), Hex(got));
  road->input_bytes = road->gadget.Bytes().size();
}

// ---- 4. Stop and start again ------------------------------------------------------------------
TEST_F(ProductRoad, ASecondPressStopsAndAThirdMirrorsAgain) {
  ASSERT_TRUE(road->mirroring) << "needs the mirroring of the scenarios before";
  size_t from = road->tx_log->Size();
  const size_t rx_from = road->rx_log->Size();
  ASSERT_TRUE(Press());
  ASSERT_NE(std::string::npos, road->tx_log->WaitFor(kStopped, from)) << road->tx_log->Text();
  road->mirroring = false;
  const Clock::time_point stopped = Clock::now();
  // Green, steady, from 100 ms after the stop.
  const std::string dir = road->TxRoot() + "/sys/class/rv1108_leds";
  productroad::WaitInFolder(
      dir, [] { return false; }, 100 - MsSince(stopped));
  EXPECT_EQ("", ExpectSteadyLed(kGreen, 1000));
  // The receiver's side ended as well.
  EXPECT_NE(std::string::npos, road->rx_log->WaitFor("rx: desktop feature stopped", rx_from))
      << road->rx_log->Text().substr(rx_from);
  // Nothing came from the gadget after the input (nothing was down when the feature ended).
  EXPECT_EQ(road->input_bytes, road->gadget.Bytes().size())
      << Hex(road->gadget.Bytes().substr(road->input_bytes));

  // A third press mirrors again: frames come again.
  const std::string render = road->RxOut() + "/render.log";
  const size_t frames = SplitLines(ReadFile(render)).size();
  from = road->tx_log->Size();
  ASSERT_TRUE(Press());
  ASSERT_NE(std::string::npos, road->tx_log->WaitFor(kMirroring, from)) << road->tx_log->Text();
  road->mirroring = true;
  EXPECT_TRUE(productroad::WaitInFolder(
      road->RxOut(), [&] { return SplitLines(ReadFile(render)).size() > frames + 30; }, kWaitMs))
      << "no frames after the new start";
  EXPECT_EQ("", ExpectSteadyLed(kBlue, 500));
}

// ---- 5. The link cut --------------------------------------------------------------------------
// The receiver's input held across the cut: left Shift and A down, the mouse moved and its left
// button down, none let go.
const char kHoldingScript[] =
    "key 8 160\n"
    "key 8 65\n"
    "mouse 0 1000 800\n"
    "mouse 1 1000 800\n";

// Their gadget reports (the layouts of kGadgetReports), then the all-up reports the transmitter
// owes the computer when the session ends: one keyboard report with nothing down, one mouse
// report without buttons where the mouse is (no touch report: no contact was down).
const std::vector<std::vector<uint8_t>> kHeldReports = {
    // keyboard: left Shift down (modifier bit 1)
    {0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    // keyboard: A down under Shift (usage 0x04)
    {0x01, 0x01, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},
    // mouse: move to (1000, 800): X 500 = 0x01f4, Y 400 = 0x0190
    {0x01, 0x02, 0x00, 0xf4, 0x01, 0x90, 0x01},
    // mouse: left down where it is
    {0x01, 0x02, 0x01, 0xf4, 0x01, 0x90, 0x01},
};
const std::vector<std::vector<uint8_t>> kAllUpReports = {
    // keyboard: no modifier, no key
    {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    // mouse: no button, still at (500, 400)
    {0x01, 0x02, 0x00, 0xf4, 0x01, 0x90, 0x01},
};

std::string Joined(const std::vector<std::vector<uint8_t>>& reports) {
  std::string bytes;
  for (const std::vector<uint8_t>& report : reports)
    bytes.append(report.begin(), report.end());
  return bytes;
}

// What a process holds: its threads, its descriptors, its resident memory and its heap in use;
// for the transmitter also the units the media SDK's stand-in had delivered around the heap's
// figure (the stand-in keeps a record of each, see kUnitRecordBytes).
struct Holdings {
  int threads = -1;
  int fds = -1;
  long rss_kb = -1;
  long long heap_bytes = -1;  // -1: not known
  long long units_from = -1;  // delivered before the heap's figure was asked for
  long long units_to = -1;    // delivered once it was there
};

int Entries(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d)
    return -1;
  int n = 0;
  while (const dirent* e = readdir(d))
    n += e->d_name[0] == '.' ? 0 : 1;
  closedir(d);
  return n;
}

Holdings HoldingsOf(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  Holdings h;
  h.threads = Entries(proc + "/task");
  h.fds = Entries(proc + "/fd");
  for (const std::string& line : SplitLines(ReadFile(proc + "/status"))) {
    if (line.compare(0, 6, "VmRSS:") == 0)
      h.rss_kb = atol(line.c_str() + 6);
  }
  return h;
}

// A program's heap in use: |ask| asks for it, and the number after |answer| in |log| is the
// figure; -1 when none came in time.
long long HeapAnswer(productroad::LogFile* log,
                     const std::function<bool()>& ask,
                     const std::string& answer) {
  const size_t from = log->Size();
  if (!ask())
    return -1;
  long long bytes = -1;
  productroad::WaitInFolder(
      log->folder(),
      [&] {
        const std::string& text = log->Text();
        const size_t at = text.find(answer, from);
        if (at == std::string::npos || text.find('\n', at) == std::string::npos)
          return false;
        bytes = atoll(text.c_str() + at + answer.size());
        return true;
      },
      kWaitMs, IN_MODIFY);
  return bytes;
}

// The receiver's, from its answer to an "m" line.
long long ReceiverHeapBytes() {
  return HeapAnswer(
      road->rx_log.get(), [] { return write(road->rx_input, "m\n", 2) == 2; }, "rx: heap in use ");
}

// The transmitter's, from its heap probe's answer to a byte on the probe's FIFO.
long long TransmitterHeapBytes() {
  return HeapAnswer(
      road->tx_log.get(),
      [] {
        const int fd = open(road->heap_probe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const bool asked = fd >= 0 && write(fd, "m", 1) == 1;
        if (fd >= 0)
          close(fd);
        return asked;
      },
      "heap probe: heap in use ");
}

// The units the transmitter's media SDK stand-in delivered so far: the lines of its unit log.
long long DeliveredUnits() {
  return static_cast<long long>(SplitLines(ReadFile(road->run_dir + "/tx-units.log")).size());
}

// A program's holdings: those of its process, and the least of |samples| figures of its heap in
// use taken 100 ms apart (a unit on its way through holds a few kB for a moment).
Holdings HoldingsWithHeap(pid_t pid, const std::function<long long()>& heap, int samples) {
  Holdings h = HoldingsOf(pid);
  for (int i = 0; i < samples; ++i) {
    if (i > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long long bytes = heap();
    if (bytes >= 0 && (h.heap_bytes < 0 || bytes < h.heap_bytes))
      h.heap_bytes = bytes;
  }
  return h;
}

Holdings ReceiverHoldings(int samples = 1) {
  return HoldingsWithHeap(road->rx->pid(), ReceiverHeapBytes, samples);
}

Holdings TransmitterHoldings(int samples = 1) {
  const long long units_from = DeliveredUnits();
  Holdings h = HoldingsWithHeap(road->tx->pid(), TransmitterHeapBytes, samples);
  h.units_from = units_from;
  h.units_to = DeliveredUnits();
  return h;
}

std::string Describe(const Holdings& h) {
  return std::to_string(h.threads) + " threads, " + std::to_string(h.fds) + " descriptors, " +
         std::to_string(h.rss_kb) + " kB resident" +
         (h.heap_bytes >= 0 ? ", " + std::to_string(h.heap_bytes) + " bytes of heap in use" : "") +
         (h.units_to >= 0 ? " with " + std::to_string(h.units_to) + " units delivered" : "");
}

// How far a process may be from what it held before the cut once it mirrors again: a thread
// and a descriptor that come and go with the work of the moment (the resolver, a render).
const int kThreadMargin = 1;
const int kDescriptorMargin = 2;
// The memory, judged by the heap in use: what the allocator has handed out and not had back. The
// resident set measures the sanitizer and the machine instead: the quarantine (16 MB here) keeps
// freed blocks resident until enough others push them out, and the allocator gives free pages
// back to the system only now and then, so a resident set moves by megabytes with nothing held,
// the more the slower the blocks pass, that is the busier the machine (the transmitter's from -6
// MB to +16 MB seen, its freed encoder buffers of the session before waiting in the quarantine,
// while its heap in use moved by some 100 kB; the receiver's by 22 to 27 MB on a machine loaded
// six times past its cores).
// - The receiver starts anew with this scenario, a few seconds before its first figure. Its
//   heap in use is some 500 kB while it mirrors, 5 kB more for a moment while a unit passes,
//   some 60 kB less with no session at all. From before the cut to after it, it grew by at most
//   398 bytes in 40 loaded runs; a session's controller kept after its end adds some 6 kB, the
//   whole session some 60 kB.
// - The transmitter runs from the road's start. Its heap in use is some 24 MB while it mirrors
//   (the encoder's), some 500 kB between sessions. The media SDK's stand-in in it keeps a record
//   of each of its last kUnitRecordsKept units (rkmedia_test::EmittedUnits: some 120 bytes each,
//   the record and its MD5's text, more with the C library's rounding), which the time holds
//   and not the cut: those of the units delivered between the two figures are allowed for.
//   From before the cut to after it, it grew by some 130 bytes a unit and 10 kB (65 to 100 kB
//   with 410 to 720 units between the figures, in loaded runs).
const long long kHeapMarginBytes = 2 * 1024;
const long long kTxHeapMarginBytes = 64 * 1024;
const long long kUnitRecordBytes = 160;
const long long kUnitRecordsKept = 10000;

// What the stand-in's records of the units delivered from |before|'s figure to |now|'s may add.
long long UnitRecordAllowance(const Holdings& now, const Holdings& before) {
  if (now.units_to < 0 || before.units_from < 0)
    return 0;
  return std::min(now.units_to - before.units_from, kUnitRecordsKept) * kUnitRecordBytes;
}

// |heap_margin|: what the heap may have grown by beyond the stand-in's records.
bool Within(const Holdings& now, const Holdings& before, long long heap_margin) {
  const bool memory =
      before.heap_bytes >= 0 && now.heap_bytes >= 0 &&
      now.heap_bytes <= before.heap_bytes + heap_margin + UnitRecordAllowance(now, before);
  return now.threads >= 0 && now.threads <= before.threads + kThreadMargin &&
         now.fds <= before.fds + kDescriptorMargin && memory;
}

// How long after the cut each side may take to end its session: the accepting side (the
// receiver) gives up after the transporter's longest silence, checked at each alive period;
// the opening side (the transmitter) fails to replace the channel before that. The margin is
// for a busy machine.
const int kSessionEndLimitMs =
    static_cast<int>(kPMTransporterGiveUpMs + kPMTransporterAliveCheckMs) + 5000;

TEST_F(ProductRoad, ACutLinkEndsBothSessionsAndTheTransmitterLogsInAgainAlone) {
  ASSERT_TRUE(road->mirroring) << "needs the mirroring of the scenarios before";
  // The receiver starts again with the holding script; the transmitter finds it again by itself.
  size_t from = road->tx_log->Size();
  ASSERT_EQ(0, StopReceiver()) << road->rx_log->Text();
  road->mirroring = false;
  std::string why;
  ASSERT_TRUE(
      StartReceiver(productroad::RunLib::kReceiverName, "hid-script-hold", kHoldingScript, &why))
      << why;
  ASSERT_NE(std::string::npos, road->tx_log->WaitFor(kLoggedIn, from))
      << road->tx_log->Text().substr(from);
  from = road->tx_log->Size();
  ASSERT_TRUE(Press());
  ASSERT_NE(std::string::npos, road->tx_log->WaitFor(kMirroring, from))
      << road->tx_log->Text().substr(from);
  road->mirroring = true;
  const std::string render = road->RxOut() + "/render.log";
  ASSERT_TRUE(productroad::WaitInFolder(
      road->RxOut(), [&] { return SplitLines(ReadFile(render)).size() > 60; }, kWaitMs))
      << "no frames after the receiver's new start";
  const Holdings tx_before = TransmitterHoldings(5);
  const Holdings rx_before = ReceiverHoldings(5);
  ASSERT_GE(tx_before.heap_bytes, 0) << "the transmitter's heap probe did not answer";
  ASSERT_GE(rx_before.heap_bytes, 0) << "the receiver did not report its heap in use";

  const std::string held = Joined(kHeldReports), all_up = Joined(kAllUpReports);
  const size_t gadget_from = road->gadget.Bytes().size();
  size_t rx_from = road->rx_log->Size();
  ASSERT_EQ(2, write(road->rx_input, "h\n", 2));
  ASSERT_NE(std::string::npos, road->rx_log->WaitFor("rx: hid script played 4 events", rx_from))
      << road->rx_log->Text().substr(rx_from);
  road->gadget.WaitForBytes(gadget_from + held.size(), kWaitMs);
  ASSERT_EQ(Hex(held), Hex(road->gadget.Bytes().substr(gadget_from)));

  // The cut: everything on the receiver's link dropped in its namespace, both ways.
  const size_t queries =
      Of(CaptureLines([](const std::vector<std::string>&) { return true; }), "query").size();
  from = road->tx_log->Size();
  rx_from = road->rx_log->Size();
  std::string out;
  ASSERT_EQ(0, road->lib->Call("ip netns exec \"$RX_NS\" nft -f - <<'EOF'\n"
                               "table inet pm_cut {\n"
                               "  chain in { type filter hook input priority 0; "
                               "iifname \"eth0\" drop; }\n"
                               "  chain out { type filter hook output priority 0; "
                               "oifname \"eth0\" drop; }\n"
                               "}\n"
                               "EOF",
                               &out))
      << out;
  const Clock::time_point cut = Clock::now();
  const size_t tx_end =
      road->tx_log->WaitFor("ConnectStatusChangedCallback new:1", from, kSessionEndLimitMs);
  const int tx_end_ms = MsSince(cut);
  const size_t rx_end =
      road->rx_log->WaitFor("rx: left", rx_from, std::max(0, kSessionEndLimitMs - MsSince(cut)));
  const int rx_end_ms = MsSince(cut);
  road->mirroring = false;
  printf(
      "ProductRoad: after the cut the transmitter's session ended in %d ms, the receiver's in "
      "%d ms\n",
      tx_end_ms, rx_end_ms);
  EXPECT_NE(std::string::npos, tx_end) << road->tx_log->Text().substr(from);
  EXPECT_NE(std::string::npos, rx_end) << road->rx_log->Text().substr(rx_from);
  // Everything held is let go.
  road->gadget.WaitForBytes(gadget_from + held.size() + all_up.size(), kWaitMs);
  EXPECT_EQ(Hex(held + all_up), Hex(road->gadget.Bytes().substr(gadget_from)));
  // The transmitter looks for its receiver again: new queries reach the receiver's link.
  const std::vector<std::string> lines = CaptureLines(
      [&](const std::vector<std::string>& l) { return Of(l, "query").size() > queries; });
  EXPECT_GT(Of(lines, "query").size(), queries) << "no discovery after the cut";

  // The link back: the transmitter, never started again, logs in again.
  from = road->tx_log->Size();
  ASSERT_EQ(0, road->lib->Call("ip netns exec \"$RX_NS\" nft delete table inet pm_cut", &out))
      << out;
  const Clock::time_point back = Clock::now();
  ASSERT_NE(std::string::npos, road->tx_log->WaitFor(kLoggedIn, from))
      << road->tx_log->Text().substr(from);
  printf("ProductRoad: logged in again %d ms after the link came back\n", MsSince(back));
  EXPECT_TRUE(road->tx->Running());
  EXPECT_EQ(std::string::npos, road->tx_log->Text().find("Thread_Check_BTN is running!", from))
      << "the transmitter started again";

  // A press mirrors again, as in scenario 2.
  const size_t lines_before = SplitLines(ReadFile(render)).size();
  const size_t bytes_before = ReadFile(road->RxOut() + "/received.h264").size();
  const size_t units_before = SplitLines(ReadFile(road->run_dir + "/tx-units.log")).size();
  from = road->tx_log->Size();
  ASSERT_TRUE(Press());
  ASSERT_NE(std::string::npos, road->tx_log->WaitFor(kMirroring, from))
      << road->tx_log->Text().substr(from);
  road->mirroring = true;
  ASSERT_TRUE(productroad::WaitInFolder(
      road->RxOut(), [&] { return SplitLines(ReadFile(render)).size() > lines_before + 60; },
      kWaitMs))
      << "no frames after the reconnect";
  ExpectMirroredMedia(lines_before, bytes_before, units_before);

  // What both hold is back near what they held before the cut (polled: a thread or a descriptor
  // of the new session's set-up may still be on its way out).
  Holdings tx_after, rx_after;
  for (int i = 0; i < 50; ++i) {
    tx_after = TransmitterHoldings();
    rx_after = ReceiverHoldings();
    if (Within(tx_after, tx_before, kTxHeapMarginBytes) &&
        Within(rx_after, rx_before, kHeapMarginBytes))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  printf("ProductRoad: transmitter before the cut %s, after %s\n", Describe(tx_before).c_str(),
         Describe(tx_after).c_str());
  printf("ProductRoad: receiver before the cut %s, after %s\n", Describe(rx_before).c_str(),
         Describe(rx_after).c_str());
  EXPECT_TRUE(Within(tx_after, tx_before, kTxHeapMarginBytes))
      << "the stand-in's unit records allowed for: " << UnitRecordAllowance(tx_after, tx_before)
      << " bytes";
  EXPECT_TRUE(Within(rx_after, rx_before, kHeapMarginBytes));
}

// ---- 6. Pairing -----------------------------------------------------------------------------
// The main button held past the long-press threshold (3000 ms) enters pairing mode.
const int kLongPressMs = 3200;
const char kNewReceiverName[] = "RX-PC-02";
// The pairing peer, run in the receiver's namespace: sends argv[1] to the pairing port of the
// transmitter, reads until the transmitter closes and prints what came as hex (one line).
const char kPairingPeer[] = R"PY(
import socket, sys
s = socket.create_connection(('10.66.0.2', 5080), timeout=20)
s.sendall(sys.argv[1].encode())
reply = b''
while True:
    chunk = s.recv(4096)
    if not chunk:
        break
    reply += chunk
print(reply.hex())
)PY";

// The firmware reply: compact JSON (no white space), its four members in this order:
//   "command":    "firmwareInfo_ack"
//   "deviceName": "HDMI Tx " and hex digits 9 to 12 of wlan0's MAC 02:00:00:3c:4d:5e, upper
//                 case: "HDMI Tx 4D5E"
//   "sequence":   "1"
//   "version":    the first word of /etc/fwver: "1.002"
const char kFirmwareReply[] =
    "{\"command\":\"firmwareInfo_ack\","
    "\"deviceName\":\"HDMI Tx 4D5E\","
    "\"sequence\":\"1\","
    "\"version\":\"1.002\"}";

// The four pairing files of the transmitter's tree, each as "<name>: <contents>" or "<name>
// absent".
std::string PairingFiles() {
  std::string all;
  for (const char* name : {"pair.sh", "pair.state", "pair.ip", "pair.txt"}) {
    const std::string path = road->TxRoot() + "/userdata/" + name;
    all += std::ifstream(path).good() ? std::string(name) + ": " + ReadFile(path)
                                      : std::string(name) + " absent\n";
  }
  return all;
}

// Holds the main button down for kLongPressMs: the press record, the time, the release
// record.
bool LongPress() {
  const std::string press = productroad::KeyRecord(1, 1, 1);
  const std::string release = productroad::KeyRecord(1, 1, 0);
  if (write(road->button, press.data(), press.size()) != static_cast<ssize_t>(press.size()))
    return false;
  // The hold is the action itself: nothing to wait for but the time.
  std::this_thread::sleep_for(std::chrono::milliseconds(kLongPressMs));
  return write(road->button, release.data(), release.size()) ==
         static_cast<ssize_t>(release.size());
}

// Enters pairing mode with a long press: the white blink (LED state 4) and the pairing port
// listening. An empty result is success; otherwise what went wrong.
std::string EnterPairingMode() {
  const size_t from = road->tx_log->Size();
  if (!LongPress())
    return "the button could not be written";
  if (road->tx_log->WaitFor("enter wifi_pairing mode from normal state", from) == std::string::npos)
    return "no pairing mode:\n" + road->tx_log->Text().substr(from);
  const std::string dir = road->TxRoot() + "/sys/class/rv1108_leds";
  // State 4 blinks white: all three on, then all three off.
  if (!productroad::WaitInFolder(
          dir, [] { return Led(road->TxRoot()) == "on/on/on"; }, kWaitMs))
    return "the LEDs never showed white (now " + Led(road->TxRoot()) + ")";
  if (!productroad::WaitInFolder(
          dir, [] { return Led(road->TxRoot()) == "off/off/off"; }, kWaitMs))
    return "the white LEDs never went dark (now " + Led(road->TxRoot()) + ")";
  // No event tells that the port listens: its socket's state in /proc, polled (0x13d8 is
  // 5080, 0A listening).
  std::string out;
  if (road->lib->Call("for ((i = 0; i < 600; i++)); do "
                      "ip netns exec \"$TX_NS\" cat /proc/net/tcp | "
                      "grep -q ': 00000000:13D8 00000000:0000 0A' && exit 0; "
                      "alive " +
                          std::to_string(road->tx->pid()) + " || exit 1; sleep 0.1; done; exit 1",
                      &out) != 0)
    return "the pairing port never listened " + out;
  return "";
}

// Sends |request| as the pairing peer; the reply's bytes as hex in |reply|.
bool Pair(const std::string& request, std::string* reply) {
  pmtest::TempFile peer(kPairingPeer);
  std::string out;
  const int status = pmtest::RunProgram({pmtest::FindTool("ip"), "netns", "exec",
                                         road->Var("RX_NS"), road->python, peer.path(), request},
                                        &out);
  *reply = out;
  return peer.ok() && status == 0;
}

std::string HexOf(const std::string& bytes) {
  std::string out;
  char b[3];
  for (unsigned char c : bytes) {
    snprintf(b, sizeof(b), "%02x", c);
    out += b;
  }
  return out;
}

TEST_F(ProductRoad, ALongPressPairsAndTheNewPairingIsUsedAfterTheReboot) {
  ASSERT_TRUE(road->tx && road->tx->Running() && road->rx) << "needs both programs running";
  // A firmware query: answered, nothing stored, a reboot.
  const std::string files_before = PairingFiles();
  ASSERT_EQ("", EnterPairingMode());
  std::string reply;
  ASSERT_TRUE(Pair("{\"command\":\"firmwareInfo\"}", &reply)) << reply;
  EXPECT_EQ(HexOf(kFirmwareReply) + "\n", reply);
  EXPECT_EQ(3, road->tx->Wait(kWaitMs)) << road->tx_log->Text();
  road->mirroring = false;
  EXPECT_EQ(files_before, PairingFiles());

  // The boot after it: the old pairing, the old receiver.
  size_t from = road->tx_log->Size();
  std::string why;
  ASSERT_TRUE(BootTransmitter(&why)) << why;
  ASSERT_NE(std::string::npos, road->tx_log->WaitFor(kLoggedIn, from))
      << road->tx_log->Text().substr(from);

  // A pairing with a new receiver, and a pass phrase the shell must not read as code.
  const std::string marker = road->run_dir + "/pass-phrase-ran";
  const std::string router = "Home Net";
  const std::string pass = "it\"s $(touch " + marker + ")";
  ASSERT_EQ("", EnterPairingMode());
  std::string request;
  {
    // The request as JSON, written by python3's json module.
    std::string out;
    ASSERT_EQ(0,
              pmtest::RunProgram({road->python, "-c",
                                  "import json, sys; print(json.dumps({'command': 'pairingInfo', "
                                  "'routerName': sys.argv[1], 'routerPassword': sys.argv[2], "
                                  "'deviceName': sys.argv[3], 'rxIPAddress': ''}), end='')",
                                  router, pass, kNewReceiverName},
                                 &request));
  }
  ASSERT_TRUE(Pair(request, &reply)) << reply;
  EXPECT_EQ("\n", reply);  // nothing is answered
  EXPECT_EQ(3, road->tx->Wait(kWaitMs)) << road->tx_log->Text();
  const std::string userdata = road->TxRoot() + "/userdata/";
  EXPECT_EQ("1 RX-PC-02\n", ReadFile(userdata + "pair.state"));
  EXPECT_EQ("\n", ReadFile(userdata + "pair.ip"));
  EXPECT_EQ(
      "device_name=\"RX-PC-02\"\nssid=\"" + router + "\"\npassword=\"" + pass + "\"\nip_address=\n",
      ReadFile(userdata + "pair.txt"));
  // pair.sh, read by the shell with a stand-in start script: the two values exactly, and the
  // pass phrase's command never ran.
  const std::string bin = road->run_dir + "/stub";
  ASSERT_EQ(0, mkdir(bin.c_str(), 0755));
  {
    std::ofstream stub(bin + "/wifi_start.sh");
    stub << "#!/bin/sh\nprintf '[%s]' \"$@\"\n";
  }
  ASSERT_EQ(0, chmod((bin + "/wifi_start.sh").c_str(), 0755));
  std::string shell;
  EXPECT_EQ(0, pmtest::RunProgram({"/usr/bin/env", "PATH=" + bin + ":/usr/bin:/bin",
                                   pmtest::FindTool("sh"), userdata + "pair.sh"},
                                  &shell));
  EXPECT_EQ("[" + router + "][" + pass + "]", shell);
  EXPECT_NE(0, access(marker.c_str(), F_OK));

  // The receiver now goes by the new name; the boot after the pairing finds it by that name
  // and logs in to it.
  ASSERT_EQ(0, StopReceiver()) << road->rx_log->Text();
  ASSERT_TRUE(StartReceiver(kNewReceiverName, "hid-script", kHIDScript, &why)) << why;
  from = road->tx_log->Size();
  ASSERT_TRUE(BootTransmitter(&why)) << why;
  ASSERT_NE(std::string::npos, road->tx_log->WaitFor(kLoggedIn, from))
      << road->tx_log->Text().substr(from);
  EXPECT_TRUE(productroad::WaitInFolder(
      userdata, [&] { return ReadFile(userdata + "pair.ip") == std::string(kRxIp) + "\n"; },
      kWaitMs))
      << ReadFile(userdata + "pair.ip");
  const std::vector<std::string> lines = CaptureLines([](const std::vector<std::string>& l) {
    for (const auto& a : Of(l, "answer")) {
      if (a[6] == kNewReceiverName)
        return true;
    }
    return false;
  });
  bool answered = false;
  for (const auto& a : Of(lines, "answer"))
    answered = answered || (a[1] == kRxIp && a[6] == kNewReceiverName);
  EXPECT_TRUE(answered) << "no discovery answer under the new name";
}

// ---- 7. The end -----------------------------------------------------------------------------
TEST_F(ProductRoad, SigtermEndsBothWithNothingLeftBehind) {
  ASSERT_TRUE(road->tx && road->rx);
  // The transmitter first: it ends its session, and the receiver sees it leave.
  const Ending tx_end = End(road->tx.get(), road->tx_log.get(), kTxDone);
  const Ending rx_end = End(road->rx.get(), road->rx_log.get(), kRxDone);
  const std::string tx_log = road->tx_log->Text(), rx_log = road->rx_log->Text();
  EXPECT_NE(-1, tx_end.own_ms) << "no \"" << kTxDone << "\" within " << kShutdownLimitMs << " ms:\n"
                               << tx_log;
  EXPECT_NE(-1, rx_end.own_ms) << "no \"" << kRxDone << "\" within " << kShutdownLimitMs << " ms:\n"
                               << rx_log;
  // A leak makes a sanitizer build's exit status non-zero as well.
  EXPECT_EQ(0, tx_end.status) << tx_log;
  EXPECT_EQ(0, rx_end.status) << rx_log;
  EXPECT_EQ(std::string::npos, tx_log.find("Sanitizer")) << tx_log;
  EXPECT_EQ(std::string::npos, rx_log.find("Sanitizer")) << rx_log;
  printf("ProductRoad: the transmitter ended %d ms after SIGTERM and exited after %d ms\n",
         tx_end.own_ms, tx_end.exit_ms);
  printf("ProductRoad: the receiver ended %d ms after SIGTERM and exited after %d ms\n",
         rx_end.own_ms, rx_end.exit_ms);
  // One exit report a line, from each run of the transmitter (a reboot ends one as well).
  const std::vector<std::string> reports = SplitLines(ReadFile(road->run_dir + "/tx-rkmedia.log"));
  EXPECT_EQ(static_cast<size_t>(road->tx_runs), reports.size());
  for (const std::string& report : reports)
    EXPECT_EQ("rkmedia-standin: channels 0 buffers 0", report);

  // No shared-memory segment left in the transmitter's IPC namespace (held open by the test).
  ASSERT_GE(road->tx_ipc, 0);
  std::string shm;
  EXPECT_EQ(0, pmtest::RunProgram({pmtest::FindTool("nsenter"),
                                   "--ipc=/proc/" + std::to_string(getpid()) + "/fd/" +
                                       std::to_string(road->tx_ipc),
                                   "cat", "/proc/sysvipc/shm"},
                                  &shm))
      << shm;
  EXPECT_EQ(1u, SplitLines(shm).size()) << "segments left:\n" << shm;

  // No process in either namespace (the capture's ended first); no process holds a FIFO or the
  // gadget's node.
  road->capture.Stop();
  std::string pids;
  EXPECT_EQ(0, road->lib->Call("ip netns pids \"$TX_NS\" && ip netns pids \"$RX_NS\"", &pids));
  EXPECT_EQ("", pids);
  road->gadget.Close();
  close(road->button);
  road->button = -1;
  close(road->rx_input);
  road->rx_input = -1;
  std::string holders;
  // One find over every descriptor: a readlink started per descriptor takes over a minute on a
  // busy machine, past the call's bound.
  EXPECT_EQ(0, road->lib->Call("find /proc/[0-9]*/fd -maxdepth 1 \\( -lname \"$BUTTON_FIFO\" "
                               "-o -lname \"$HID_NODE\" \\) 2>/dev/null; true",
                               &holders));
  EXPECT_EQ("", holders);

  // remove_leftovers leaves no namespace, link, FIFO or gadget node. `ip netns list` complains
  // on its error output about a namespace that another test is removing at that moment.
  std::string left;
  EXPECT_EQ(0, road->lib->Call("remove_leftovers && { ip netns list 2> /dev/null | "
                               "awk '{ print $1 }' | "
                               "grep -xF -e \"$TX_NS\" -e \"$RX_NS\"; "
                               "ls \"$BUTTON_FIFO\" \"$HID_NODE\" 2> /dev/null; true; }",
                               &left));
  EXPECT_EQ("", left);
}

}  // namespace product_road_test
