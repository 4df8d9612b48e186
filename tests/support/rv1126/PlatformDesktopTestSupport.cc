/*
 * Supplies the doubles and scopes that the platform desktop tests share. FactorySwap and
 * ConfigScope each replace a registry entry or a setting for one scope and restore it in the
 * destructor. HIDPeer joins a LAN stream, registered in a hub as the HID stream, to a raw socket
 * the test reads and writes. HIDOperationExecutor stores the standing operations it is given under
 * their ids and runs one by name on request. The render, reader and audio doubles all append
 * "<name>.<call>" lines to one shared CallLog, so a test can check both the calls made and the
 * order of deletion.
 */
#include "tests/support/rv1126/PlatformDesktopTestSupport.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace desktoptest {

void ExpectDeviceFactories() {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  EXPECT_EQ(&LinuxDesktopFactory::g_LinuxDesktopFactory,
            registry->GetFacilityFactory("Desktop_Linux"));
  EXPECT_EQ(&LinuxDisplayControllerFactory::g_LinuxDCFactory,
            registry->GetFacilityFactory("Display_Controller_Linux"));
  EXPECT_EQ(&g_RV1126HDMIVFRFactory, registry->GetFacilityFactory("VideoFrame_Reader_RV1126HDMI"));
  EXPECT_FALSE(LinuxDesktopConfiguration::g_LinuxDesktopConfiguration.GetConfigurations().empty());
}

SessionBoard::SessionBoard() {
  // The sheet is allocated here and attached to the player board, which the board in turn points
  // at.
  player.PropertySheet = new PMPropertySheet();
  board.PlayerBoard = &player;
  board.VideoWidth = 1280;
  board.VideoHeight = 720;
}

HIDPeer::HIDPeer() {
  int local = -1;
  // TcpPair yields two connected loopback sockets: the local one is wrapped in a LAN stream
  // through the socket manager, and the peer one stays a raw descriptor. No-delay makes small
  // writes go out at once.
  sockettest::TcpPair(&peer_, &local);
  sockettest::SetNoDelay(peer_);
  stream_.reset(new PMLanStream(manager_.WrapSocket(local)));
  hub_.Set(PMSTREAM_TYPE_HID, stream_.get());
}

HIDPeer::~HIDPeer() {
  stream_.reset();
  if (peer_ >= 0)
    close(peer_);
}

bool HIDPeer::Write(const std::string& bytes) {
  return sockettest::WriteAll(peer_, bytes.data(), bytes.size());
}

std::string HIDPeer::Read(size_t n, int timeout_ms) {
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
    // recv returning 0 means the other side closed, which ends the read early.
    const ssize_t got = recv(peer_, buffer, want, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    out.append(buffer, static_cast<size_t>(got));
  }
  return out;
}

FactorySwap::FactorySwap(int category, const std::string& name, FacilityFactory* factory)
    : category_(category), name_(name), mine_(factory) {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  // The name's current factory is saved before anything changes, so the destructor can restore it.
  // For example, FactorySwap(-1, "Desktop_Linux", nullptr) leaves the name unserved until the
  // scope ends.
  saved_ = registry->GetFacilityFactory(name_);
  if (saved_)
    Unregister();
  if (mine_)
    Register(mine_);
}

FactorySwap::~FactorySwap() {
  if (mine_)
    Unregister();
  if (saved_)
    Register(saved_);
}

void FactorySwap::Register(FacilityFactory* f) {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  // A negative category registers by name only, and Unregister below mirrors that choice.
  if (category_ >= 0)
    registry->RegisterFactory(category_, name_, f);
  else
    registry->RegisterFactory(name_, f);
}

void FactorySwap::Unregister() {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  if (category_ >= 0)
    registry->UnregisterFactory(category_, name_);
  else
    registry->UnregisterFactory(name_);
}

LambdaFactory::LambdaFactory(const std::string& name, std::function<void*()> make)
    : name_(name), make_(std::move(make)) {}

void* LambdaFactory::CreateFacility(const std::string& name) {
  // A call with any other name returns null and is not counted; make_ may itself return null.
  if (name != name_)
    return nullptr;
  ++calls;
  return make_();
}

ConfigScope::ConfigScope(const std::string& key, const PMObj& value)
    : key_(key), saved_(LinuxDesktopConfiguration::g_LinuxDesktopConfiguration.GetConfig(key)) {
  Post(value);
}

ConfigScope::~ConfigScope() {
  Post(saved_);
}

void ConfigScope::Post(const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key_, &payload);
}

HIDOperationExecutor::HIDOperationExecutor() {
  Manager()->RegisterExecutor("GUIHIDExecutor", this);
}

HIDOperationExecutor::~HIDOperationExecutor() {
  Manager()->UnregisterExecutor("GUIHIDExecutor", this);
}

