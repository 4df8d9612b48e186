// The controller's buttons: presses read by the button reader from a FIFO standing in for the
// input device (records packed by python3), the press decision as the table of situations, a
// whole mirror cycle against the session model with a stand-in session controller, and the
// long-press thread on the manual clock (pairing mode, the recorded reboot and its hook, the
// erase of the pairing, the settling of a start and a stop). The controller runs on a main
// thread of the test's inside a network namespace of its own, its device files under a temporary
// root.
#include <signal.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/thread.h"
#include "common/PMClockCalls.h"
#include "common/PMCommandRunner.h"
#include "linux/RV1126/app/ScreenStreamerInstance.h"
#include "linux/RV1126/common/ButtonHandler.h"
#include "linux/RV1126/common/LEDDriver.h"
#include "linux/RV1126/common/PairingFiles.h"
#include "linux/RV1126/common/PairingState.h"
#include "linux/RV1126/common/WifiPairing.h"
#include "linux/TessaviewModel/TVXServer.h"
#include "tests/support/ButtonFifo.h"
#include "tests/support/DeclaredAddress.h"
#include "tests/support/LogLines.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TempRoot.h"
#include "tests/support/session-model/TVXTestSupport.h"
#include "tests/support/time/FakeTick.h"

namespace screen_streamer_buttons_test {

using pmtest::kEvKey;
using pmtest::KeyRecord;

const std::vector<KeyRecord> kMainPress = {{kEvKey, 1, 1}, {kEvKey, 1, 0}};
const std::vector<KeyRecord> kSecondPress = {{kEvKey, 139, 1}, {kEvKey, 139, 0}};

// One ordered record of what the long-press thread and the press decision did, from any thread.
class Record {
 public:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(what);
    changed_.notify_all();
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    lines.swap(lines_);
    return lines;
  }
  // Waits up to 10 s until |what| is in the record.
  bool WaitFor(const std::string& what) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const std::string& line : lines_) {
        if (line == what)
          return true;
      }
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

Record* g_record = nullptr;

// The command runner of these tests: records each program as its argument vector and lets it
// end at once with status 0. No test starts a real reboot.
class EndingRunner : public PMCommandRunner {
 public:
  EndingRunner() { previous_ = PMCommandRunner::Install(this); }
  ~EndingRunner() override { PMCommandRunner::Install(previous_); }
  PMProcess* Start(const std::vector<std::string>& argv) override {
    std::string line = "run:";
    for (const std::string& arg : argv)
      line += (line.size() > 4 ? " " : "") + arg;
    g_record->Add(line);
    return new Ended();
  }

 private:
  class Ended : public PMProcess {
   public:
    int Wait() override { return 0; }
    bool Signal(int) override { return false; }
  };
  PMCommandRunner* previous_;
};

// The pairing files' calls with the sync recorded.
FILE* SystemOpen(const char* path, const char* mode) {
  return fopen(path, mode);
}
int SystemRemove(const char* path) {
  return unlink(path);
}
void RecordSync() {
  g_record->Add("sync");
}
const PairingFileCalls kRecordingFileCalls = {SystemOpen, SystemRemove, RecordSync};

// The long-press thread's 10-microsecond pauses, counted: a test that moved the manual clock waits
// for a few of them to know that the thread has looked at the new time.
std::mutex g_poll_mutex;
std::condition_variable g_poll_changed;
uint64_t g_polls = 0;
int CountingNanosleep(const timespec* request, timespec* remaining) {
  if (request->tv_sec == 0 && request->tv_nsec == 10000) {
    std::lock_guard<std::mutex> lock(g_poll_mutex);
    ++g_polls;
  }
  g_poll_changed.notify_all();
  return PMSystemClockCalls().nanosleep(request, remaining);
}
PMClockCalls CountingClockCalls() {
  PMClockCalls calls = PMSystemClockCalls();
  calls.nanosleep = CountingNanosleep;
  return calls;
}
// Waits up to 10 s until the long-press thread has begun three more pauses: the last of them
// follows a whole pass that read the time after this call.
bool WaitPolls() {
  std::unique_lock<std::mutex> lock(g_poll_mutex);
  const uint64_t target = g_polls + 3;
  return g_poll_changed.wait_for(lock, std::chrono::seconds(10), [&] { return g_polls >= target; });
}

