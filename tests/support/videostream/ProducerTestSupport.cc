/*
 * Implements the producer tests' helpers: boards registered as a thread facility for the object's
 * life, settings pushed through the configuration's notification path and restored on destruction,
 * a streambuf that splits library log output into lines, and slots that record the producer's
 * reports. LogLines and ProducerRecorder guard their state with a mutex, because the producer's
 * worker writes while the test thread reads. Waits are bounded, by a condition variable or by an
 * event.
 */
#include "tests/support/videostream/ProducerTestSupport.h"

namespace producertest {

FeatureBoards::FeatureBoards(uint32_t width, uint32_t height) {
  player.PropertySheet = new PMPropertySheet();
  feature.PlayerBoard = &player;
  feature.VideoWidth = width;
  feature.VideoHeight = height;
  // Registration is per thread, so only code running on the constructing thread finds these boards
  // under this name.
  FacilityManager::GetFacilityManager()->RegisterThreadFacility("PMFeature_BulletinBoard",
                                                                &feature);
}

FeatureBoards::~FeatureBoards() {
  FacilityManager::GetFacilityManager()->UnregisterThreadFacility("PMFeature_BulletinBoard");
}

ProducerSettings::~ProducerSettings() {
  // Each saved value goes back through the same notification path Set uses, in the map's key
  // order.
  for (const auto& kv : saved_)
    Post(kv.first, kv.second);
}

void ProducerSettings::Set(const std::string& key, const std::string& value) {
  // Only the first Set of a key saves the old value, so the destructor restores what was there
  // before this object's first change. For example, Set(k,"1") then Set(k,"2") restores the
  // original value, not "1".
  if (!saved_.count(key))
    saved_[key] = VideoStreamProducerExConfiguration::g_VSPConfig.GetName(key.c_str());
  Post(key, value);
}

void ProducerSettings::Post(const std::string& key, const std::string& value) {
  // The value travels as the notification payload under "VALUE", so the change goes through the
  // configuration's own OnNotified path.
  PMDictionary payload;
  payload["VALUE"] = PMObj(value.c_str());
  VideoStreamProducerExConfiguration::g_VSPConfig.OnNotified(key, &payload);
}

LogLines::LogLines() : stream_(this) {
  // At verbose severity the stream receives messages of every level, each character arriving
  // through overflow.
  talk_base::LogMessage::AddLogToStream(&stream_, talk_base::LS_VERBOSE);
}

LogLines::~LogLines() {
  talk_base::LogMessage::RemoveLogToStream(&stream_);
}

int LogLines::Count(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  for (const std::string& line : lines_)
    n += line.find(text) != std::string::npos;
  return n;
}

bool LogLines::WaitFor(const std::string& text, int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  size_t seen = 0;
  // |seen| survives between predicate calls, so each wakeup scans only the lines added since the
  // last check. It returns false if no line matched before the timeout.
  return added_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    for (; seen < lines_.size(); ++seen) {
      if (lines_[seen].find(text) != std::string::npos)
        return true;
    }
    return false;
  });
}

int LogLines::overflow(int c) {
  // EOF is ignored, and characters gather in line_ until a newline. A trailing line without a
  // newline is never searched by Count or WaitFor.
  if (c == EOF)
    return 0;
  std::lock_guard<std::mutex> lock(mu_);
  if (c == '\n') {
    lines_.push_back(line_);
    line_.clear();
    // Waiters are woken only when a whole line is complete.
    added_.notify_all();
  } else {
    line_.push_back(static_cast<char>(c));
  }
  return c;
}

void FeatureStandIn::OnDisplayReconfig(PMDictionary* args) {
  // The peer's size comes from the dictionary's Width and Height entries.
  const unsigned int width = static_cast<unsigned int>((*args)["Width"]);
  const unsigned int height = static_cast<unsigned int>((*args)["Height"]);
  sheet->SetProperty("PM_VS_CONFIG_VideoWidth", PMObj(width));
  sheet->SetProperty("PM_VS_CONFIG_VideoHeight", PMObj(height));
  // Signalled after both properties are written, so a test waiting on |called| finds the sheet
  // already updated.
  called.Set();
}

void ProducerRecorder::OnStatus(void*, int state) {
  std::lock_guard<std::mutex> lock(mu);
  // Only the ended state is counted; other states are dropped.
  if (state == PMCOMPONENT_STATE_ENDED) {
    ++ended;
    endedEvent.Set();
  }
}

void ProducerRecorder::OnSetting(tAudioClientSetting* s) {
  std::lock_guard<std::mutex> lock(mu);
  // Keeps a copy of the setting rather than the pointer.
  settings.push_back(*s);
  settingEvent.Set();
}

void ProducerRecorder::Attach(VideoStreamProducerEx* producer) {
  producer->SignalComponentStatus.connect(this, &ProducerRecorder::OnStatus);
  producer->SignalAudioClientSetting.connect(this, &ProducerRecorder::OnSetting);
}

int ProducerRecorder::Ended() {
  std::lock_guard<std::mutex> lock(mu);
  return ended;
}

}  // namespace producertest
