// What the tests of the platform desktop and its display controller share: a feature board with a
// session property sheet, factories swapped for the scope of a test, a "GUIHIDExecutor" that keeps
// the standing HID operations and runs them on request, and small doubles of the renders and the
// audio reader that count what is done to them.
#ifndef TESTS_LINUX_RV1126_DESKTOP_PLATFORMDESKTOPTESTSUPPORT_H_
#define TESTS_LINUX_RV1126_DESKTOP_PLATFORMDESKTOPTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamConsumer/AudioRender.h"
#include "PMVideoStream/VideoStreamConsumer/VideoFrameRender.h"
#include "PMVideoStream/VideoStreamProducer/AudioReader.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "common/FacilityManager.h"
#include "common/NotificationManager.h"
#include "common/PMLanStream.h"
#include "common/PMOperationManager.h"
#include "common/PMPropertySheet.h"
#include "common/PMSocketManager.h"
#include "linux/RV1126/desktop/LinuxDesktopConfiguration.h"
#include "linux/RV1126/desktop/LinuxDesktopFactory.h"
#include "linux/RV1126/desktop/LinuxDisplayController.h"
#include "linux/RV1126/desktop/RV1126HDMIVideoFrameReaderFactory.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/media/QuietAudioSource.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/videostream/BareFrameReader.h"

namespace desktoptest {

// The desktop's, the display controller's and the HDMI frame reader's factories serve their
// names and categories. Fixtures check it first: referring to the static objects also makes a
// static build link them, as the device's registration unit does in the device program.
inline void ExpectDeviceFactories() {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  EXPECT_EQ(&LinuxDesktopFactory::g_LinuxDesktopFactory,
            registry->GetFacilityFactory("Desktop_Linux"));
  EXPECT_EQ(&LinuxDisplayControllerFactory::g_LinuxDCFactory,
            registry->GetFacilityFactory("Display_Controller_Linux"));
  EXPECT_EQ(&g_RV1126HDMIVFRFactory, registry->GetFacilityFactory("VideoFrame_Reader_RV1126HDMI"));
  EXPECT_FALSE(LinuxDesktopConfiguration::g_LinuxDesktopConfiguration.GetConfigurations().empty());
}

// A feature board whose player board owns a session property sheet, with a 1280 x 720 video.
struct SessionBoard {
  SessionBoard() {
    player.PropertySheet = new PMPropertySheet();
    board.PlayerBoard = &player;
    board.VideoWidth = 1280;
    board.VideoHeight = 720;
  }
  PMPropertySheet* sheet() { return player.PropertySheet; }

  RERirezaBulletinBoard player;
  PMFeatureBulletinBoard board;
};

// The session's HID channel over loopback TCP, held by a stream hub as its type-4 stream: this
// side's end is a LAN stream, the peer's a raw socket the test reads and writes with time-outs.
// Made, used and destroyed on the test's thread.
class HIDPeer {
 public:
  HIDPeer() {
    int local = -1;
    sockettest::TcpPair(&peer_, &local);
    sockettest::SetNoDelay(peer_);
    stream_.reset(new PMLanStream(manager_.WrapSocket(local)));
    hub_.Set(PMSTREAM_TYPE_HID, stream_.get());
  }
  ~HIDPeer() {
    stream_.reset();
    if (peer_ >= 0)
      close(peer_);
  }
  HIDPeer(const HIDPeer&) = delete;
  HIDPeer& operator=(const HIDPeer&) = delete;

  PMStreamHub* hub() { return &hub_; }
  PMLanStream* stream() { return stream_.get(); }
  bool Write(const std::string& bytes) {
    return sockettest::WriteAll(peer_, bytes.data(), bytes.size());
  }
  // |n| bytes from this side, or fewer when a piece does not come within |timeout_ms|.
  std::string Read(size_t n, int timeout_ms = sockettest::kEventTimeoutMs) {
    std::string out;
    char buffer[8192];
    while (out.size() < n) {
      pollfd p = {peer_, POLLIN, 0};
      const int ready = poll(&p, 1, timeout_ms);
      if (ready < 0 && errno == EINTR)
        continue;
      if (ready <= 0)
        break;
      const size_t want = std::min(n - out.size(), sizeof(buffer));
      const ssize_t got = recv(peer_, buffer, want, 0);
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        break;
      out.append(buffer, static_cast<size_t>(got));
    }
    return out;
  }