// Waits up to 10 s, looking at each of the long-press thread's pauses, until |done| holds: for
// what a pass does before its pause (the pass that clears a flag still pauses once after it).
bool WaitPass(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> lock(g_poll_mutex);
  return g_poll_changed.wait_for(lock, std::chrono::seconds(10), done);
}

// All that the settling of a stop sets, its last write (the blink state) included.
bool Settled(ScreenStreamerInstance* c) {
  return !c->m_bMirrorStopping && gucLED_Color == kLEDGreen && c->m_SavedLEDColor == kLEDGreen &&
         ucLED_Blink_State == 0;
}

class ButtonControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PM_MAKE_NETNS_OR_SKIP(tx_);
    ASSERT_TRUE(tx_->AddLink("wlan0"));
    ASSERT_TRUE(pmtest::AddDeclaredAddress(*tx_, "wlan0", "192.168.77.23/24"));
    ASSERT_FALSE(root_.root().empty());
    ASSERT_TRUE(fifo_.ok());
    g_record = &record_;
    PMSetPairingFileCalls(&kRecordingFileCalls);
    clock_calls_ = CountingClockCalls();
    PMSetClockCalls(&clock_calls_);
    {
      std::lock_guard<std::mutex> lock(PairingTextLock());
      snprintf(sRX_Name, sizeof(sRX_Name), "%s", "RX-12");
      sRX_IP[0] = 0;
    }
    Pairing_State = 1;
    ramfs_pairing_state = 0;
    ucLED_Blink_State = 0;
    gucLED_Color = kLEDDark;
    bWifiPairingRunning = false;
    bBtn1Pressed = false;
    bBtn2Pressed = false;
  }
  void TearDown() override {
    PMSetClockCalls(nullptr);
    PMSetPairingFileCalls(nullptr);
    g_record = nullptr;
    Pairing_State = 0;
    bWifiPairingRunning = false;
    bBtn1Pressed = false;
    bBtn2Pressed = false;
  }

  // Runs |body| on a main thread in the namespace, with a controller made with |settings| and a
  // button reader on the FIFO feeding it; both are deleted after |body|.
  void WithController(
      ScreenStreamerSettings settings,
      const std::function<void(talk_base::Thread*, ScreenStreamerInstance*, ButtonHandler*)>&
          body) {
    settings.start_led_thread = false;
    std::string why;
    ASSERT_TRUE(tx_->RunInside(
        [&] {
          talk_base::Thread* main = talk_base::ThreadManager::WrapCurrentThread();
          ASSERT_NE(nullptr, main);
          {
            std::unique_ptr<ScreenStreamerInstance> controller(
                new ScreenStreamerInstance(main, settings));
            ButtonHandler reader(controller.get());
            ASSERT_TRUE(reader.Start());
            ASSERT_TRUE(fifo_.Attach());
            body(main, controller.get(), &reader);
            reader.Stop();
            controller->StopThreads();
          }
          talk_base::ThreadManager::UnwrapCurrentThread();
        },
        &why))
        << why;
  }

  // Main thread: writes |records| (packed by python3 beforehand), waits until the reader has
  // handled them, then runs what they posted to the main thread.
  void Press(talk_base::Thread* main, const std::string& packed, size_t events) {
    ASSERT_TRUE(fifo_.Write(packed, events));
    // The reader posted before its fence was logged; a message posted now comes after.
    Fence fence;
    main->Post(&fence);
    ASSERT_TRUE(main->ProcessMessagesUntil(fence.reached, 20000));
  }

  // A message that marks how far the main thread has got.
  struct Fence : public talk_base::MessageHandler {
    void OnMessage(talk_base::Message*) override { reached = true; }
    bool reached = false;
  };

  std::unique_ptr<pmtest::NetNamespace> tx_;
  pmtest::TempRoot root_;
  pmtest::ScopedFakeTick tick_{100000};
  pmtest::ButtonFifo fifo_{&root_};
  Record record_;
  EndingRunner runner_;
  PMClockCalls clock_calls_;
};

