// The receiver program as the process it is: the built `receiver` started in a network namespace
// of the test's own, and a transmitter made in this process in another, joined by a veth pair:
// the session model on the board's platform desktop over the media SDK stand-in (as the mirroring
// test builds it) finds the receiver by discovery, logs in with the fixed receiver password, and
// starts and stops mirroring by its jobs. What the receiver prints, writes and sends back is
// checked against what the transmitter made; its HID script comes out of the transmitter's USB
// gadget. Without a namespace the program's refusals of bad arguments, and its pieces, are
// checked alone.
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RERireza/PMSystem.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "RERireza/RERirezaMessages.h"
#include "base/thread.h"
#include "base/timeutils.h"
#include "common/PMTestSubnets.h"
#include "linux/RV1126/common/ReceiverLogin.h"
#include "linux/TessaviewModel/TVXScreenMirror.h"
#include "linux/TessaviewModel/TVXServer.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "tests/support/e2e/EndToEndTransmitter.h"
#include "tests/support/rerireza/FeatureTestSupport.h"
#include "tests/support/rv1126/BoardTransmitter.h"
#include "tests/support/rv1126/GadgetFifo.h"
#include "tests/support/rv1126/GadgetReports.h"
#include "tests/support/rv1126/RV1126CaptureTestSupport.h"
#include "tests/support/DeclaredAddress.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TestMain.h"
#include "tests/support/e2e/EndToEndTransmitter.h"
#include "tests/support/media/HostRoad.h"
#include "tests/support/media/StandInSetup.h"
#include "tests/support/python3.h"
#include "tests/support/rerireza/FeatureTestSupport.h"
#include "tests/support/rv1126/BoardTransmitter.h"
#include "tests/support/rv1126/GadgetFifo.h"
#include "tests/support/rv1126/GadgetReports.h"
#include "tests/support/rv1126/RV1126CaptureTestSupport.h"
#include "tools/receiver/ServingHalf.h"
#include "tools/receiver/program/HIDScript.h"
#include "tools/receiver/program/PeerEvents.h"
#include "tools/receiver/program/ReceivedMedia.h"

