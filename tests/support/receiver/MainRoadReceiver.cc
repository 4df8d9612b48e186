#include "tests/support/receiver/MainRoadReceiver.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "LanDomain/PMLanAdvertiser.h"
#include "LanDomain/PMLanDomain.h"
#include "LanDomain/PMLanPeerReception.h"
#include "RERireza/PMLiveDomain.h"
#include "RERireza/RERirezaLinuxTranslator.h"
#include "base/event.h"
#include "base/thread.h"
#include "base/threadregistry.h"
#include "common/FacilityManager.h"
#include "common/PMOperationManager.h"
#include "common/PMThreadExecutor.h"
#include "session-control/ConferenceControl/PMConferenceHost.h"
#include "tests/support/LogLines.h"
#include "tests/support/ProcessCounts.h"
#include "tests/support/conference/ConferenceHostTestSupport.h"
#include "tests/support/e2e/EndToEndHarness.h"
#include "tests/support/media/ConsumerStages.h"
#include "tests/support/media/ShownFrames.h"
#include "tools/receiver/MediaJoiner.h"
#include "tools/receiver/ServingHalf.h"

namespace mainroad {

const std::vector<std::string> kWatched = {
    "PBC operation start",
    "PBC Conference Service exited!!!",
    "execSetupChannel_StartFeature - start",
    "execHostChannel_StartFeatureJoiner - start",
    "execStopFeature enter",
    "execStopFeature - Feture stop success!!!",
    "CMD_StopFeature failed - feature not found!!!",
    "Wait for channel ready failed - time out!!!",
    "RequestConnectedStream with error: ",
    "Feature DT Stopped!",
    "Request stream - type : 4",
    "Request stream - type : 128",
    "Request stream - type : 2",
};

namespace {

// The check point the consumer posts once its first pace word, its request for the stream, went
// out on the video channel.
const int kFirstRequestCheckPoint = 4;

// The receiver's standard output, one line at a time from any thread.
void Say(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  printf("E2E %s\n", line.c_str());
  fflush(stdout);
}

// The conference host's events, as lines.
class HostEvents : public PMConferenceObserver {
 public:
  void OnConferenceEvent(uint32_t event, PMDictionary* details) override {
    Say(conferencetest::EventLine("event", event, details));
  }
};

// The reply of one local command, on the service's thread.
class Reply : public PMCommandHandler {
 public:
  void OnCommand(const std::string& name, PMDictionary* values, PMDictionary*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    name_ = name;
    values_ = values ? *values : PMDictionary();
    done_.Set();
  }
  // Control thread: forgets the last reply.
  void Reset() { done_.Reset(); }
  // Control thread: whether a reply of |expectedName| came within the bound.
  bool Wait(const std::string& expectedName) {
    if (!done_.Wait(e2etest::kWaitMs))
      return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return name_ == expectedName;
  }
  // The last reply's value of |key| as an int; -100 when absent or not an integer.
  int Int(const char* key) {
    std::lock_guard<std::mutex> lock(mutex_);
    PMDictionary::const_iterator it = values_.find(key);
    if (it == values_.end() || (it->second.GetType() != OT_S32 && it->second.GetType() != OT_U32))
      return -100;
    return static_cast<int>(it->second);
  }

 private:
  std::mutex mutex_;  // guards name_ and values_
  std::string name_;
  PMDictionary values_;
  talk_base::Event done_{false, false};
};

// Reads the FIFO's lines and carries them out, one at a time, on a thread of its own.
class Control {
 public:
  void Serve(int fd) {
    FILE* in = fdopen(fd, "r");
    char buffer[256];
    while (in && fgets(buffer, sizeof(buffer), in)) {
      std::string line(buffer);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
      if (line == "start")
        Start();
      else if (line.compare(0, 7, "frames ") == 0)
        Frames(static_cast<size_t>(atoi(line.c_str() + 7)));
      else if (line == "stop")
        Stop();
      else if (line == "record")
        Record();
      else if (line.compare(0, 7, "slices ") == 0)
        Slices(static_cast<size_t>(atoi(line.c_str() + 7)));
    }
  }