// What a short press of the main button does, by situation; the second button's short press
// only logs, and key repeats and other codes do nothing at all.
TEST_F(ButtonControllerTest, APressAsTheTableOfSituations) {
  struct Row {
    const char* name;
    int pairing_state;
    bool pairing_running;
    bool logged_in;
    bool starting;
    bool stopping;
    int state;
    bool signal;
    bool conference;
    std::vector<KeyRecord> records;
    std::vector<std::string> logs;
    bool blink8;
    bool start_time_recorded;
  };
  const std::string kDecided = "log:key = 0x1 value = 1 ############";
  const std::string kInProgress = "log:Mirroring or Stopping mirriing in progress, do nothing!";
  // clang-format off
  const Row rows[] = {
      {"not paired", 0, false, true, false, false, 5, true, false, kMainPress, {}, false, false},
      {"pairing running", 1, true, true, false, false, 5, true, false, kMainPress, {}, false,
       false},
      {"start settling", 1, false, true, true, false, 2, true, false, kMainPress,
       {kDecided, kInProgress}, false, false},
      {"stop settling", 1, false, true, false, true, 5, true, false, kMainPress,
       {kDecided, kInProgress}, false, false},
      {"stopped, no signal", 1, false, true, false, false, 5, false, false, kMainPress,
       {kDecided}, false, false},
      {"stopped, conference mode", 1, false, true, false, false, 5, true, true, kMainPress,
       {kDecided, "log:In conference mode, do nothing."}, true, false},
      {"stopped: a start", 1, false, true, false, false, 5, true, false, kMainPress,
       {kDecided, "log:StartMirror()", "log:StartFeature(m_pMirrorFeature)"}, false, true},
      {"stopped, not logged in: the start is lost", 1, false, false, false, false, 5, true, false,
       kMainPress, {kDecided, "log:StartMirror()"}, false, true},
      {"started with signal: a stop", 1, false, true, false, false, 2, true, false, kMainPress,
       {kDecided, "log:StopMirror()", "log:StopFeature(m_pMirrorFeature)"}, false, false},
      {"suspended: a stop", 1, false, true, false, false, 3, false, false, kMainPress,
       {kDecided, "log:StopMirror()", "log:StopFeature(m_pMirrorFeature)"}, false, false},
      {"started without signal", 1, false, true, false, false, 2, false, false, kMainPress,
       {kDecided}, false, false},
      {"before the first login", 1, false, true, false, false, 0, true, false, kMainPress,
       {kDecided}, false, false},
      {"starting", 1, false, true, false, false, 1, true, false, kMainPress, {kDecided}, false,
       false},
      {"stopping", 1, false, true, false, false, 4, true, false, kMainPress, {kDecided}, false,
       false},
      {"second button", 1, false, true, false, false, 5, true, false, kSecondPress,
       {"log:key = 0x8b value = 0 ############"}, false, false},
      {"repeats and other codes",
       1,
       false,
       true,
       false,
       false,
       5,
       true,
       false,
       {{kEvKey, 1, 2}, {kEvKey, 139, 2}, {kEvKey, 2, 1}, {kEvKey, 2, 0}, {kEvKey, 28, 0}},
       {},
       false,
       false},
  };
  // clang-format on
  std::vector<std::vector<KeyRecord>> groups;
  for (const Row& row : rows)
    groups.push_back(row.records);
  const std::vector<std::string> packed = fifo_.Pack(groups);
  ASSERT_EQ(groups.size(), packed.size());

  testsupport::LogLines logs(
      {"key = 0x1 value = 1 ############", "key = 0x8b value = 0 ############",
       "Mirroring or Stopping mirriing in progress, do nothing!", "In conference mode, do nothing.",
       "StartMirror()", "StopMirror()", "StartFeature(m_pMirrorFeature)",
       "StopFeature(m_pMirrorFeature)"},
      [this](const std::string& line) { record_.Add(line); });
  ScreenStreamerSettings settings;
  settings.start_button_thread = false;  // nothing settles: the flags stay as each row sets them
  WithController(settings, [&](talk_base::Thread* main, ScreenStreamerInstance* c, ButtonHandler*) {
    size_t n = 0;
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      Pairing_State = row.pairing_state;
      bWifiPairingRunning = row.pairing_running;
      c->m_bLoggedIn = row.logged_in;
      c->m_bMirrorStarting = row.starting;
      c->m_bMirrorStopping = row.stopping;
      c->m_CurrentFeatureState = row.state;
      c->m_bSignalValid = row.signal;
      c->m_bConferenceMode = row.conference;
      ucLED_Blink_State = 6;
      {
        std::lock_guard<std::mutex> lock(ButtonTimeLock());
        start_mirror_begin = {0, 0};
      }
      tick_.Advance(1000);
      Press(main, packed[n], row.records.size());
      EXPECT_EQ(row.logs, record_.Take());
      EXPECT_EQ(row.blink8 ? 8 : 6, ucLED_Blink_State);
      const timespec begin = ButtonTimeRead(start_mirror_begin);
      EXPECT_EQ(row.start_time_recorded ? static_cast<time_t>(tick_.Now() / 1000) : 0,
                begin.tv_sec);
      ++n;
    }
  });
}