namespace receiver_program_test {

using receiverprogram::HIDScript;

const char kRxAddress[] = "10.66.0.1";
const char kTxAddress[] = "10.66.0.2";
const char kTxName[] = "TX-Test";
const char kDefaultName[] = "RX-PC-01";
// Bound for anything awaited: a process started in a namespace comes up slowly on a busy machine.
const int kWaitMs = 60000;
// The tests' bound.
bool PumpUntil(talk_base::Thread* main, const std::function<bool()>& done, int ms = kWaitMs) {
  return pmtest::PumpUntil(main, done, ms);
}
// Frames let go at a time; the source is boardtest's 640x360.
const int kFrames = 10;

// ---- What the receiver prints.

// The program's "rx: " lines without the prefix, from the reader thread; the test waits for them.
class RxLines {
 public:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
  }
  // True once |done| holds for the lines, within |ms|.
  bool WaitUntil(const std::function<bool(const std::vector<std::string>&)>& done,
                 int ms = kWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done(lines_); });
  }
  bool WaitFor(const std::string& line, size_t count = 1, int ms = kWaitMs) {
    return WaitUntil(
        [&](const std::vector<std::string>& lines) { return Count(lines, line) >= count; }, ms);
  }
  size_t Count(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    return Count(lines_, line);
  }
  std::vector<std::string> All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::string Text() {
    std::string text;
    for (const std::string& line : All())
      text += line + "\n";
    return text;
  }

 private:
  static size_t Count(const std::vector<std::string>& lines, const std::string& line) {
    size_t n = 0;
    for (const std::string& l : lines)
      n += l == line ? 1 : 0;
    return n;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// One per-second line's numbers.
struct Status {
  unsigned long long frames = 0, last = 0, audio = 0;
  double fps = 0, mbits = 0;
};

bool ParseStatus(const std::string& line, Status* s) {
  return sscanf(line.c_str(),
                "frames %llu last-second %llu fps %lf video %lf Mbit/s audio-packets %llu",
                &s->frames, &s->last, &s->fps, &s->mbits, &s->audio) == 5;
}

std::vector<Status> StatusLines(const std::vector<std::string>& lines) {
  std::vector<Status> out;
  Status s;
  for (const std::string& line : lines) {
    if (ParseStatus(line, &s))
      out.push_back(s);
  }
  return out;
}

// The built program, under the cross build's emulator when there is one; with |root| as its
// device tree (PM_ROOT) when it is given, and then allowed to reach the namespaces' link
// (PM_TEST_SUBNETS).
std::vector<std::string> ProgramArgv(const std::vector<std::string>& args,
                                     const std::string& root = "") {
  std::vector<std::string> argv;
  if (!root.empty()) {
    argv = {pmtest::FindTool("env"), "PM_ROOT=" + root,
            std::string(kPMTestSubnetsVariable) + "=" + kRxAddress + "/24"};
  }
  const size_t env_words = argv.size();
  std::istringstream emulator(getenv("PM_TEST_EMULATOR") ? getenv("PM_TEST_EMULATOR") : "");
  for (std::string word; emulator >> word;) {
    const bool first = argv.size() == env_words;
    argv.push_back(first && word[0] != '/' ? pmtest::FindTool(word) : word);
  }
  argv.push_back(PM_RECEIVER_PROGRAM);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The receiver process and the thread that reads its output: the "rx: " lines go to |lines|,
// the rest (its log) is kept for a failure's message.
class ReceiverProcess {
 public:
  ~ReceiverProcess() {
    if (child_) {
      kill(child_->pid(), SIGKILL);
      reader_.join();
    }
  }

  // |root|: the program's own device tree.
  bool Start(pmtest::NetNamespace* ns,
             const std::vector<std::string>& args,
             const std::string& root) {
    child_ = ns->Spawn(ProgramArgv(args, root), true);
    if (!child_)
      return false;
    reader_ = std::thread([this] {
      std::string line;
      for (;;) {
        if (child_->ReadLine(&line, 100)) {
          if (line.compare(0, 4, "rx: ") == 0) {
            lines.Add(line.substr(4));
          } else {
            std::lock_guard<std::mutex> lock(log_mutex_);
            log_.push_back(line);
            if (log_.size() > 200)
              log_.erase(log_.begin());
          }
          continue;
        }
        if (child_->eof())
          break;
      }
      std::lock_guard<std::mutex> lock(log_mutex_);
      ended_ = true;
      ended_changed_.notify_all();
    });
    return lines.WaitUntil([](const std::vector<std::string>& l) {
      return !l.empty() && (l[0].compare(0, 6, "ready ") == 0 || l[0] == "failed to start");
    }) && lines.All()[0].compare(0, 6, "ready ") == 0;
  }

  // A line "h" on the program's standard input.
  bool Press() { return child_->WriteInput("h\n"); }
  // A line "m": the heap report.
  bool AskHeap() { return child_->WriteInput("m\n"); }
  // The end of the program's standard input.
  void EndInput() { child_->CloseInput(); }

  // Sends |signo| and waits at most |ms| for the end: the exit status (-1 when it did not end
  // in time and was killed, or died of a signal). |took_ms| takes the time to the end.
  int End(int signo, int ms, double* took_ms) {
    const auto start = std::chrono::steady_clock::now();
    kill(child_->pid(), signo);
    bool ended;
    {
      std::unique_lock<std::mutex> lock(log_mutex_);
      ended =
          ended_changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return ended_; });
    }
    *took_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!ended)
      kill(child_->pid(), SIGKILL);
    reader_.join();
    const int status = child_->Wait(ms);
    child_.reset();
    return ended ? status : -1;
  }

  std::string Log() {
    std::lock_guard<std::mutex> lock(log_mutex_);
    std::string text;
    for (const std::string& line : log_)
      text += line + "\n";
    return text;
  }

  RxLines lines;

 private:
  std::unique_ptr<pmtest::ChildProcess> child_;
  std::thread reader_;
  std::mutex log_mutex_;  // guards log_ and ended_
  std::condition_variable ended_changed_;
  std::vector<std::string> log_;
  bool ended_ = false;
};

// ---- The transmitter.

// The session model, with the session's controller in view for the producer's stages.
class Server : public TVXServer {
 public:
  using TVXServer::TVXServer;
  PBCConferenceService* session() { return dynamic_cast<PBCConferenceService*>(m_pSessionPBC); }
  // The application thread: the controller of the session up, or null.
  PMPlaybackController* pbc() { return m_pPBC; }
};

// The transmitter's thread inside its namespace: the system facade as the transmitter program
// makes it (no discovery login), the receiver found at kRxAddress and logged in to as the
// transmitter does (the record as found, the fixed receiver password), the mirror started and
// stopped by the session model's jobs. Everything is taken down with the object.
class Transmitter {
 public:
  explicit Transmitter(RxLines* rx) : rx_(rx) {
    main_ = talk_base::ThreadManager::WrapCurrentThread();
  }
  // The session model goes first: reports it still has queued name the mirror's handle. A
  // session still up (Logout ends only an idle one; the receiver's end may not have been applied
  // here yet) ends before it: the server is the session's delegate, which the session's thread
  // calls until its end has been applied here, and this subclass would be gone under those calls
  // by the time the server's own destructor ended the session.
  ~Transmitter() {
    if (server_) {
      server_->Logout();
      if (server_->pbc()) {
        found_.system->Translator->Disconnect(server_->pbc());
        EXPECT_TRUE(PumpUntil(main_, [this] { return !server_->pbc(); }));
      }
      server_.reset();
    }
    mirror_.reset();
    found_.system.reset();
    talk_base::ThreadManager::UnwrapCurrentThread();
  }