void HIDOperationExecutor::ExecOperation(PMOperation* operation, bool) {
  // Runs the operation at once and deletes it, taking ownership.
  operation->ExecOperation();
  delete operation;
}

bool HIDOperationExecutor::SetOperation(PMOperation* operation, unsigned int id) {
  std::lock_guard<std::mutex> lock(mu_);
  events_.push_back("set " + std::to_string(id) + " " + operation->GetOperationName());
  // A multimap, so several operations can stand under one id; RemoveOperation erases all of them.
  standing_.emplace(id, std::unique_ptr<PMOperation>(operation));
  return true;
}

bool HIDOperationExecutor::RemoveOperation(unsigned int id) {
  std::lock_guard<std::mutex> lock(mu_);
  events_.push_back("remove " + std::to_string(id));
  standing_.erase(id);
  return true;
}

bool HIDOperationExecutor::Run(const std::string& name,
                               PMDictionary arguments,
                               PMDictionary* result) {
  PMOperation* operation = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // If several operations share the name, the last one in id order wins. The lock is released
    // before running it, so the operation can call SetOperation or RemoveOperation without locking
    // mu_ twice.
    for (auto& entry : standing_) {
      if (entry.second->GetOperationName() == name)
        operation = entry.second.get();
    }
  }
  if (!operation)
    return false;
  PMDictionary* out = nullptr;
  operation->ExecOperation(&arguments, &out);
  // The operation's output dictionary is owned and freed here; a copy goes to result only when
  // both exist.
  std::unique_ptr<PMDictionary> owned(out);
  if (result && out)
    *result = *out;
  return true;
}

std::vector<std::string> HIDOperationExecutor::Events() {
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}

std::vector<unsigned int> HIDOperationExecutor::StandingIds() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<unsigned int> ids;
  // Ids come out ascending, with one entry per standing operation, so duplicates repeat.
  for (auto& entry : standing_)
    ids.push_back(entry.first);
  return ids;
}

void CallLog::Add(const std::string& line) {
  std::lock_guard<std::mutex> lock(mu_);
  lines_.push_back(line);
}

std::vector<std::string> CallLog::Lines() {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

void CallLog::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  lines_.clear();
}

AudioRenderDouble::AudioRenderDouble(CallLog* log, const std::string& name)
    : log_(log), name_(name) {}

AudioRenderDouble::~AudioRenderDouble() {
  log_->Add(name_ + ".deleted");
}

void AudioRenderDouble::Stop() {
  log_->Add(name_ + ".Stop");
}

FrameRenderDouble::FrameRenderDouble(CallLog* log, bool initResult, bool withAudio)
    : log_(log), init_result_(initResult) {
  if (withAudio)
    audio_.reset(new AudioRenderDouble(log, "frameAudio"));
}

FrameRenderDouble::~FrameRenderDouble() {
  // The audio render is destroyed first, so "frameAudio.deleted" is logged before
  // "render.deleted".
  audio_.reset();
  log_->Add("render.deleted");
}

bool FrameRenderDouble::Init(float x, float y, float w, float h) {
  log_->Add("render.Init(" + Num(x) + "," + Num(y) + "," + Num(w) + "," + Num(h) + ")");
  return init_result_;
}

void FrameRenderDouble::Stop() {
  log_->Add("render.Stop");
}

void FrameRenderDouble::SetDisplayView(void* view) {
  log_->Add("render.SetDisplayView(" + View(view) + ")");
}

void FrameRenderDouble::AttachDisplayView(void* view) {
  log_->Add("render.AttachDisplayView(" + View(view) + ")");
}

void* FrameRenderDouble::TheView() {
  // The static's address serves as a unique non-null view pointer.
  static int view;
  return &view;
}

std::string FrameRenderDouble::Num(float f) {
  // The value is truncated toward zero, so Init(0.5, 10.9, 1280, 720) logs
  // "render.Init(0,10,1280,720)".
  return std::to_string(static_cast<int>(f));
}

std::string FrameRenderDouble::View(void* v) {
  // Any pointer other than null or TheView() is logged as "?".
  return v == nullptr ? "null" : v == TheView() ? "view" : "?";
}

AudioReaderDouble::AudioReaderDouble(CallLog* log) : log_(log) {}

AudioReaderDouble::~AudioReaderDouble() {
  log_->Add("audioReader.deleted");
}

FrameReaderDouble::FrameReaderDouble(CallLog* log, bool initResult)
    : log_(log), init_result_(initResult) {}

FrameReaderDouble::~FrameReaderDouble() {
  log_->Add("reader.deleted");
}

bool FrameReaderDouble::Init() {
  log_->Add("reader.Init");
  return init_result_;
}

void FrameReaderDouble::Stop() {
  log_->Add("reader.Stop");
}

}  // namespace desktoptest