// The buttons' settings of these tests: the long-press thread looks for work every millisecond
// when idle, and the pairing mode and the hook after the reboot only leave their mark.
ScreenStreamerSettings RecordingSettings(bool with_hook) {
  ScreenStreamerSettings settings;
  settings.buttons.idle_wait_ms = 1;
  settings.buttons.pairing_mode = [] {
    g_record->Add(std::string("pairing, main button ") +
                  (bBtn1Pressed ? "pressed" : "no longer pressed"));
  };
  if (with_hook)
    settings.buttons.after_reboot = [](int status) {
      g_record->Add("hook:" + std::to_string(status));
    };
  return settings;
}

// Held over 3000 ms, the main button enters pairing mode, also when not paired; then the pairing
// files are synced, the reboot is run as an argument vector through the command runner, and the
// hook follows with its status. Its release then does nothing.
TEST_F(ButtonControllerTest, MainButtonHeldOver3000MsPairsThenRebootsThroughTheRunner) {
  Pairing_State = 0;
  const std::vector<std::string> packed = fifo_.Pack({{{kEvKey, 1, 1}}, {{kEvKey, 1, 0}}});
  ASSERT_EQ(2u, packed.size());
  WithController(RecordingSettings(true), [&](talk_base::Thread* main, ScreenStreamerInstance*,
                                              ButtonHandler*) {
    Press(main, packed[0], 1);
    ASSERT_TRUE(WaitPolls());
    tick_.Advance(3000);
    ASSERT_TRUE(WaitPolls());
    EXPECT_TRUE(record_.Take().empty());
    EXPECT_TRUE(bBtn1Pressed);
    tick_.Advance(1);
    ASSERT_TRUE(record_.WaitFor("hook:0"));
    EXPECT_EQ(record_.Take(), (std::vector<std::string>{"pairing, main button no longer pressed",
                                                        "sync", "run:/sbin/reboot -f", "hook:0"}));
    Pairing_State = 1;
    bWifiPairingRunning = true;  // as the real pairing mode leaves it
    Press(main, packed[1], 1);
    EXPECT_TRUE(record_.Take().empty());
  });
}