  // Finds the receiver named |name| and logs in to it.
  void LogIn(const std::string& name) {
    receiverpeer::PostSetting("PM_Player_Config_LogFile", PMObj(""));
    PMSystem::LanDomainUserName.clear();
    PMSystem::LanDomainUserPassword.clear();
    e2etest::DomainOnline online;
    found_.system.reset(new PMSystem("", main_));
    found_.system->SetHostName(kTxName);
    found_.system->AddBelongingsObserver(&found_.discovery);
    bool isOnline = false;
    e2etest::RunWhilePumping(main_, [&] { isOnline = online.online.Wait(kWaitMs); });
    ASSERT_TRUE(isOnline) << "the transmitter's LAN domain did not come online";
    ASSERT_TRUE(found_.system->StartScanBelongings());
    e2etest::Discovery& discovery = found_.discovery;
    const bool found =
        discovery.WaitFor([&] { return !discovery.FoundAt(kRxAddress, 1).empty(); }, kWaitMs);
    found_.system->StopScanBelongings();
    ASSERT_TRUE(found) << "the receiver was not discovered\n" << rx_->Text();
    {
      std::lock_guard<std::mutex> lock(discovery.mutex());
      found_.record = discovery.FoundAt(kRxAddress, 1)[0].record;
    }
    EXPECT_NE(std::string::npos, found_.record.PeerName.find(name)) << found_.record.PeerName;
    for (int i = 0; i < 100 && !main_->empty(); ++i)
      main_->ProcessMessages(0);
    // As the transmitter program logs in to a receiver it discovered: the record as found, with
    // the fixed password.
    found_.record.Password = ReceiverLoginPassword();
    if (!found_.record.Domain)
      found_.record.Domain = found_.system->Translator->GetDomain("LiveDomain_Lan", "");
    server_.reset(new Server("", main_));
    ASSERT_EQ(0, server_->Login(found_.record)) << rx_->Text();
    ASSERT_NE(nullptr, server_->session());
    // Made once the session model is there: the handle takes the default one.
    mirror_.reset(new TVXScreenMirror());
    // The producer's stages of the HDMI road, on the session's sheet that the feature reads.
    ASSERT_NE(nullptr, server_->session()->GetBulletinBoard());
    pmtest::SetHdmiRoadStages(server_->session()->GetBulletinBoard()->PropertySheet);
    ASSERT_TRUE(WaitRx(std::string("joined ") + kTxName)) << rx_->Text();
  }

  // The button's start: the job, then the receiver's start of the desktop feature (its
  // |round|th).
  void StartMirror(size_t round = 1) {
    PMDictionary button;
    button["JobName"] = PMObj("TQ_CMD_Transfer");
    button["NextName"] = PMObj(found_.system->Translator->GetHostName().c_str());
    button["FeatureID"] =
        PMObj(static_cast<unsigned int>(TVXFeature::TranslateFeatureID(mirror_->m_FeatureID)));
    button["Force"] = PMObj(true);
    ASSERT_EQ(0, server_->StartFeature(mirror_.get(), &button)) << rx_->Text();
    ASSERT_TRUE(PumpUntil(main_, [&] { return server_->getFeatureStatus() == 2; })) << rx_->Text();
    ASSERT_TRUE(WaitRx("job TQ_CMD_Transfer answered 0", round)) << rx_->Text();
    ASSERT_TRUE(WaitRx("desktop feature started", round)) << rx_->Text();
    // The producer's reader builds the capture road on its own thread; frames let go before the
    // road paces them would leave at once and overrun the reader's ring.
    bool paced = false;
    e2etest::RunWhilePumping(main_, [&] { paced = rkmedia_test::WaitFlowControlled(kWaitMs); });
    ASSERT_TRUE(paced) << rx_->Text();
  }

  // The button's stop: the job, then the receiver's stop of the feature.
  void StopMirror() {
    // The service reports the stop before it has deleted the feature and closed its channels;
    // its check point comes when it is done.
    receiverpeer::CheckPointWatch exited(kRERirezaCheckPointFeatureExiting);
    ASSERT_EQ(0, server_->StopFeature(mirror_.get())) << rx_->Text();
    ASSERT_TRUE(PumpUntil(main_, [&] { return server_->getFeatureStatus() == 5; })) << rx_->Text();
    ASSERT_TRUE(WaitRx("job TVX_CMD_StopFeature answered 0")) << rx_->Text();
    ASSERT_TRUE(WaitRx("desktop feature stopped")) << rx_->Text();
    bool done = false;
    e2etest::RunWhilePumping(main_, [&] { done = exited.reached.Wait(kWaitMs); });
    ASSERT_TRUE(done);
    ASSERT_TRUE(featuretest::Flush(found_.system->Translator->GetPlayerThread(), kWaitMs));
  }