  // Before Serve: the thread that runs the features' restarts.
  void SetMainThread(talk_base::Thread* main) { main_ = main; }
  // Before Serve: the LAN advertiser's thread (null: none).
  void SetAdvertiserThread(talk_base::Thread* advertiser) { advertiser_ = advertiser; }

 private:
  PMDictionary Args() {
    PMDictionary args;
    args["JoinerID"] = PMObj(kTxName);
    args["FeatureID"] = PMObj(kDesktopFeatureID);
    return args;
  }

  void Start() {
    // What a receiver's GUI sets up for the joiner, once the front has made the view manager.
    if (!joiner_)
      joiner_.reset(new receiverpeer::MediaJoiner());
    threads_ = talk_base::RunningOwnThreads();
    descriptors_ = QuietDescriptors();
    PMDictionary args = Args();
    reply_.Reset();
    receiverpeer::CheckPointWatch firstRequest(kFirstRequestCheckPoint);
    const int accepted =
        PMConferenceHost::GetConferenceHost()->Command("PM_PBC_CMD_StartFeature", args, &reply_);
    Say("command start " + std::to_string(accepted));
    // A refused command is never answered.
    if (accepted == 0 || !reply_.Wait("PM_PBC_CMD_StartFeatureReturn")) {
      Say("started none");
      Say("start done");
      return;
    }
    const int code = reply_.Int("ErrorCode");
    if (code == 0) {
      ++round_;
      const std::string file =
          std::string(getenv(kDirEnv)) + "/shown" + std::to_string(round_) + ".h264";
      render_ = pmtest::RecordShownUnits(file);
      Say(render_ ? "render " + file : std::string("render none"));
      Say(firstRequest.reached.Wait(e2etest::kWaitMs) ? "first request sent"
                                                      : "first request none");
    }
    Say("size " + std::to_string(reply_.Int("VideoWidth")) + " " +
        std::to_string(reply_.Int("VideoHeight")));
    Say("started " + std::to_string(code));
    Say("start done");
  }

  // The open descriptors, counted on the LAN advertiser's thread: each advert or answer opens
  // and closes sockets of its own on that thread (the broadcast's and the interface walk's), at
  // any time, so none of them is open while that thread counts.
  int QuietDescriptors() {
    if (!advertiser_)
      return pmtest::OpenDescriptors();
    struct Count : public talk_base::MessageHandler {
      int descriptors = -1;
      void OnMessage(talk_base::Message*) override { descriptors = pmtest::OpenDescriptors(); }
    } count;
    advertiser_->Send(&count);
    return count.descriptors;
  }

  void Frames(size_t n) {
    Say("sizes " + pmtest::ShownSizes(render_, n, e2etest::kWaitMs));
    Say("shown");
  }

  void Stop() {
    PMDictionary args = Args();
    reply_.Reset();
    render_ = nullptr;
    const int accepted =
        PMConferenceHost::GetConferenceHost()->Command("PM_PBC_CMD_StopFeature", args, &reply_);
    Say("command stop " + std::to_string(accepted));
    if (accepted == 0 || !reply_.Wait("PM_PBC_CMD_StopFeatureReturn")) {
      Say("stopped none");
      Say("stop done");
      return;
    }
    Say("stopped " + std::to_string(reply_.Int("ErrorCode")));
    // The joiner's platform desktop is withdrawn with it, and its consumer's decoding stage is
    // gone.
    Say(std::string("desktop ") +
        (FacilityManager::GetFacilityManager()->GetFacility("Desktop_Linux") ? "left" : "gone"));
    Say(std::string("consumer ") + (ConsumerStageDouble::Find("h264") ? "left" : "gone"));
    // Nothing of the joiner is left: the threads and descriptors of before its start.
    const int threads = talk_base::RunningOwnThreads();
    const int descriptors = QuietDescriptors();
    if (threads == threads_ && descriptors == descriptors_) {
      Say("resources kept");
    } else {
      Say("resources threads " + std::to_string(threads_) + "->" + std::to_string(threads) +
          " descriptors " + std::to_string(descriptors_) + "->" + std::to_string(descriptors));
    }
    Say("stop done");
  }