// A pairing request of the shared-memory record enters pairing mode at once; without a hook
// the thread waits after the reboot until it is told to stop, and stopping it ends that wait.
TEST_F(ButtonControllerTest, ARamFsPairingRequestPairsAtOnceAndTheDefaultWaitEndsOnStop) {
  ramfs_pairing_state = 1;
  WithController(RecordingSettings(false), [&](talk_base::Thread*, ScreenStreamerInstance* c,
                                               ButtonHandler*) {
    ASSERT_TRUE(record_.WaitFor("run:/sbin/reboot -f"));
    c->StopThreads();
    EXPECT_EQ(record_.Take(), (std::vector<std::string>{"pairing, main button no longer pressed",
                                                        "sync", "run:/sbin/reboot -f"}));
  });
}

// Held over 5000 ms, the second button erases the pairing files, without a reboot, and its
// release is not passed on; a mirror start settles 3000 ms after its press, a stop 100 ms after
// it was reported, with steady green then.
TEST_F(ButtonControllerTest, SecondButtonErasesAndStartsAndStopsSettle) {
  for (const char* file : {kPairShPath, kPairStatePath, kPairIpPath, kPairTxtPath})
    ASSERT_TRUE(root_.Write(file, "x\n"));
  const std::vector<std::string> packed = fifo_.Pack({{{kEvKey, 139, 1}}, {{kEvKey, 139, 0}}});
  ASSERT_EQ(2u, packed.size());
  testsupport::LogLines logs({"Pairing data are cleared!", "key = 0x8b"},
                             [this](const std::string& line) { record_.Add(line); });
  WithController(RecordingSettings(true), [&](talk_base::Thread* main, ScreenStreamerInstance* c,
                                              ButtonHandler*) {
    Press(main, packed[0], 1);
    ASSERT_TRUE(WaitPolls());
    tick_.Advance(5000);
    ASSERT_TRUE(WaitPolls());
    EXPECT_TRUE(record_.Take().empty());
    tick_.Advance(1);
    ASSERT_TRUE(record_.WaitFor("log:Pairing data are cleared!"));
    // The erase logs before it sets the states; its pass then pauses once.
    EXPECT_TRUE(WaitPass([] { return Pairing_State == 0 && ucLED_Blink_State == 3; }));
    for (const char* file : {kPairShPath, kPairStatePath, kPairIpPath, kPairTxtPath})
      EXPECT_NE(0, access((root_.root() + file).c_str(), F_OK)) << file;
    EXPECT_EQ(0, Pairing_State);
    EXPECT_EQ(3, ucLED_Blink_State);
    EXPECT_FALSE(bBtn2Pressed);
    Press(main, packed[1], 1);
    EXPECT_EQ(record_.Take(), (std::vector<std::string>{"sync", "sync", "sync", "sync",
                                                        "log:Pairing data are cleared!"}));

    // A start settles 3000 ms after the press that asked for it.
    ButtonTimeRecord(&start_mirror_begin);
    c->m_bMirrorStarting = true;
    ASSERT_TRUE(WaitPolls());
    tick_.Advance(3000);
    ASSERT_TRUE(WaitPolls());
    EXPECT_TRUE(c->m_bMirrorStarting);
    tick_.Advance(1);
    EXPECT_TRUE(WaitPass([&] { return !c->m_bMirrorStarting; }));

    // A stop 100 ms after it was reported, with steady green.
    ucLED_Blink_State = 6;
    c->m_SavedLEDColor = kLEDBlue;
    gucLED_Color = kLEDBlue;
    ButtonTimeRecord(&stop_mirror_begin);
    c->m_bMirrorStopping = true;
    ASSERT_TRUE(WaitPolls());
    tick_.Advance(100);
    ASSERT_TRUE(WaitPolls());
    EXPECT_TRUE(c->m_bMirrorStopping);
    EXPECT_EQ(kLEDBlue, gucLED_Color);
    tick_.Advance(1);
    EXPECT_TRUE(WaitPass([&] { return Settled(c); }));
    EXPECT_EQ(kLEDGreen, gucLED_Color);
    EXPECT_EQ(kLEDGreen, c->m_SavedLEDColor);
    EXPECT_EQ(0, ucLED_Blink_State);
    EXPECT_EQ(record_.Take(), std::vector<std::string>());
  });
}