  // Waits for the receiver's |line|, |count| times, while this thread dispatches its messages.
  bool WaitRx(const std::string& line, size_t count = 1) {
    return WaitRx([&](const std::vector<std::string>& lines) {
      return static_cast<size_t>(std::count(lines.begin(), lines.end(), line)) >= count;
    });
  }
  bool WaitRx(const std::function<bool(const std::vector<std::string>&)>& done) {
    bool held = false;
    e2etest::RunWhilePumping(main_, [&] { held = rx_->WaitUntil(done); });
    return held;
  }

  talk_base::Thread* main() { return main_; }

 private:
  RxLines* rx_;
  talk_base::Thread* main_ = nullptr;
  e2etest::DiscoveredReceiver found_;
  std::unique_ptr<Server> server_;
  // The handle the application controller keeps for its life.
  std::unique_ptr<TVXScreenMirror> mirror_;
};

// ---- The files the receiver wrote.

int64_t MonotonicUs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// render.log's lines: "<index> <md5> <monotonic us>", the index from 0, the time never going
// back. The md5s in order; the test fails at a line that is not so.
std::vector<std::string> RenderedDigests(const std::string& path) {
  std::vector<std::string> digests;
  std::istringstream in(ReadFile(path));
  long long last_us = 0;
  for (std::string line; std::getline(in, line);) {
    unsigned long long index = 0;
    char md5[64] = {0};
    long long us = 0;
    char rest = 0;
    EXPECT_EQ(3, sscanf(line.c_str(), "%llu %63s %lld%c", &index, md5, &us, &rest)) << line;
    EXPECT_EQ(digests.size(), index) << line;
    EXPECT_EQ(32u, strlen(md5)) << line;
    EXPECT_LE(last_us, us) << line;
    last_us = us;
    digests.push_back(md5);
  }
  return digests;
}

// ---- The tests in two namespaces.

class ReceiverProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge_.Video("640x360@30.000000");
    bridge_.Audio("48000");
    bridge_.Switch("1");
    ASSERT_TRUE(gadget_.Make());
    // The receiver's platform desktop, on a device tree without the bridge's files, asks for a
    // picture in multiples of 16: the transmitter encodes the source at 640x352. The replay back
    // end has a stream of either size.
    rkmedia_standin::H264Settings rounded = boardtest::Encoder();
    rounded.height = 352;
    std::string error;
    ASSERT_TRUE(pmtest::PrepareStandIn(pmtest::AvailableBackends()[0],
                                       {boardtest::Encoder(), rounded}, &error))
        << error;
    rkmedia_test::SetSource(boardtest::kWidth, boardtest::kHeight, 30);
    PM_MAKE_NETNS_OR_SKIP(tx_);
    PM_MAKE_NETNS_OR_SKIP(rx_);
    ASSERT_TRUE(tx_->AddVeth("wlan0", rx_.get(), "eth0"));
    ASSERT_TRUE(pmtest::AddDeclaredAddress(*tx_, "wlan0", std::string(kTxAddress) + "/24"));
    ASSERT_TRUE(pmtest::AddDeclaredAddress(*rx_, "eth0", std::string(kRxAddress) + "/24"));
    out_ = bridge_.root().root() + "/rx";
    ASSERT_EQ(0, mkdir(out_.c_str(), 0755));
    // The receiver's device tree is a tree of its own, and empty: it reads no device file.
    rx_root_ = bridge_.root().root() + "/rx-root";
    ASSERT_EQ(0, mkdir(rx_root_.c_str(), 0755));
  }
  void TearDown() override { rkmedia_test::Reset(); }

  rv1126test::Bridge bridge_;
  gadgettest::GadgetFifo gadget_{bridge_.root()};
  std::unique_ptr<pmtest::NetNamespace> tx_;
  std::unique_ptr<pmtest::NetNamespace> rx_;
  std::string out_;
  std::string rx_root_;
  ReceiverProcess receiver_;
};

// The script of --hid-script in the rows that give one: a click at (200, 100) and the key A.
// The gadget writer takes the position from the moves, so the click is a move first.
const char kScript[] =
    "# a click, then the key A (virtual-key code 65)\n"
    "mouse 0 200 100\n"
    "mouse 1 200 100\n"
    "wait 20\n"
    "mouse 2 200 100\n"
    "key 8 65\n"
    "key 9 65\n";