  void Record() {
    // A message sent to the main thread runs after the restarts posted there before it.
    struct OnMain : public talk_base::MessageHandler {
      std::function<void()> fn;
      void OnMessage(talk_base::Message*) override { fn(); }
    } onMain;
    ++recorded_;
    const std::string base = std::string(getenv(kDirEnv)) + "/recorded" + std::to_string(recorded_);
    native_render::NativeFrameRender* render = nullptr;
    onMain.fn = [&] {
      render = pmtest::RunningFrameRender();
      if (render && render->SetOutputFiles(base + ".h264", base + ".ts"))
        render->SetRecordType(native_render::NativeFrameRender::kVideoData);
      else
        render = nullptr;
    };
    main_->Send(&onMain);
    render_ = render;
    Say(render_ ? "recording " + base + ".h264 " + base + ".ts" : std::string("recording none"));
    Say("record done");
  }

  void Slices(size_t n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(e2etest::kWaitMs);
    auto left = [&end] {
      return static_cast<int>(std::max<int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(end -
                                                                   std::chrono::steady_clock::now())
                 .count()));
    };
    size_t filled = 0;
    uint64_t bytes = 0;
    size_t calls = n;
    // Calls that handed nothing over do not count: each one lets the wait ask for one more.
    while (render_ && filled < n && render_->WaitCalls(calls, left())) {
      filled = 0;
      bytes = 0;
      for (const native_render::RenderCall& call : render_->Calls()) {
        if (call.size > 0) {
          ++filled;
          bytes += call.size;
        }
      }
      calls += n - std::min(n, filled);
    }
    Say("slices " + std::to_string(filled) + "," + std::to_string(bytes));
    Say("slices shown");
  }

  Reply reply_;
  talk_base::Thread* main_ = nullptr;
  talk_base::Thread* advertiser_ = nullptr;
  int recorded_ = 0;
  std::unique_ptr<receiverpeer::MediaJoiner> joiner_;
  int round_ = 0;
  int threads_ = 0;  // the counts before the last start
  int descriptors_ = 0;
  native_render::NativeFrameRender* render_ = nullptr;
};

}  // namespace

ReceiverControl::~ReceiverControl() {
  unsetenv(kControlEnv);
  unsetenv(kDirEnv);
}

bool ReceiverControl::Make(const std::string& dir) {
  path_ = dir + "/main-road-control";
  if (dir.empty() || mkfifo(path_.c_str(), 0600) != 0)
    return false;
  setenv(kControlEnv, path_.c_str(), 1);
  setenv(kDirEnv, dir.c_str(), 1);
  return true;
}

bool ReceiverControl::Tell(const std::string& line) const {
  const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  const std::string text = line + "\n";
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

int RunReceiver() {
  // The consumer passes the access units on as they came.
  static ConsumerStagesRegistration decoders(kServeSoftwareH264);
  // The application's main thread runs the features' restarts.
  talk_base::Thread* main = talk_base::ThreadManager::WrapCurrentThread();
  static PMThreadExecutor executor(main);
  PMOperationManager::GetOperationManager()->RegisterExecutor("GUIThreadExecutor", &executor);
  static HostEvents events;
  PMConferenceHost::GetConferenceHost()->AddObserver(&events);
  static testsupport::LogLines logged(kWatched, &Say);
  const char* path = getenv(kControlEnv);
  const int fd = path ? open(path, O_RDWR | O_CLOEXEC) : -1;
  if (fd < 0 || !getenv(kDirEnv)) {
    Say("failed to start");
    return 1;
  }
  static Control control;
  control.SetMainThread(main);
  return e2etest::RunReceiver([fd](RERirezaLinuxTranslator* front) {
    PMLiveDomain* domain = front->GetDomain(PM_LIVEDOMAIN_LAN, e2etest::kDomainStatus);
    PMLanPeerReception* reception =
        domain ? dynamic_cast<PMLanPeerReception*>(domain->GetPeerReception()) : nullptr;
    control.SetAdvertiserThread(reception ? reception->advertiser() : nullptr);
    std::thread([fd] { control.Serve(fd); }).detach();
  });
}

}  // namespace mainroad
