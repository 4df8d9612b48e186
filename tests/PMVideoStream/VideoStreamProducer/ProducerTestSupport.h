// What the producer's tests share: the feature's boards registered on the test's thread, the
// producer's settings changed for one test, the log lines written meanwhile, and a recorder of
// the producer's reports.
#ifndef TESTS_PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_PRODUCERTESTSUPPORT_H_
#define TESTS_PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_PRODUCERTESTSUPPORT_H_

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerEx.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerExConfiguration.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/event.h"
#include "base/logging.h"
#include "base/sigslot.h"
#include "common/FacilityManager.h"
#include "common/PMPropertySheet.h"

namespace producertest {

// The feature's board, with its player board and property sheet, registered as
// "PMFeature_BulletinBoard" of the constructing thread until destruction.
struct FeatureBoards {
  RERirezaBulletinBoard player;
  PMFeatureBulletinBoard feature;

  explicit FeatureBoards(uint32_t width = 1280, uint32_t height = 720) {
    player.PropertySheet = new PMPropertySheet();
    feature.PlayerBoard = &player;
    feature.VideoWidth = width;
    feature.VideoHeight = height;
    FacilityManager::GetFacilityManager()->RegisterThreadFacility("PMFeature_BulletinBoard",
                                                                  &feature);
  }
  ~FeatureBoards() {
    FacilityManager::GetFacilityManager()->UnregisterThreadFacility("PMFeature_BulletinBoard");
  }
  PMPropertySheet* sheet() { return player.PropertySheet; }
};

// Sets producer settings for the life of the object; the defaults come back afterwards.
class ProducerSettings {
 public:
  ~ProducerSettings() {
    for (const auto& kv : saved_)
      Post(kv.first, kv.second);
  }
  void Set(const std::string& key, const std::string& value) {
    if (!saved_.count(key))
      saved_[key] = VideoStreamProducerExConfiguration::g_VSPConfig.GetName(key.c_str());
    Post(key, value);
  }

 private:
  static void Post(const std::string& key, const std::string& value) {
    PMDictionary payload;
    payload["VALUE"] = PMObj(value.c_str());
    VideoStreamProducerExConfiguration::g_VSPConfig.OnNotified(key, &payload);
  }
  std::map<std::string, std::string> saved_;
};

// Every log line written while it lives, from any thread.
class LogLines : private std::streambuf {
 public:
  LogLines() : stream_(this) {
    talk_base::LogMessage::AddLogToStream(&stream_, talk_base::LS_VERBOSE);
  }
  ~LogLines() override { talk_base::LogMessage::RemoveLogToStream(&stream_); }
  // How many lines contain |text|.
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const std::string& line : lines_)
      n += line.find(text) != std::string::npos;
    return n;
  }
  bool Has(const std::string& text) { return Count(text) > 0; }
  // Waits, at most |ms|, until a line contains |text|.
  bool WaitFor(const std::string& text, int ms) {
    std::unique_lock<std::mutex> lock(mu_);
    size_t seen = 0;
    return added_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (; seen < lines_.size(); ++seen) {
        if (lines_[seen].find(text) != std::string::npos)
          return true;
      }
      return false;
    });
  }

 private:
  int overflow(int c) override {
    if (c == EOF)
      return 0;
    std::lock_guard<std::mutex> lock(mu_);
    if (c == '\n') {
      lines_.push_back(line_);
      line_.clear();
      added_.notify_all();
    } else {
      line_.push_back(static_cast<char>(c));
    }
    return c;
  }
  std::ostream stream_;
  std::condition_variable added_;
  std::mutex mu_;
  std::string line_;
  std::vector<std::string> lines_;
};

// Acts as the desktop feature does on the producer's display reconfiguration (connected to its
// SignalDisplayReconfig, called on its worker): takes the peer's size into the sheet.
struct FeatureStandIn : public sigslot::has_slots<> {
  PMPropertySheet* sheet = nullptr;
  talk_base::Event called{true, false};
  void OnDisplayReconfig(PMDictionary* args) {
    const unsigned int width = static_cast<unsigned int>((*args)["Width"]);
    const unsigned int height = static_cast<unsigned int>((*args)["Height"]);
    sheet->SetProperty("PM_VS_CONFIG_VideoWidth", PMObj(width));
    sheet->SetProperty("PM_VS_CONFIG_VideoHeight", PMObj(height));
    called.Set();
  }
};

// The producer's reports and its client setting. Reports come on the producer's worker.
struct ProducerRecorder : public sigslot::has_slots<> {
  std::mutex mu;
  int ended = 0;
  talk_base::Event endedEvent{true, false};
  std::vector<tAudioClientSetting> settings;
  // Set once a setting is recorded: the gate writes it to the channel before this slot runs, so
  // a reader of the channel can see it before it is recorded here.
  talk_base::Event settingEvent{true, false};
  void OnStatus(void*, int state) {
    std::lock_guard<std::mutex> lock(mu);
    if (state == PMCOMPONENT_STATE_ENDED) {
      ++ended;
      endedEvent.Set();
    }
  }
  void OnSetting(tAudioClientSetting* s) {
    std::lock_guard<std::mutex> lock(mu);
    settings.push_back(*s);
    settingEvent.Set();
  }
  void Attach(VideoStreamProducerEx* producer) {
    producer->SignalComponentStatus.connect(this, &ProducerRecorder::OnStatus);
    producer->SignalAudioClientSetting.connect(this, &ProducerRecorder::OnSetting);
  }
  int Ended() {
    std::lock_guard<std::mutex> lock(mu);
    return ended;
  }
};

}  // namespace producertest

#endif  // TESTS_PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_PRODUCERTESTSUPPORT_H_
