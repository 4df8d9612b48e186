// What the producer's tests share: the feature's boards registered on the test's thread, the
// producer's settings changed for one test, the log lines written meanwhile, and a recorder of
// the producer's reports.
#ifndef TESTS_SUPPORT_VIDEOSTREAM_PRODUCERTESTSUPPORT_H_
#define TESTS_SUPPORT_VIDEOSTREAM_PRODUCERTESTSUPPORT_H_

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

  explicit FeatureBoards(uint32_t width = 1280, uint32_t height = 720);
  ~FeatureBoards();
  PMPropertySheet* sheet() { return player.PropertySheet; }
};

// Sets producer settings for the life of the object; the defaults come back afterwards.
class ProducerSettings {
 public:
  ~ProducerSettings();
  void Set(const std::string& key, const std::string& value);

 private:
  static void Post(const std::string& key, const std::string& value);
  std::map<std::string, std::string> saved_;
};

// Every log line written while it lives, from any thread.
class LogLines : private std::streambuf {
 public:
  LogLines();
  ~LogLines() override;
  // How many lines contain |text|.
  int Count(const std::string& text);
  bool Has(const std::string& text) { return Count(text) > 0; }
  // Waits, at most |ms|, until a line contains |text|.
  bool WaitFor(const std::string& text, int ms);

 private:
  int overflow(int c) override;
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
  void OnDisplayReconfig(PMDictionary* args);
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
  void OnStatus(void*, int state);
  void OnSetting(tAudioClientSetting* s);
  void Attach(VideoStreamProducerEx* producer);
  int Ended();
};

}  // namespace producertest

#endif  // TESTS_SUPPORT_VIDEOSTREAM_PRODUCERTESTSUPPORT_H_
