// The receiver program: a receiver on this machine for the transmitter to find, log in to and
// mirror to. It serves as the receiver peer with media (ReceiverPeer.h) under the name given,
// lets the transmitter in with the fixed receiver login password, answers "TQ_CMD_Transfer" by
// starting the desktop feature of that joiner and "TVX_CMD_StopFeature" by stopping it, and
// writes what it is shown to files (ReceivedMedia.h).
//
//   receiver [--name NAME] [--out DIR] [--hid-script FILE] [--hid-log FILE]
//
// Standard output: once a second the status line (ReceivedMedia.h's StatusLine), and one line
// per event ("rx: ready ...", PeerEvents.h's lines, "rx: hid script played <n> events", "rx:
// stopping", "rx: stopped"). Standard input: each line "h" plays the HID script (FILE, or the
// built-in one); the end of the input ends nothing. With --hid-log, each event the script sent
// gets a line "<n> <monotonic us>" in FILE, written once the script has played: its number from 0
// over the program's life and the CLOCK_MONOTONIC microseconds just before it went. SIGINT or
// SIGTERM ends the program cleanly with status 0; a bad argument ends it with status 2, a failed
// start with 1. Run inside network namespaces, it reaches hosts off the loopback only in the
// subnets that the environment's PM_TEST_SUBNETS names (common/PMTestSubnets.h).
//
// Threads: the main thread runs the peer (its Start and Stop, its messages) and the status line;
// the control thread waits for the signals (through a self-pipe: the handler only writes the
// signal's number to it) and for the standard input, and plays the HID script.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PMDesktop/RV1126/LinuxDesktopConfiguration.h"
#include "PMDesktop/RV1126/LinuxDesktopFactory.h"
#include "PMDesktop/RV1126/LinuxDisplayController.h"
#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "PMVideoStream/VideoStreamConsumer/VideoStreamConsumerExtendedConfiguration.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/PMTestSubnets.h"
#include "linux/RERireza_SDK/RERirezaSDK.h"
#include "linux/RV1126/common/ReceiverLogin.h"
#include "tools/receiver/ReceiverPeer.h"
#include "tools/receiver/ServingHalf.h"
#include "tools/receiver/program/HIDScript.h"
#include "tools/receiver/program/HIDSender.h"
#include "tools/receiver/program/PeerEvents.h"
#include "tools/receiver/program/ReceivedMedia.h"

namespace {

using receiverprogram::HIDScript;
using receiverprogram::HIDSender;

const char kUsage[] =
    "usage: receiver [--name NAME] [--out DIR] [--hid-script FILE] [--hid-log FILE]\n";
const int kStartMs = 20000;
const int kStatusMs = 1000;

struct Options {
  std::string name = "RX-PC-01";
  std::string out = ".";
  std::string hid_script;  // empty: the built-in script
  std::string hid_log;     // empty: no log of the events' send times
};

// Any thread: one line on the standard output, whole.
void Say(const std::string& line) {
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  fputs((line + "\n").c_str(), stdout);
  fflush(stdout);
}

// False with the reason in |error| for an unknown or incomplete argument.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string* value = nullptr;
    if (arg == "--name")
      value = &options->name;
    else if (arg == "--out")
      value = &options->out;
    else if (arg == "--hid-script")
      value = &options->hid_script;
    else if (arg == "--hid-log")
      value = &options->hid_log;
    if (!value) {
      *error = "unknown argument " + arg;
      return false;
    }
    if (i + 1 >= argc || argv[i + 1][0] == '\0') {
      *error = arg + " needs a value";
      return false;
    }
    *value = argv[++i];
  }
  return true;
}

bool LoadScript(const Options& options, HIDScript* script, std::string* error) {
  if (options.hid_script.empty()) {
    *script = receiverprogram::BuiltInHIDScript();
    return true;
  }
  std::ifstream in(options.hid_script);
  if (!in) {
    *error = "cannot read " + options.hid_script;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  if (!receiverprogram::ParseHIDScript(text.str(), script, error)) {
    *error = options.hid_script + ": " + *error;
    return false;
  }
  return true;
}

// The self-pipe of the signals: the handler writes the signal's number, the control thread
// reads it. A 0 byte asks the control thread to end without a signal.
int g_signal_pipe[2] = {-1, -1};

extern "C" void OnSignal(int signo) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  // Non-blocking: a full pipe already holds a signal, which is enough.
  ssize_t written = write(g_signal_pipe[1], &byte, 1);
  (void)written;
  errno = saved;
}