// How a row's session goes and ends.
struct Row {
  const char* label;
  const char* name;  // --name, or null for the default
  bool stop_first;   // the stop job, and a second start, before the end
  bool hid;          // "h" while mirroring (and after the stop)
  bool script;       // with --hid-script kScript, else the built-in script
  int signo;         // what ends the program
};

class ReceiverProgramSession : public ReceiverProgramTest,
                               public ::testing::WithParamInterface<Row> {};

TEST_P(ReceiverProgramSession, MirrorsToFilesAndEndsCleanlyOnTheSignal) {
  if (IsSkipped())
    return;
  const Row& row = GetParam();
  const std::string name = row.name ? row.name : kDefaultName;
  std::vector<std::string> args = {"--out", out_};
  pmtest::TempFile script(kScript);
  ASSERT_TRUE(script.ok());
  // The events' send times, with the script of the file.
  const std::string hidLog = out_ + "/hid-sent.log";
  if (row.script) {
    args.push_back("--hid-script");
    args.push_back(script.path());
    args.push_back("--hid-log");
    args.push_back(hidLog);
  }
  if (row.name) {
    args.push_back("--name");
    args.push_back(row.name);
  }
  RxLines& rx = receiver_.lines;
  ASSERT_TRUE(receiver_.Start(rx_.get(), args, rx_root_)) << rx.Text() << receiver_.Log();
  EXPECT_EQ("ready name " + name + " out " + out_, rx.All()[0]);
  // Without a script to play, its input ends at once: that ends nothing.
  if (!row.hid)
    receiver_.EndInput();

  int status = -2;
  double took_ms = 0;
  tx_->RunInside([&] {
    Transmitter tx(&rx);
    ASSERT_NO_FATAL_FAILURE(tx.LogIn(name)) << receiver_.Log();
    ASSERT_NO_FATAL_FAILURE(tx.StartMirror()) << receiver_.Log();

    // ---- Frames in two steps, sound after the first: the per-second line counts them.
    rkmedia_test::StepFrames(kFrames);
    EXPECT_TRUE(tx.WaitRx([](const std::vector<std::string>& lines) {
      const std::vector<Status> s = StatusLines(lines);
      return !s.empty() && s.back().frames >= static_cast<unsigned>(kFrames);
    })) << rx.Text();
    rkmedia_test::StepAudioBuffers(16);
    rkmedia_test::StepFrames(kFrames);
    EXPECT_TRUE(tx.WaitRx([](const std::vector<std::string>& lines) {
      const std::vector<Status> s = StatusLines(lines);
      return !s.empty() && s.back().frames >= static_cast<unsigned>(2 * kFrames) &&
             s.back().audio > 0;
    })) << rx.Text();
    const std::vector<Status> seen = StatusLines(rx.All());
    bool someRate = false;
    for (size_t i = 1; i < seen.size(); ++i) {
      EXPECT_LE(seen[i - 1].frames, seen[i].frames) << rx.Text();
      EXPECT_EQ(seen[i].frames, seen[i - 1].frames + seen[i].last) << rx.Text();
      someRate = someRate || (seen[i].last > 0 && seen[i].fps > 0 && seen[i].mbits > 0);
    }
    EXPECT_TRUE(someRate) << rx.Text();

    if (row.hid) {
      // ---- "m" is answered by one line of the heap in use, a count of bytes and nothing else
      // (the product road reads it as a number).
      ASSERT_TRUE(receiver_.AskHeap());
      unsigned long long heap = 0;
      EXPECT_TRUE(tx.WaitRx([&](const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
          int end = 0;
          if (sscanf(line.c_str(), "heap in use %llu bytes%n", &heap, &end) == 1 && end > 0 &&
              static_cast<size_t>(end) == line.size())
            return true;
        }
        return false;
      })) << rx.Text();
      EXPECT_LT(0u, heap) << rx.Text();

      // ---- The script comes out of the transmitter's gadget. The built-in one: the click in
      // the middle of 1920x1080 (reports carry half the position), the word's first key (H,
      // usage 0x0B), two fingers; the file's: its click and the key A (usage 0x04).
      const int64_t pressedUs = MonotonicUs();
      ASSERT_TRUE(receiver_.Press());
      ASSERT_TRUE(
          tx.WaitRx(row.script ? "hid script played 5 events" : "hid script played 21 events"))
          << rx.Text();
      if (row.script) {
        // One line per event, numbered, in the order sent, within the play; the script's pause
        // lies between the second and the third.
        const int64_t playedUs = MonotonicUs();
        std::istringstream log(ReadFile(hidLog));
        std::vector<long long> us;
        unsigned long long n = 0;
        long long t = 0;
        while (log >> n >> t) {
          EXPECT_EQ(us.size(), n);
          us.push_back(t);
        }
        ASSERT_EQ(5u, us.size()) << ReadFile(hidLog);
        EXPECT_LE(pressedUs, us.front());
        EXPECT_GE(playedUs, us.back());
        for (size_t i = 1; i < us.size(); ++i)
          EXPECT_LE(us[i - 1], us[i]);
        EXPECT_LE(us[1] + 20000, us[2]);
      }
      std::vector<std::string> reports;
      e2etest::RunWhilePumping(tx.main(), [&] { reports = gadget_.All(1000); });
      ASSERT_FALSE(reports.empty());
      auto has = [&](const std::string& report) {
        return std::find(reports.begin(), reports.end(), report) != reports.end();
      };
      const int x = row.script ? 100 : 480, y = row.script ? 50 : 270;
      EXPECT_TRUE(has(gadgettest::Mouse(1, x, y))) << "the button down";
      EXPECT_TRUE(has(gadgettest::Mouse(0, x, y))) << "the button up";
      EXPECT_TRUE(has(gadgettest::Keyboard(0, row.script ? 0x04 : 0x0B))) << "the key down";
      EXPECT_TRUE(has(gadgettest::Keyboard(0, 0x00))) << "the keys let go";
      size_t bothFingers = 0;
      for (const std::string& r : reports)
        bothFingers += r.size() == 15 && r[1] == 0x04 && r[2] == 3 && r[8] == 3 ? 1 : 0;
      EXPECT_EQ(!row.script, bothFingers > 0);
    }
    if (row.stop_first) {
      ASSERT_NO_FATAL_FAILURE(tx.StopMirror()) << receiver_.Log();
      if (row.hid) {
        ASSERT_TRUE(receiver_.Press());
        EXPECT_TRUE(tx.WaitRx("hid script not played: no desktop feature running (0 events sent)"))
            << rx.Text();
      }
      // ---- Mirroring again: the files and the record go on from where they were.
      ASSERT_NO_FATAL_FAILURE(tx.StartMirror(2)) << receiver_.Log();
      rkmedia_test::StepFrames(kFrames);
      EXPECT_TRUE(tx.WaitRx([](const std::vector<std::string>& lines) {
        const std::vector<Status> s = StatusLines(lines);
        return !s.empty() && s.back().frames >= static_cast<unsigned>(3 * kFrames);
      })) << rx.Text();
    }

    // ---- The end, with the session and the mirror still up.
    e2etest::RunWhilePumping(tx.main(),
                             [&] { status = receiver_.End(row.signo, kWaitMs, &took_ms); });
  });
  if (HasFatalFailure())
    return;
  EXPECT_EQ(0, status) << rx.Text() << receiver_.Log();
  printf("the receiver ended %.0f ms after %s\n", took_ms,
         row.signo == SIGINT ? "SIGINT" : "SIGTERM");
  EXPECT_EQ(1u,
            rx.Count(std::string("stopping on ") + (row.signo == SIGINT ? "SIGINT" : "SIGTERM")))
      << rx.Text();

  // ---- What it wrote: each rendered unit in render.log, one the stand-in made, in order; a file
  // that an independent decoder reads as as many frames of the source; the sound.
  const std::vector<std::string> digests = RenderedDigests(out_ + "/render.log");
  ASSERT_LE(static_cast<size_t>((row.stop_first ? 3 : 2) * kFrames), digests.size());
  // The last line: what it counted in all.
  const std::vector<std::string> lines = rx.All();
  unsigned long long frames = 0, audio = 0;
  ASSERT_EQ(2,
            sscanf(lines.back().c_str(), "stopped frames %llu audio-packets %llu", &frames, &audio))
      << rx.Text();
  EXPECT_EQ(digests.size(), frames);
  EXPECT_LE(StatusLines(lines).back().audio, audio);
  const std::vector<rkmedia_test::EmittedUnit> units = rkmedia_test::EmittedUnits();
  size_t next = 0;
  for (const std::string& digest : digests) {
    while (next < units.size() && units[next].md5 != digest)
      ++next;
    ASSERT_LT(next, units.size()) << "a rendered unit the transmitter did not make: " << digest;
    ++next;
  }
  // As many pictures as units, of the size the transmitter's encoder channel was made with.
  std::unique_ptr<rkmedia_test::CallRecord> encoder = rv1126test::Last("RK_MPI_VENC_CreateChn");
  ASSERT_NE(nullptr, encoder);
  pmtest::ProbeResult probe;
  std::string why;
  ASSERT_TRUE(pmtest::ProbeMedia(out_ + "/received.h264", "h264", &probe, &why)) << why;
  EXPECT_EQ("h264", probe.codec);
  EXPECT_EQ(static_cast<int>(digests.size()), probe.frames);
  EXPECT_EQ(static_cast<int>(encoder->venc.width), probe.width);
  EXPECT_EQ(static_cast<int>(encoder->venc.height), probe.height);
  printf("received %d frames of %dx%d (%s) from a %dx%d source\n", probe.frames, probe.width,
         probe.height, probe.profile.c_str(), boardtest::kWidth, boardtest::kHeight);
  EXPECT_LT(0u, ReadFile(out_ + "/received.pcm").size());
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    ReceiverProgramSession,
    ::testing::Values(Row{"StopJobThenSigterm", "RX-Test-07", true, true, false, SIGTERM},
                      Row{"SigtermWhileMirroring", nullptr, false, true, true, SIGTERM},
                      Row{"SigintWhileMirroring", nullptr, false, false, false, SIGINT}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.label); });

