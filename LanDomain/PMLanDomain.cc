/*
 * Holds the LAN domain's shared state: credentials, the lazily made tracers and reception, the
 * current peer, and the hubs and transporters it hands out. Keep files a hub and its transporter
 * in two maps under crit_. ReturnStreamHub and the destructor take entries out under the lock and
 * stop and delete them outside it through Discard, the transporter before its hub. Tracers and the
 * reception come from virtual factories on first request and are kept in unique_ptrs; the
 * reception's exit signal deletes it and its manager.
 */
#include "LanDomain/PMLanDomain.h"

#include "LanDomain/LanPeerConnect.h"
#include "LanDomain/PMLanChannelCreator.h"
#include "LanDomain/PMLanDomainConfiguration.h"
#include "LanDomain/PMLanMSGTransporter.h"
#include "LanDomain/PMLanPeerReception.h"
#include "LanDomain/PMLanPeerTracer.h"
#include "LanDomain/PMLanPeerTracerDirectProbe.h"
#include "LanDomain/PMLanStreamHub.h"
#include "LanDomain/PMLanUnicastGroup.h"
#include "RERireza/PMPeerReception.h"
#include "RERireza/PMPeerTracer.h"
#include "base/logging.h"
#include "base/xmlelement.h"
#include "common/PMLanStream.h"
#include "common/PMSocketManager.h"

using talk_base::CritScope;

namespace {

// The process-wide configuration that every setting is read from.
PMLanDomainConfiguration& Config() {
  return PMLanDomainConfiguration::g_LanDomainConfig;
}

}  // namespace

// Until Init reads the settings, the transporter is on and takes all four command and data types.
PMLanDomain::PMLanDomain()
    : transporter_enabled_(true),
      transporter_taken_(PMSTREAM_TYPE_COMMAND_IN | PMSTREAM_TYPE_COMMAND_OUT |
                         PMSTREAM_TYPE_DATA_IN | PMSTREAM_TYPE_DATA_OUT),
      keep_waiting_(false),
      host_hub_(NULL),
      org_video_port_(0),
      org_audio_port_(0) {}

PMLanDomain::~PMLanDomain() {
  host_table_.Clear();
  std::map<PMStreamHub*, PMLanMSGTransporter*> transporters;
  std::map<PMStreamHub*, PMLanStreamHub*> hubs;
  {
    CritScope cs(&crit_);
    // Swapped out under the lock and torn down after it, since the lock is never held while a
    // transporter or hub is stopped or deleted.
    transporters.swap(transporters_);
    hubs.swap(hubs_);
  }
  // Every transporter before any hub: a transporter uses its hub until it is stopped.
  for (auto& entry : transporters)
    Discard(NULL, entry.second);
  for (auto& entry : hubs)
    delete entry.second;
  // The reception goes before the manager it uses.
  reception_.reset();
  reception_manager_.reset();
  query_tracer_.reset();
  sweep_tracer_.reset();
}

bool PMLanDomain::Init() {
  // The ports are read at each use; reading them here shows a value of the wrong kind at once.
  ConfigPort(PM_LANDOMAIN_CONFIG_RECEIPTION_PORT);
  ConfigPort(PM_LANDOMAIN_CONFIG_VIDEO_PORT);
  ConfigPort(PM_LANDOMAIN_CONFIG_AUDIO_PORT);
  transporter_enabled_ =
      static_cast<bool>(Config().GetConfig(PM_LANDOMAIN_CONFIG_ENABLE_PACKET_TRANSPORTER));
  transporter_taken_ = static_cast<unsigned int>(
      Config().GetConfig(PM_LANDOMAIN_CONFIG_CHANNELS_TAKEN_BY_TRANSPORTER));
  return true;
}

bool PMLanDomain::Login(std::string user_name, std::string password) {
  {
    CritScope cs(&crit_);
    user_name_ = user_name;
    password_ = password;
  }
  // Both states are emitted back to back; nothing is checked.
  SignalDomainStatusChanged(this, PMLIVEDOMAIN_STATE_LOGGING_IN);
  SignalDomainStatusChanged(this, PMLIVEDOMAIN_STATE_LOGGED_IN);
  return true;
}

bool PMLanDomain::Logout() {
  CritScope cs(&crit_);
  user_name_.clear();
  password_.clear();
  return true;
}

void PMLanDomain::GetLoginInfo(std::string& user_name, std::string& password) {
  CritScope cs(&crit_);
  user_name = user_name_;
  password = password_;
}

PMPeerTracer* PMLanDomain::GetPeerTracer(int mode) {
  switch (mode) {
    case PMLIVEDOMAIN_TRACER_QUERY:
      return Tracer(&query_tracer_, false);
    case PMLIVEDOMAIN_TRACER_SWEEP:
      return Tracer(&sweep_tracer_, true);
    default:
      return NULL;
  }
}

PMPeerTracer* PMLanDomain::Tracer(std::unique_ptr<PMPeerTracer>* slot, bool sweep) {
  if (*slot)
    return slot->get();
  slot->reset(sweep ? NewSweepTracer(kPMLanSweepTracerIntervalMs)
                    : NewQueryTracer(kPMLanQueryTracerIntervalMs));
  // A tracer whose Init fails is dropped, so the next call builds a new one.
  if (*slot && !(*slot)->Init())
    slot->reset();
  return slot->get();
}

PMPeerTracer* PMLanDomain::NewQueryTracer(int interval_ms) {
  return new PMLanPeerTracer(this, interval_ms);
}

