// What the tests of the platform desktop and its display controller share: a feature board with a
// session property sheet, factories swapped for the scope of a test, a "GUIHIDExecutor" that keeps
// the standing HID operations and runs them on request, and small doubles of the renders and the
// audio reader that count what is done to them.
#ifndef TESTS_SUPPORT_RV1126_PLATFORMDESKTOPTESTSUPPORT_H_
#define TESTS_SUPPORT_RV1126_PLATFORMDESKTOPTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <atomic>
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
#include "tests/support/videostream/BareFrameReader.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/media/QuietAudioSource.h"
#include "tests/support/net/socket_test_util.h"

namespace desktoptest {

// The desktop's, the display controller's and the HDMI frame reader's factories serve their
// names and categories. Fixtures check it first: referring to the static objects also makes a
// static build link them, as the device's registration unit does in the device program.
void ExpectDeviceFactories();

// A feature board whose player board owns a session property sheet, with a 1280 x 720 video.
struct SessionBoard {
  SessionBoard();
  PMPropertySheet* sheet() { return player.PropertySheet; }

  RERirezaBulletinBoard player;
  PMFeatureBulletinBoard board;
};

// The session's HID channel over loopback TCP, held by a stream hub as its type-4 stream: this
// side's end is a LAN stream, the peer's a raw socket the test reads and writes with time-outs.
// Made, used and destroyed on the test's thread.
class HIDPeer {
 public:
  HIDPeer();
  ~HIDPeer();
  HIDPeer(const HIDPeer&) = delete;
  HIDPeer& operator=(const HIDPeer&) = delete;

  PMStreamHub* hub() { return &hub_; }
  PMLanStream* stream() { return stream_.get(); }
  bool Write(const std::string& bytes);
  // |n| bytes from this side, or fewer when a piece does not come within |timeout_ms|.
  std::string Read(size_t n, int timeout_ms = sockettest::kEventTimeoutMs);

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
  FactorySwap(int category, const std::string& name, FacilityFactory* factory);
  ~FactorySwap();
  FactorySwap(const FactorySwap&) = delete;
  FactorySwap& operator=(const FactorySwap&) = delete;

 private:
  void Register(FacilityFactory* f);
  void Unregister();

  int category_;
  std::string name_;
  FacilityFactory* mine_;
  FacilityFactory* saved_ = nullptr;
};

// A factory that serves one name with what |make| returns (which may be null), counting calls.
class LambdaFactory : public FacilityFactory {
 public:
  LambdaFactory(const std::string& name, std::function<void*()> make);
  void* CreateFacility(const std::string& name) override;
  std::atomic<int> calls{0};

 private:
  std::string name_;
  std::function<void*()> make_;
};

// For its scope, a desktop setting holds |value|; the previous value comes back after. Posted as
// anyone would change it.
class ConfigScope {
 public:
  ConfigScope(const std::string& key, const PMObj& value);
  ~ConfigScope();
  ConfigScope(const ConfigScope&) = delete;
  ConfigScope& operator=(const ConfigScope&) = delete;

 private:
  void Post(const PMObj& value);
  std::string key_;
  PMObj saved_;
};

// The HID operations' executor of a host program, on the test's thread: keeps the standing
// operations it is given and runs one by name when the test asks. Registered as
// "GUIHIDExecutor" for its life.
class HIDOperationExecutor : public PMOperationExecutor {
 public:
  HIDOperationExecutor();
  ~HIDOperationExecutor() override;

  void ExecOperation(PMOperation* operation, bool) override;
  bool SetOperation(PMOperation* operation, unsigned int id) override;
  bool RemoveOperation(unsigned int id) override;

  // Runs the standing operation |name| (under whatever id) with |arguments|; its result goes to
  // |result| when given. False when no such operation stands.
  bool Run(const std::string& name, PMDictionary arguments, PMDictionary* result = nullptr);
  // "set <id> <operation>" and "remove <id>", in the order they came.
  std::vector<std::string> Events();
  // The ids under which operations stand now.
  std::vector<unsigned int> StandingIds();

 private:
  static PMOperationManager* Manager() { return PMOperationManager::GetOperationManager(); }

  std::mutex mu_;
  std::multimap<unsigned int, std::unique_ptr<PMOperation>> standing_;
  std::vector<std::string> events_;
};

// What happened to the doubles, across all of them: "<name>.<call>" lines.
class CallLog {
 public:
  void Add(const std::string& line);
  std::vector<std::string> Lines();
  void Clear();

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class AudioRenderDouble : public AudioRender {
 public:
  AudioRenderDouble(CallLog* log, const std::string& name);
  ~AudioRenderDouble() override;
  bool Init(int, int) override { return true; }
  bool Init(int, int, bool) override { return true; }
  bool Init(VSAudioConfig&) override { return true; }
  bool Deinit() override { return true; }
  void Start() override {}
  void Stop() override;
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
  FrameRenderDouble(CallLog* log, bool initResult, bool withAudio);
  ~FrameRenderDouble() override;
  bool Init(float x, float y, float w, float h) override;
  void Start() override {}
  void Stop() override;
  void Suspend() override {}
  void Resume() override {}
  void SetRenderingImage(ImageData*) override {}
  bool RenderFrame(void*) override { return true; }
  void SetDisplayView(void* view) override;
  void AttachDisplayView(void* view) override;
  bool Repair() override { return true; }
  void* GetRenderingService() override { return nullptr; }
  AudioRender* GetAudioRender() override { return audio_.get(); }

  // How the log names the one display view the tests use.
  static void* TheView();

 private:
  static std::string Num(float f);
  static std::string View(void* v);

  CallLog* log_;
  bool init_result_;
  std::unique_ptr<AudioRenderDouble> audio_;
};

class AudioReaderDouble : public QuietAudioSource {
 public:
  explicit AudioReaderDouble(CallLog* log);
  ~AudioReaderDouble() override;

 private:
  CallLog* log_;
};

// A frame reader whose Init answers as told, recording what is done to it.
class FrameReaderDouble : public vstest::BareFrameReader {
 public:
  FrameReaderDouble(CallLog* log, bool initResult);
  ~FrameReaderDouble() override;
  bool Init() override;
  void Stop() override;

 private:
  CallLog* log_;
  bool init_result_;
};

}  // namespace desktoptest

#endif  // TESTS_SUPPORT_RV1126_PLATFORMDESKTOPTESTSUPPORT_H_