// ---- Without a namespace: what ends the program before it serves.

struct Refusal {
  const char* label;
  std::vector<std::string> args;  // "SCRIPT" stands for a script file with a bad second line
  const char* message;
};

class ReceiverProgramRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ReceiverProgramRefusal, ABadArgumentEndsTheProgramWithStatus2) {
  pmtest::TempFile script("mouse 0 10 10\nmouse 0 10\n");
  ASSERT_TRUE(script.ok());
  std::vector<std::string> args;
  for (const std::string& a : GetParam().args)
    args.push_back(a == "SCRIPT" ? script.path() : a);
  std::string output;
  EXPECT_EQ(2, pmtest::RunProgram(ProgramArgv(args), &output, kWaitMs));
  EXPECT_NE(std::string::npos, output.find(GetParam().message)) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments,
    ReceiverProgramRefusal,
    ::testing::Values(
        Refusal{"Unknown", {"--port", "1"}, "receiver: unknown argument --port"},
        Refusal{"NoValue", {"--out", "/tmp", "--name"}, "receiver: --name needs a value"},
        Refusal{"EmptyValue", {"--name", ""}, "receiver: --name needs a value"},
        Refusal{"NoFolder", {"--out", "/nonexistent-pm-folder"}, "is no folder"},
        Refusal{"NoScript",
                {"--hid-script", "/nonexistent-pm-script"},
                "receiver: cannot read /nonexistent-pm-script"},
        Refusal{"BadScript", {"--hid-script", "SCRIPT"}, "line 2: mouse takes <action> <x> <y>"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.label); });

