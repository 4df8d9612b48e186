/*
 * Gives tests reach into the player's private broker and media feature, and supplies a feature and
 * a controller that write each call into one shared CallLog and answer as the test's Script says.
 * ConnectFactory registers itself under both names, so each facility the player asks for is built
 * here, and it keeps a pointer and a count for the last of each. The controller's deletion sets an
 * event that WaitControllerDeleted waits on. AnswerPacket builds the peer's authentication answer
 * as a 6-byte header followed by the XML body.
 */
#include "tests/support/rerireza/ConnectTestSupport.h"

// The old media feature is deleted before the new one is stored, so from here the player owns
// |feature|; null leaves the player with none.
void RERirezaTestAccess::SetMediaFeature(RERireza* player, RERirezaFeature* feature, uint32_t id) {
  delete player->media_feature_;
  player->media_feature_ = feature;
  player->media_feature_id_ = id;
}

// True only when all four of the auth and channel set-up signals have no slot left connected.
bool RERirezaTestAccess::BrokerSignalsEmpty(RERireza* player) {
  PMBroker* b = player->broker_;
  return b->SignalAuthStart.is_empty() && b->SignalAuthDone.is_empty() &&
         b->SignalChannelSetupStart.is_empty() && b->SignalChannelSetupDone.is_empty();
}

namespace connecttest {

// The result comes from script_.feature_init, so a test makes Init fail by clearing that flag
// before Connect.
bool ConnectFeature::Init(talk_base::Thread*, bool host) {
  Record(std::string("feature.Init:") + (host ? "host" : "client"));
  return script_.feature_init;
}

bool ConnectFeature::SetServiceProvider(std::string name, void* provider) {
  Record("feature.SetServiceProvider:" + name + (provider ? ":set" : ":null"));
  return true;
}

void ConnectFeature::SetStreamHub(PMStreamHub* hub) {
  Record(std::string("feature.SetStreamHub:") + (hub ? "hub" : "null"));
  RecordingFeature::SetStreamHub(hub);
}

void ConnectFeature::OnChannelSetupStart(unsigned int* types) {
  Record("feature.OnChannelSetupStart");
  (void)types;
}

void ConnectFeature::OnChannelSetupDone(unsigned int) {
  Record("feature.OnChannelSetupDone");
}

// The end state is raised after the base Stop has run, so listeners on SignalStatusChanged see the
// feature end within the Stop call.
bool ConnectFeature::Stop() {
  RecordingFeature::Stop();
  SignalStatusChanged(this, PMCOMPONENT_STATE_ENDED);
  return true;
}

// Raises the same end state without going through Stop.
void ConnectFeature::End() {
  SignalStatusChanged(this, PMCOMPONENT_STATE_ENDED);
}

ConnectController::ConnectController(CallLog* log, const Script& script, talk_base::Event* deleted)
    : log_(log), script_(script), deleted_(deleted), delegate_(log) {
  // The delegate writes to the same log; it allows the feature unless refuse_feature is set.
  delegate_.allow = !script.refuse_feature;
  SetGUIDelegate(&delegate_);
}

ConnectController::~ConnectController() {
  log_->Add("controller.deleted");
  // Setting the event wakes a WaitControllerDeleted caller.
  if (deleted_)
    deleted_->Set();
}

bool ConnectController::SetupFeature(BelongingsRecord*, RERirezaFeature*) {
  log_->Add("controller.SetupFeature");
  return script_.setup_feature;
}

PMStreamHub* ConnectController::SetupStreamHub(PMStreamHub* hub) {
  log_->Add(std::string("controller.SetupStreamHub:") + (hub ? "hub" : "null"));
  TestController::SetupStreamHub(hub);
  // With null_session_hub the player gets no hub; otherwise it gets the hub it passed, or
  // own_hub_, whose GetStream always gives null.
  if (script_.null_session_hub)
    return nullptr;
  // Reached without authentication there is no set-up hub: the session runs on its own.
  return hub ? hub : &own_hub_;
}

bool ConnectController::SetServiceProvider(std::string name, void* provider) {
  log_->Add("controller.SetServiceProvider:" + name + (provider ? ":set" : ":null"));
  return true;
}

bool ConnectController::Start() {
  log_->Add("controller.Start");
  // When controller_start is false, Start fails without calling the base Start.
  if (!script_.controller_start)
    return false;
  return TestController::Start();
}

bool ConnectController::Stop() {
  log_->Add("controller.Stop");
  return TestController::Stop();
}

// The event is manual-reset and starts unset; CreateFacility resets it for each new controller.
ConnectFactory::ConnectFactory(CallLog* log) : log_(log), controller_deleted_(true, false) {
  // Both names map to this factory, so either request reaches CreateFacility.
  FacilityManager::GetFacilityManager()->RegisterFactory(kFeatureName, this);
  FacilityManager::GetFacilityManager()->RegisterFactory(kControllerName, this);
}

ConnectFactory::~ConnectFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(kFeatureName);
  FacilityManager::GetFacilityManager()->UnregisterFactory(kControllerName);
}

// Any name other than kFeatureName makes a controller, and each call replaces the stored pointer
// of its kind.
void* ConnectFactory::CreateFacility(const std::string& name) {
  if (name == kFeatureName) {
    ++features_made;
    feature = new ConnectFeature(log_, script);
    return static_cast<RERirezaFeature*>(feature);
  }
  ++controllers_made;
  controller_deleted_.Reset();
  controller = new ConnectController(log_, script, &controller_deleted_);
  return static_cast<PMPlaybackController*>(controller);
}

bool ConnectFactory::WaitControllerDeleted(int ms) {
  return controller_deleted_.Wait(ms);
}

authtest::Bytes AnswerPacket(int accept, int port, int token) {
  const std::string doc =
      "<PMMsg version=\"1.0\"><AuthResponse><Payload Accept=\"" + std::to_string(accept) +
      "\" DeviceID=\"6\" VideoWidth=\"1920\" VideoHeight=\"1080\" AdminExist=\"0\""
      " BackChannelFlags=\"1\"><FeatureOptions Options=\"5\"/><AcceptorToken Token=\"" +
      std::to_string(token) + "\"/><ChannelInfo VideoPort=\"" + std::to_string(port) +
      "\" AudioPort=\"7001\"/></Payload></AuthResponse></PMMsg>";
  // The length is cut to 16 bits and written big-endian in bytes 4 and 5: a 300-byte body gives
  // 0x01, 0x2C.
  const uint16_t len = static_cast<uint16_t>(doc.size());
  const uint8_t header[] = {
      0,
      0,  // type 0: authentication answer
      0,
      0,  // version bytes: 0 in answers
      static_cast<uint8_t>(len >> 8),
      static_cast<uint8_t>(len),  // body length
  };
  // Sized once and filled by index: GCC 12 at -O2 misreads a range insert into the 6-byte
  // vector as a write past it (-Warray-bounds).
  authtest::Bytes packet(sizeof(header) + doc.size());
  for (size_t i = 0; i < sizeof(header); ++i)
    packet[i] = header[i];
  for (size_t i = 0; i < doc.size(); ++i)
    packet[sizeof(header) + i] = static_cast<uint8_t>(doc[i]);  // the XML body, no terminator
  return packet;
}

}  // namespace connecttest