// SIGTERM ends the button reader and nothing else: the long-press thread still erases the
// pairing, and the main thread still runs the controller's messages.
TEST_F(ButtonControllerTest, SigtermEndsOnlyTheButtonReader) {
  const std::vector<std::string> packed = fifo_.Pack({{{kEvKey, 5, 1}}});
  ASSERT_EQ(1u, packed.size());
  testsupport::LogLines logs({"Pairing data are cleared!", "StopFeature(m_pMirrorFeature)"},
                             [this](const std::string& line) { record_.Add(line); });
  WithController(RecordingSettings(true),
                 [&](talk_base::Thread* main, ScreenStreamerInstance* c, ButtonHandler*) {
                   // Handled after the reader installed its signal handler.
                   Press(main, packed[0], 1);
                   ASSERT_EQ(0, kill(getpid(), SIGTERM));
                   ASSERT_TRUE(fifo_.WaitReaderClosed());
                   ButtonTimeRecord(&btn2_press_begin);
                   bBtn2Pressed = true;
                   ASSERT_TRUE(WaitPolls());
                   tick_.Advance(5001);
                   ASSERT_TRUE(record_.WaitFor("log:Pairing data are cleared!"));
                   main->Send(c, ScreenStreamerInstance::MSG_STOP_MIRROR);
                   ASSERT_TRUE(record_.WaitFor("log:StopFeature(m_pMirrorFeature)"));
                 });
}

// One mirror cycle as the button sees it, against the session model with a stand-in session
// controller: a press in state 5 issues the job "TQ_CMD_Transfer" with its dictionary; once the
// feature has started, a press within 3000 ms of the start press is ignored and one after it
// stops; once stopped, presses are ignored for 100 ms, and then steady green shows.
TEST_F(ButtonControllerTest, AMirrorCycleThroughTheSessionModel) {
  const std::vector<std::string> packed = fifo_.Pack({kMainPress});
  ASSERT_EQ(1u, packed.size());
  testsupport::LogLines logs(
      {"Mirroring or Stopping mirriing in progress, do nothing!", "StartMirror()", "StopMirror()"},
      [this](const std::string& line) { record_.Add(line); });
  WithController(RecordingSettings(true), [&](talk_base::Thread* main, ScreenStreamerInstance* c,
                                              ButtonHandler*) {
    tvxtest::FakeController session;
    std::unique_ptr<tvxtest::TestServer> server(new tvxtest::TestServer(main));
    server->Attach(&session, "transmitter");
    server->SignalFeatureStatusChanged.connect(
        c, &ScreenStreamerInstance::FeatureStatusChangedCallback);
    TVXServer* own = c->m_pServer;
    c->m_pServer = server.get();
    c->m_bLoggedIn = true;
    c->m_bSignalValid = true;
    c->m_CurrentFeatureState = 5;

    // The start: the job's first event answers it, as the receiver's would.
    std::thread answer_start([&] { session.AnswerJob(0, 0); });
    const uint32_t pressed_at = tick_.Now();
    Press(main, packed[0], 2);
    answer_start.join();
    const tvxtest::FakeController::Issued start = session.WaitIssued(0);
    ASSERT_EQ("TQ_CMD_Transfer", start.name);
    PMDictionary args = start.args;
    EXPECT_EQ(std::string("TQ_CMD_Transfer"), args["JobName"].GetStr());
    EXPECT_EQ(PMSystem::GetDefaultPMSystem()->Translator->GetHostName(),
              std::string(args["NextName"].GetStr()));
    EXPECT_EQ(OT_U32, args["FeatureID"].GetType());
    EXPECT_EQ(1u, static_cast<unsigned int>(args["FeatureID"]));
    EXPECT_EQ(OT_BLN, args["Force"].GetType());
    EXPECT_TRUE(static_cast<bool>(args["Force"]));
    EXPECT_EQ(4u, args.size());
    EXPECT_EQ(record_.Take(), std::vector<std::string>{"log:StartMirror()"});

    // Started: steady blue, and presses wait for the start to settle.
    server->setFeatureStatus(2);
    EXPECT_TRUE(c->m_bMirrorStarting);
    EXPECT_EQ(kLEDBlue, gucLED_Color);
    tick_.Set(pressed_at + 3000);
    ASSERT_TRUE(WaitPolls());
    Press(main, packed[0], 2);
    EXPECT_EQ(record_.Take(), std::vector<std::string>{
                                  "log:Mirroring or Stopping mirriing in progress, do nothing!"});
    tick_.Set(pressed_at + 3001);
    EXPECT_TRUE(WaitPass([&] { return !c->m_bMirrorStarting; }));

    // The stop.
    std::thread answer_stop([&] { session.AnswerJob(1, 0); });
    Press(main, packed[0], 2);
    answer_stop.join();
    EXPECT_EQ("TVX_CMD_StopFeature", session.WaitIssued(1).name);
    EXPECT_EQ(record_.Take(), std::vector<std::string>{"log:StopMirror()"});
    ucLED_Blink_State = 6;
    server->setFeatureStatus(5);
    EXPECT_TRUE(c->m_bMirrorStopping);
    Press(main, packed[0], 2);
    EXPECT_EQ(record_.Take(), std::vector<std::string>{
                                  "log:Mirroring or Stopping mirriing in progress, do nothing!"});
    tick_.Advance(101);
    EXPECT_TRUE(WaitPass([&] { return Settled(c); }));
    EXPECT_EQ(kLEDGreen, gucLED_Color);
    EXPECT_EQ(2u, session.count());

    c->m_pServer = own;
    server.reset();
  });
}

}  // namespace screen_streamer_buttons_test