// ---- The pieces: the script, the event lines, the status line.

TEST(ReceiverHIDScript, ReadsEachStepAsTheHIDOperationsArgumentsAndPauses) {
  HIDScript script;
  std::string error;
  ASSERT_TRUE(
      receiverprogram::ParseHIDScript("# a comment, then a blank line\n"
                                      "\n"
                                      "mouse 1 -5 200\n"
                                      "  key 8 65  \n"
                                      "wait 250\n"
                                      "touch 17 0 10 20 18 1 30 40\r\n",
                                      &script, &error))
      << error;
  ASSERT_EQ(4u, script.size());
  EXPECT_EQ(3u, receiverprogram::HIDScriptEvents(script));
  PMDictionary& mouse = script[0].args;
  EXPECT_EQ(1, static_cast<int>(mouse["HIDType"]));
  EXPECT_EQ(1, static_cast<int>(mouse["HIDAction"]));
  EXPECT_EQ(-5, static_cast<int>(mouse["MouseParam1"]));
  EXPECT_EQ(200, static_cast<int>(mouse["MouseParam2"]));
  PMDictionary& key = script[1].args;
  EXPECT_EQ(2, static_cast<int>(key["HIDType"]));
  EXPECT_EQ(8, static_cast<int>(key["HIDAction"]));
  EXPECT_EQ(65, static_cast<int>(key["Symbol"]));
  EXPECT_EQ(250, script[2].wait_ms);
  EXPECT_TRUE(script[2].args.empty());
  PMDictionary& touch = script[3].args;
  EXPECT_EQ(4, static_cast<int>(touch["HIDType"]));
  EXPECT_EQ(2, static_cast<int>(touch["Count"]));
  PMDictionary* second = touch["1"].GetDic();
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(18, static_cast<int>((*second)["HIDAction"]));
  EXPECT_EQ(1, static_cast<int>((*second)["ID"]));
  EXPECT_EQ(30, static_cast<int>((*second)["TouchParam1"]));
  EXPECT_EQ(40, static_cast<int>((*second)["TouchParam2"]));
}