bool InstallSignals() {
  if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return false;
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // A peer that goes away mid-write must not end the program.
  signal(SIGPIPE, SIG_IGN);
  return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

int64_t MonotonicUs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Waits for a signal and for the standard input's lines, and plays the HID script on "h".
class Control {
 public:
  // |hid_log|: the file of the events' send times, or empty.
  Control(HIDSender* sender,
          const HIDScript& script,
          const std::string& hid_log,
          std::function<void(int)> on_signal)
      : sender_(sender), script_(script), hid_log_(hid_log), on_signal_(std::move(on_signal)) {}

  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  // Any thread but the control thread: ends it (at once, also while it plays) and joins it.
  void Stop() {
    if (!thread_.joinable())
      return;
    const unsigned char none = 0;
    ssize_t written = write(g_signal_pipe[1], &none, 1);
    (void)written;
    thread_.join();
  }

 private:
  void Run() {
    bool input = true;
    std::string pending;
    for (;;) {
      pollfd fds[2] = {{g_signal_pipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      const int ready = poll(fds, input ? 2 : 1, -1);
      if (ready < 0 && errno == EINTR)
        continue;
      if (ready < 0)
        return;
      if (fds[0].revents & POLLIN) {
        unsigned char signo = 0;
        if (read(g_signal_pipe[0], &signo, 1) == 1 && signo != 0)
          on_signal_(signo);
        return;
      }
      if (input && fds[1].revents) {
        char chunk[256];
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR)
          continue;
        if (got <= 0) {
          // The end of the input is no end of the program.
          input = false;
          continue;
        }
        pending.append(chunk, static_cast<size_t>(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
          std::string line = pending.substr(0, end);
          pending.erase(0, end + 1);
          if (!line.empty() && line.back() == '\r')
            line.pop_back();
          if (line == "h")
            Play();
        }
        // A line longer than any command is not one.
        if (pending.size() > 1024)
          pending.clear();
      }
    }
  }

  void Play() {
    size_t sent = 0;
    // The send times are kept in memory while the script plays: writing them would delay the
    // events after them.
    std::vector<int64_t> send_us;
    HIDSender::BeforeSend before_send;
    if (!hid_log_.empty()) {
      send_us.reserve(receiverprogram::HIDScriptEvents(script_));
      before_send = [&send_us](size_t) { send_us.push_back(MonotonicUs()); };
    }
    // A pause ends early when a signal (or the stop) is waiting; the loop then reads it.
    const HIDSender::Outcome outcome = sender_->Play(
        script_,
        [](int ms) {
          pollfd fd = {g_signal_pipe[0], POLLIN, 0};
          int ready;
          do {
            ready = poll(&fd, 1, ms);
          } while (ready < 0 && errno == EINTR);
          return ready == 0;
        },
        &sent, before_send);
    LogSendTimes(send_us, sent);
    switch (outcome) {
      case HIDSender::kPlayed:
        Say("rx: hid script played " + std::to_string(sent) + " events");
        break;
      case HIDSender::kNoDesktop:
        Say("rx: hid script not played: no desktop feature running (" + std::to_string(sent) +
            " events sent)");
        break;
      case HIDSender::kCut:
        Say("rx: hid script cut after " + std::to_string(sent) + " events");
        break;
    }
  }

  // Appends the first |sent| of |send_us| (the event that found no desktop was not sent).
  void LogSendTimes(const std::vector<int64_t>& send_us, size_t sent) {
    if (hid_log_.empty())
      return;
    FILE* log = fopen(hid_log_.c_str(), "a");
    if (!log) {
      Say("rx: cannot write " + hid_log_ + ": " + strerror(errno));
      return;
    }
    for (size_t i = 0; i < sent && i < send_us.size(); ++i)
      fprintf(log, "%llu %lld\n", static_cast<unsigned long long>(logged_ + i),
              static_cast<long long>(send_us[i]));
    fclose(log);
    logged_ += std::min(sent, send_us.size());
  }

  HIDSender* sender_;
  const HIDScript& script_;
  const std::string hid_log_;
  uint64_t logged_ = 0;  // events in the log so far
  std::function<void(int)> on_signal_;
  std::thread thread_;
};

// The status line once a second, on the main thread.
class Status : public talk_base::MessageHandler {
 public:
  Status(talk_base::Thread* main, receiverprogram::ReceivedMedia* media)
      : main_(main), media_(media), last_us_(MonotonicUs()) {}
  ~Status() override { main_->Clear(this); }
  void Start() { main_->PostDelayed(kStatusMs, this); }
  void OnMessage(talk_base::Message*) override {
    const int64_t now = MonotonicUs();
    Say(media_->NextStatusLine(static_cast<double>(now - last_us_) / 1e6));
    last_us_ = now;
    main_->PostDelayed(kStatusMs, this);
  }

 private:
  talk_base::Thread* main_;
  receiverprogram::ReceivedMedia* media_;
  int64_t last_us_;
};

// Wakes the main loop.
class Wake : public talk_base::MessageHandler {
 public:
  void OnMessage(talk_base::Message*) override {}
};

// The consumer a receiver of files runs: the access units go undecoded to the frame render in
// presentation mode, the sound as it came (no audio decoder: HDMI audio comes as PCM) through
// the default audio receiver to the audio render stage; the platform desktop makes the renders
// of the files.
void PostReceiverSettings() {
  using receiverpeer::PostSetting;
  PostSetting(kVSCVideoDecoderName, PMObj(""));
  PostSetting(kVSCVideoRenderName, PMObj("VS_Video_PacketRender"));
  PostSetting(kVSConfigStreamMode, PMObj(0));
  PostSetting(kVSCAudioRenderName, PMObj("VS_Audio_Render"));
  PostSetting(kDesktopConfigFrameRenderName, PMObj(receiverprogram::kReceivedFrameRenderName));
  PostSetting(kDesktopConfigAudioRenderName, PMObj(receiverprogram::kReceivedAudioRenderName));
}

int Run(const Options& options, const HIDScript& script) {
  receiverprogram::ReceivedMedia media(options.out);
  std::string error;
  if (!media.Open(&error)) {
    fprintf(stderr, "receiver: %s\n", error.c_str());
    return 1;
  }
  PostReceiverSettings();

  talk_base::Thread* main = talk_base::ThreadManager::WrapCurrentThread();
  std::atomic<bool> quit(false);
  Wake wake;
  HIDSender sender;
  Control control(&sender, script, options.hid_log, [&](int signo) {
    Say(std::string("rx: stopping on ") + (signo == SIGINT ? "SIGINT" : "SIGTERM"));
    quit = true;
    main->Post(&wake);
  });
  control.Start();

  receiverpeer::ReceiverConfig config;
  config.name = options.name;
  // The transmitter logs in with no user name and the fixed receiver password; both ends share
  // an empty discovery login.
  config.password = ReceiverLoginPassword();
  config.media = true;
  receiverpeer::ReceiverPeer peer(config, [](const std::string& line) {
    const std::string event = receiverprogram::EventLine(line);
    if (!event.empty())
      Say(event);
  });
  int status = 0;
  if (!peer.Start(kStartMs)) {
    Say("rx: failed to start");
    status = 1;
  } else {
    Say("rx: ready name " + options.name + " out " + options.out);
    Status ticker(main, &media);
    ticker.Start();
    while (!quit) {
      talk_base::Message msg;
      if (main->Get(&msg, 1000))
        main->Dispatch(&msg);
    }
  }
  control.Stop();
  // The sessions end with the serving half, their features (and the renders) with them.
  peer.Stop();
  main->Clear(&wake);
  talk_base::ThreadManager::UnwrapCurrentThread();
  if (status == 0)
    Say("rx: stopped frames " + std::to_string(media.frames()) + " audio-packets " +
        std::to_string(media.audio_packets()));
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) {
    fprintf(stderr, "receiver: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  HIDScript script;
  if (!LoadScript(options, &script, &error)) {
    fprintf(stderr, "receiver: %s\n", error.c_str());
    return 2;
  }
  struct stat dir;
  if (stat(options.out.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
    fprintf(stderr, "receiver: --out %s is no folder\n", options.out.c_str());
    return 2;
  }
  if (!InstallSignals()) {
    fprintf(stderr, "receiver: cannot set up the signals: %s\n", strerror(errno));
    return 1;
  }
  // Inside network namespaces the run names their subnets (PM_TEST_SUBNETS): every other
  // destination off the loopback is refused.
  PMDeclareTestSubnetsFromEnvironment();
  // The static builds link only what is referenced: the SDK front's registrations, and those of
  // the platform desktop that hosts the feature (the device's, over the native renders here).
  RERirezaSDK::Init();
  static const void* volatile registrations[] = {
      &LinuxDesktopFactory::g_LinuxDesktopFactory,
      &LinuxDesktopConfiguration::g_LinuxDesktopConfiguration,
      &LinuxDisplayControllerFactory::g_LinuxDCFactory};
  (void)registrations[0];
  return Run(options, script);
}