 private:
  PMSocketManager manager_;
  std::unique_ptr<PMLanStream> stream_;
  pmtest::MapStreamHub hub_;
  int peer_ = -1;
};

// For its scope, |name| (and |category|, when not negative) is served by |factory| (null: by
// none) in place of whatever the program registered; the program's factory comes back after.
// Test thread, while nothing else creates by that name.
class FactorySwap {
 public:
  FactorySwap(int category, const std::string& name, FacilityFactory* factory)
      : category_(category), name_(name), mine_(factory) {
    FacilityManager* registry = FacilityManager::GetFacilityManager();
    saved_ = registry->GetFacilityFactory(name_);
    if (saved_)
      Unregister();
    if (mine_)
      Register(mine_);
  }
  ~FactorySwap() {
    if (mine_)
      Unregister();
    if (saved_)
      Register(saved_);
  }
  FactorySwap(const FactorySwap&) = delete;
  FactorySwap& operator=(const FactorySwap&) = delete;

 private:
  void Register(FacilityFactory* f) {
    FacilityManager* registry = FacilityManager::GetFacilityManager();
    if (category_ >= 0)
      registry->RegisterFactory(category_, name_, f);
    else
      registry->RegisterFactory(name_, f);
  }
  void Unregister() {
    FacilityManager* registry = FacilityManager::GetFacilityManager();
    if (category_ >= 0)
      registry->UnregisterFactory(category_, name_);
    else
      registry->UnregisterFactory(name_);
  }

  int category_;
  std::string name_;
  FacilityFactory* mine_;
  FacilityFactory* saved_ = nullptr;
};

// A factory that serves one name with what |make| returns (which may be null), counting calls.
class LambdaFactory : public FacilityFactory {
 public:
  LambdaFactory(const std::string& name, std::function<void*()> make)
      : name_(name), make_(std::move(make)) {}
  void* CreateFacility(const std::string& name) override {
    if (name != name_)
      return nullptr;
    ++calls;
    return make_();
  }
  std::atomic<int> calls{0};

 private:
  std::string name_;
  std::function<void*()> make_;
};

// For its scope, a desktop setting holds |value|; the previous value comes back after. Posted as
// anyone would change it.
class ConfigScope {
 public:
  ConfigScope(const std::string& key, const PMObj& value)
      : key_(key), saved_(LinuxDesktopConfiguration::g_LinuxDesktopConfiguration.GetConfig(key)) {
    Post(value);
  }
  ~ConfigScope() { Post(saved_); }
  ConfigScope(const ConfigScope&) = delete;
  ConfigScope& operator=(const ConfigScope&) = delete;

 private:
  void Post(const PMObj& value) {
    PMDictionary payload;
    payload["VALUE"] = value;
    NotificationManager::GetNotificationManager()->PostNotification(key_, &payload);
  }
  std::string key_;
  PMObj saved_;
};

// The HID operations' executor of a host program, on the test's thread: keeps the standing
// operations it is given and runs one by name when the test asks. Registered as
// "GUIHIDExecutor" for its life.
class HIDOperationExecutor : public PMOperationExecutor {
 public:
  HIDOperationExecutor() { Manager()->RegisterExecutor("GUIHIDExecutor", this); }
  ~HIDOperationExecutor() override { Manager()->UnregisterExecutor("GUIHIDExecutor", this); }

  void ExecOperation(PMOperation* operation, bool) override {
    operation->ExecOperation();
    delete operation;
  }
  bool SetOperation(PMOperation* operation, unsigned int id) override {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back("set " + std::to_string(id) + " " + operation->GetOperationName());
    standing_.emplace(id, std::unique_ptr<PMOperation>(operation));
    return true;
  }
  bool RemoveOperation(unsigned int id) override {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back("remove " + std::to_string(id));
    standing_.erase(id);
    return true;
  }