TEST(ReceiverHIDScript, RefusesTheFirstLineThatIsNoStep) {
  const std::string ten = " 16 0 1 1 16 0 1 1 16 0 1 1 16 0 1 1 16 0 1 1";
  const struct {
    const char* text;
    std::string error;
  } rows[] = {
      {"mouse 1 2\n", "line 1: mouse takes <action> <x> <y>"},
      {"key 8\n", "line 1: key takes <action> <symbol>"},
      {"mouse 0 0 0\nkey 8 0x41\n", "line 2: a value is no 32-bit decimal number"},
      {"mouse 0 0 2147483648\n", "line 1: a value is no 32-bit decimal number"},
      {"touch 17 0 1\n", "line 1: touch takes 1 to 10 contacts of <action> <id> <x> <y>"},
      {"touch\n", "line 1: touch takes 1 to 10 contacts of <action> <id> <x> <y>"},
      {nullptr, "line 1: touch takes 1 to 10 contacts of <action> <id> <x> <y>"},  // 11 contacts
      {"wait 10001\n", "line 1: wait takes <ms> from 0 to 10000"},
      {"wait -1\n", "line 1: wait takes <ms> from 0 to 10000"},
      {"# only\nwait 5\n", "no event in the script"},
      {"", "no event in the script"},
      {"jump 1\n", "line 1: unknown step \"jump\""},
  };
  for (const auto& row : rows) {
    const std::string text = row.text ? row.text : "touch" + ten + ten + " 16 0 1 1\n";
    HIDScript script;
    std::string error;
    EXPECT_FALSE(receiverprogram::ParseHIDScript(text, &script, &error)) << text;
    EXPECT_EQ(row.error, error) << text;
    EXPECT_TRUE(script.empty()) << text;
  }
  // Ten contacts are still taken.
  HIDScript script;
  std::string error;
  EXPECT_TRUE(receiverprogram::ParseHIDScript("touch" + ten + ten + "\n", &script, &error))
      << error;
}

TEST(ReceiverEventLines, ThePeersReportsThatThePrintsAreMadeOf) {
  const struct {
    const char* peer;
    const char* printed;
  } rows[] = {
      {"joined:TX-1", "rx: joined TX-1"},
      {"left:TX-1", "rx: left TX-1"},
      {"job:TQ_CMD_Transfer:event:0", "rx: job TQ_CMD_Transfer answered 0"},
      {"job:TVX_CMD_StopFeature:event:-3:unsent", "rx: job TVX_CMD_StopFeature answer -3 not sent"},
      {"job:TQ_CMD_Transfer:no-joiner", "rx: job TQ_CMD_Transfer without a joiner"},
      {"return:PM_PBC_CMD_StartFeatureReturn:0", "rx: desktop feature started"},
      {"return:PM_PBC_CMD_StartFeatureReturn:-1", "rx: desktop feature start failed -1"},
      {"return:PM_PBC_CMD_StopFeatureReturn:0", "rx: desktop feature stopped"},
      {"return:PM_PBC_CMD_StopFeatureReturn:-5", "rx: desktop feature stop failed -5"},
      {"job:TQ_CMD_Transfer:arrived", ""},
      {"job:TQ_CMD_Transfer:args:FeatureID=u32:1", ""},
      {"command:PM_PBC_CMD_StartFeature:1", ""},
      {"job:", ""},
  };
  for (const auto& row : rows)
    EXPECT_EQ(row.printed, receiverprogram::EventLine(row.peer)) << row.peer;
}

TEST(ReceiverStatusLine, RatesOverTheIntervalAndNoneOverNoTime) {
  EXPECT_EQ("rx: frames 100 last-second 30 fps 30.0 video 2.00 Mbit/s audio-packets 47",
            receiverprogram::StatusLine(100, 30, 250000, 1.0, 47));
  EXPECT_EQ("rx: frames 100 last-second 30 fps 24.0 video 1.60 Mbit/s audio-packets 47",
            receiverprogram::StatusLine(100, 30, 250000, 1.25, 47));
  EXPECT_EQ("rx: frames 0 last-second 0 fps 0.0 video 0.00 Mbit/s audio-packets 0",
            receiverprogram::StatusLine(0, 0, 0, 0.0, 0));
  // Beyond 32 bits on the 32-bit device.
  EXPECT_EQ(
      "rx: frames 5000000000 last-second 3 fps 3.0 video 0.00 Mbit/s audio-packets 4294967296",
      receiverprogram::StatusLine(5000000000ull, 3, 0, 1.0, 4294967296ull));
}

// The transmitter's registrations, as the device program makes them; a receiver that has ended
// must not end the test with a write to its input.
void Start() {
  boardtest::StartProgram();
  signal(SIGPIPE, SIG_IGN);
}

const pmtest::ProgramStart kStart(&Start);

}  // namespace receiver_program_test