PMPeerTracer* PMLanDomain::NewSweepTracer(int interval_ms) {
  return new PMLanPeerTracerDirectProbe(this, interval_ms);
}

PMPeerReception* PMLanDomain::GetPeerReception() {
  if (reception_)
    return reception_.get();
  // When the reception cannot be made, the unique_ptr frees this manager on return.
  std::unique_ptr<PMSocketManager> manager(new PMSocketManager);
  PMPeerReception* reception =
      NewPeerReception(manager.get(), ConfigPort(PM_LANDOMAIN_CONFIG_RECEIPTION_PORT));
  if (!reception)
    return NULL;
  reception_manager_ = std::move(manager);
  reception_.reset(reception);
  // Lets the reception's exit delete it through OnComponentExit.
  reception->SignalComponentExit.connect(this, &PMLanDomain::OnComponentExit);
  return reception;
}

PMPeerReception* PMLanDomain::NewPeerReception(PMSocketManager* manager, int port) {
  PMLanPeerReception* reception = new PMLanPeerReception(this, manager);
  if (!reception->Init(port)) {
    delete reception;
    return NULL;
  }
  return reception;
}

void PMLanDomain::OnComponentExit(void* component) {
  // Ignores other components and a reception that was already replaced or deleted.
  if (!component || component != static_cast<void*>(reception_.get()))
    return;
  reception_.reset();
  reception_manager_.reset();
}

std::string PMLanDomain::GetDomainName() {
  return PM_LIVEDOMAIN_LAN;
}

PMStream* PMLanDomain::GetPeerAuthChannel(BelongingsRecord& peer, int timeout_ms) {
  {
    CritScope cs(&crit_);
    current_peer_ = peer;
  }
  // A time-out of 2500 ms gives 2 s and 500000 µs; 0 or less keeps 10 s.
  int seconds = kPMLanAuthConnectDefaultSeconds;
  int microseconds = 0;
  if (timeout_ms > 0) {
    seconds = timeout_ms / 1000;
    microseconds = (timeout_ms % 1000) * 1000;
  }
  PMLanStream* stream = ConnectLanPeer(
      talk_base::SocketAddress(peer.IP, static_cast<int>(peer.Port)), seconds, microseconds);
  if (!stream)
    LOG_F(LS_INFO) << "Connect fail";
  return stream;
}

void PMLanDomain::ReturnStreamHub(PMStreamHub* hub) {
  if (!hub)
    return;
  PMLanStreamHub* lan = NULL;
  PMLanMSGTransporter* transporter = NULL;
  {
    CritScope cs(&crit_);
    // Both tables are keyed by the caller's pointer; a hub filed without a transporter is found
    // only in hubs_.
    auto t = transporters_.find(hub);
    if (t != transporters_.end()) {
      transporter = t->second;
      transporters_.erase(t);
    }
    auto h = hubs_.find(hub);
    if (h != hubs_.end()) {
      lan = h->second;
      hubs_.erase(h);
    }
  }
  // Outside the lock; a hub the domain does not hold leaves both null, and nothing is deleted.
  Discard(lan, transporter);
}

void PMLanDomain::Keep(PMLanStreamHub* hub, PMLanMSGTransporter* transporter) {
  // Connected before the hub is filed, outside the lock.
  if (transporter) {
    transporter->SignalOverAliveResponeDelayThreshold.connect(
        hub, &PMLanStreamHub::OnOverAliveResponeDelayThreshold);
  }
  CritScope cs(&crit_);
  // The hub keys itself, converted to its PMStreamHub base pointer.
  hubs_[hub] = hub;
  if (transporter)
    transporters_[hub] = transporter;
}

void PMLanDomain::Discard(PMLanStreamHub* hub, PMLanMSGTransporter* transporter) {
  if (transporter) {
    // Stopped first because a transporter uses its hub until then; disconnected so no report
    // reaches the hub deleted next.
    transporter->Stop();
    transporter->SignalOverAliveResponeDelayThreshold.disconnect_all();
    delete transporter;
  }
  delete hub;
}

buzz::XmlElement* PMLanDomain::GetChannelInfo() {
  // The ports are read now, so a changed setting shows in the next element.
  buzz::XmlElement* info = new buzz::XmlElement(buzz::QName("ChannelInfo"));
  info->SetAttr(buzz::QName("VideoPort"),
                std::to_string(ConfigPort(PM_LANDOMAIN_CONFIG_VIDEO_PORT)));
  info->SetAttr(buzz::QName("AudioPort"),
                std::to_string(ConfigPort(PM_LANDOMAIN_CONFIG_AUDIO_PORT)));
  return info;
}

int PMLanDomain::GetChannelAcceptorToken() {
  return PMLanChannelCreator::GenerateAcceptorToken();
}

PMLiveDomainGroup* PMLanDomain::NewGroup(std::string kind) {
  if (kind == PM_LANDOMAIN_GROUP_UNICAST)
    return new PMLanUnicastGroup(this);
  return NULL;
}

void PMLanDomain::Clean() {
  // The same order as the destructor, but hubs and transporters stay.
  reception_.reset();
  reception_manager_.reset();
  query_tracer_.reset();
  sweep_tracer_.reset();
}

int PMLanDomain::ConfigPort(const char* key) {
  // Read at each call, so a change reaches the next use.
  return Config().GetInt(key);
}

void PMLanDomain::CurrentPeer(std::string* ip, uint32_t* port) {
  // Under the lock because GetPeerAuthChannel writes the current peer from the connecting thread.
  CritScope cs(&crit_);
  *ip = current_peer_.IP;
  *port = current_peer_.Port;
}