  // Runs the standing operation |name| (under whatever id) with |arguments|; its result goes to
  // |result| when given. False when no such operation stands.
  bool Run(const std::string& name, PMDictionary arguments, PMDictionary* result = nullptr) {
    PMOperation* operation = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto& entry : standing_) {
        if (entry.second->GetOperationName() == name)
          operation = entry.second.get();
      }
    }
    if (!operation)
      return false;
    PMDictionary* out = nullptr;
    operation->ExecOperation(&arguments, &out);
    std::unique_ptr<PMDictionary> owned(out);
    if (result && out)
      *result = *out;
    return true;
  }
  // "set <id> <operation>" and "remove <id>", in the order they came.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  // The ids under which operations stand now.
  std::vector<unsigned int> StandingIds() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<unsigned int> ids;
    for (auto& entry : standing_)
      ids.push_back(entry.first);
    return ids;
  }

 private:
  static PMOperationManager* Manager() { return PMOperationManager::GetOperationManager(); }

  std::mutex mu_;
  std::multimap<unsigned int, std::unique_ptr<PMOperation>> standing_;
  std::vector<std::string> events_;
};

// What happened to the doubles, across all of them: "<name>.<call>" lines.
class CallLog {
 public:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class AudioRenderDouble : public AudioRender {
 public:
  AudioRenderDouble(CallLog* log, const std::string& name) : log_(log), name_(name) {}
  ~AudioRenderDouble() override { log_->Add(name_ + ".deleted"); }
  bool Init(int, int) override { return true; }
  bool Init(int, int, bool) override { return true; }
  bool Init(VSAudioConfig&) override { return true; }
  bool Deinit() override { return true; }
  void Start() override {}
  void Stop() override { log_->Add(name_ + ".Stop"); }
  bool WritePacket(VS_PipelineData*) override { return true; }
  uint32_t GetLatency() override { return 0; }
  uint32_t GetPlayedTime() override { return 0; }
  uint32_t GetWrittenTime() override { return 0; }
  uint32_t GetFrameDuration() override { return 0; }

 private:
  CallLog* log_;
  std::string name_;
};

// A frame render that records its set-up calls with their arguments and owns the audio render it
// may carry.
class FrameRenderDouble : public VideoFrameRender {
 public:
  FrameRenderDouble(CallLog* log, bool initResult, bool withAudio)
      : log_(log), init_result_(initResult) {
    if (withAudio)
      audio_.reset(new AudioRenderDouble(log, "frameAudio"));
  }
  ~FrameRenderDouble() override {
    audio_.reset();
    log_->Add("render.deleted");
  }
  bool Init(float x, float y, float w, float h) override {
    log_->Add("render.Init(" + Num(x) + "," + Num(y) + "," + Num(w) + "," + Num(h) + ")");
    return init_result_;
  }
  void Start() override {}
  void Stop() override { log_->Add("render.Stop"); }
  void Suspend() override {}
  void Resume() override {}
  void SetRenderingImage(ImageData*) override {}
  bool RenderFrame(void*) override { return true; }
  void SetDisplayView(void* view) override {
    log_->Add("render.SetDisplayView(" + View(view) + ")");
  }
  void AttachDisplayView(void* view) override {
    log_->Add("render.AttachDisplayView(" + View(view) + ")");
  }
  bool Repair() override { return true; }
  void* GetRenderingService() override { return nullptr; }
  AudioRender* GetAudioRender() override { return audio_.get(); }

  // How the log names the one display view the tests use.
  static void* TheView() {
    static int view;
    return &view;
  }

 private:
  static std::string Num(float f) { return std::to_string(static_cast<int>(f)); }
  static std::string View(void* v) { return v == nullptr ? "null" : v == TheView() ? "view" : "?"; }

  CallLog* log_;
  bool init_result_;
  std::unique_ptr<AudioRenderDouble> audio_;
};

class AudioReaderDouble : public QuietAudioSource {
 public:
  explicit AudioReaderDouble(CallLog* log) : log_(log) {}
  ~AudioReaderDouble() override { log_->Add("audioReader.deleted"); }

 private:
  CallLog* log_;
};

// A frame reader whose Init answers as told, recording what is done to it.
class FrameReaderDouble : public vstest::BareFrameReader {
 public:
  FrameReaderDouble(CallLog* log, bool initResult) : log_(log), init_result_(initResult) {}
  ~FrameReaderDouble() override { log_->Add("reader.deleted"); }
  bool Init() override {
    log_->Add("reader.Init");
    return init_result_;
  }
  void Stop() override { log_->Add("reader.Stop"); }

 private:
  CallLog* log_;
  bool init_result_;
};

}  // namespace desktoptest

#endif  // TESTS_LINUX_RV1126_DESKTOP_PLATFORMDESKTOPTESTSUPPORT_H_