namespace screen_streamer_buttons_test {

// The direct mirror commands take the resolution GPIO 46 chooses and report their result with
// the local address. The player's LAN domain is not logged in here, so no channel to the
// receiver can be had and nothing leaves the namespace: the result is false.
TEST_F(ButtonControllerTest, DirectCommandsChooseTheResolutionAndReportTheirResult) {
  struct Row {
    const char* gpio;  // null: no file
    std::vector<std::string> logs;
  };
  const Row rows[] = {
      {"0\n", {"log:GPIO46 == 0 resolution 1280*720"}},
      {"1\n", {"log:GPIO46 == 1 resolution 1920*1080"}},
      {nullptr, {}},
      {"x", {}},
  };
  testsupport::LogLines logs(
      {"GPIO46 == 0 resolution 1280*720", "GPIO46 == 1 resolution 1920*1080",
       "SendStartMirrorCMD ret = 0 localaddress : 192.168.77.23", "SendStopMirrorCMD ret = 0"},
      [this](const std::string& line) { record_.Add(line); });
  ScreenStreamerSettings settings = RecordingSettings(true);
  settings.buttons.direct_receiver_address = "127.0.0.1";
  WithController(settings, [&](talk_base::Thread*, ScreenStreamerInstance* c, ButtonHandler*) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.gpio ? row.gpio : "(none)");
      const std::string gpio = root_.root() + "/sys/class/gpio/gpio46/value";
      remove(gpio.c_str());
      if (row.gpio) {
        ASSERT_TRUE(root_.Write("/sys/class/gpio/gpio46/value", row.gpio));
      }
      c->SendStartMirrorCMD();
      std::vector<std::string> expected = row.logs;
      expected.push_back("log:SendStartMirrorCMD ret = 0 localaddress : 192.168.77.23");
      EXPECT_EQ(expected, record_.Take());
    }
    c->SendStopMirrorCMD();
    EXPECT_EQ(record_.Take(), std::vector<std::string>{"log:SendStopMirrorCMD ret = 0"});
  });
}

}  // namespace screen_streamer_buttons_test
