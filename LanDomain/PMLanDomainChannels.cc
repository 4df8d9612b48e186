// The channel sets of PMLanDomain: the client and host set-ups, through the channel creator and
// in the older form.
#include <netinet/in.h>

#include <functional>
#include <memory>

#include "LanDomain/PMChannelCreateMsg.h"
#include "LanDomain/PMLanDomain.h"
#include "LanDomain/PMLanDomainConfiguration.h"
#include "LanDomain/PMLanMSGTransporter.h"
#include "LanDomain/PMLanStreamHub.h"
#include "LanDomain/PMLanTransporterStream.h"
#include "base/logging.h"
#include "common/PMLanStream.h"
#include "common/PMSocket.h"
#include "common/PMSocketManager.h"
#include "common/PMSystemTick.h"

namespace {

const char kSetupChannels[] =
    "PMStreamHub* PMLanDomain::SetupChannels(uint32_t, PMStreamTypeFlag, PMStreamTypeFlag*, int, "
    "int*)";
const char kSetupChannelsOrg[] =
    "PMStreamHub* PMLanDomain::SetupChannels(PMStreamTypeFlag, PMStreamTypeFlag*)";

// The peer takes the first channel only after its own set-up is under way.
const unsigned int kFirstPauseMs = 100;
const unsigned int kGroupPauseMs = 1;

// The types a transporter may carry, in the order in which their streams are made.
const PMStreamTypeFlag kCarried[] = {PMSTREAM_TYPE_COMMAND_IN, PMSTREAM_TYPE_COMMAND_OUT,
                                     PMSTREAM_TYPE_DATA_IN, PMSTREAM_TYPE_DATA_OUT};

// Opens the channel of one type; true when it is there.
typedef std::function<bool(PMStreamTypeFlag type)> ChannelRequest;

// The channels of |wanted| in the order of a client set-up: HID; the video channels; command
// in and out; data in and out; audio, with a short pause before each of the last three groups.
// A failed HID, command or data channel ends the requests at once; a failed video channel ends
// the video channels, and the rest still follow. |obtained| gains each type opened, and 1 when
// every video channel opened. True when every request succeeded.
bool RequestChannelSet(PMStreamTypeFlag wanted,
                       const ChannelRequest& request,
                       PMStreamTypeFlag* obtained) {
  auto one = [&](PMStreamTypeFlag type) {
    if (!request(type))
      return false;
    *obtained |= type;
    return true;
  };
  if ((wanted & PMSTREAM_TYPE_HID) && !one(PMSTREAM_TYPE_HID))
    return false;
  bool ok = true;
  if (wanted & PMSTREAM_TYPE_VIDEO) {
    const int count = PMVideoChannelCount(wanted);
    int opened = 0;
    while (opened < count && one(PMVideoChannelType(opened)))
      ++opened;
    if (opened < count)
      ok = false;
    else if (count > 0)
      *obtained |= PMSTREAM_TYPE_VIDEO;
  }
  for (const auto& group : {std::make_pair(PMSTREAM_TYPE_COMMAND_IN, PMSTREAM_TYPE_COMMAND_OUT),
                            std::make_pair(PMSTREAM_TYPE_DATA_IN, PMSTREAM_TYPE_DATA_OUT)}) {
    PMDelay(kGroupPauseMs);
    for (PMStreamTypeFlag type : {group.first, group.second}) {
      if ((wanted & type) && !one(type))
        return false;
    }
  }
  PMDelay(kGroupPauseMs);
  if ((wanted & PMSTREAM_TYPE_AUDIO) && !one(PMSTREAM_TYPE_AUDIO))
    ok = false;
  return ok;
}

}  // namespace

PMStreamHub* PMLanDomain::SetupChannels(uint32_t port,
                                        PMStreamTypeFlag wanted,
                                        PMStreamTypeFlag& obtained,
                                        int token,
                                        int* error) {
  if (error)
    *error = 0;
  obtained = 0;
  std::string peer_ip;
  uint32_t peer_port = 0;
  CurrentPeer(&peer_ip, &peer_port);
  PMLanStreamHub* hub = new PMLanStreamHub(static_cast<PMLiveDomain*>(this));
  hub->SetChannelCreatorInfo(talk_base::SocketAddress(peer_ip, static_cast<int>(port)), token);
  std::unique_ptr<PMLanMSGTransporter> transporter;
  if (transporter_enabled_)
    transporter.reset(new PMLanMSGTransporter);
  PMDelay(kFirstPauseMs);

  // Every channel is asked of the peer under the type the peer gives it.
  auto open = [hub](PMStreamTypeFlag type) -> PMStream* {
    LOG(LS_INFO) << "Request stream - type : " << type;
    int request_error = 0;
    PMStream* stream =
        hub->RequestConnectedStream(LanHostChannelTable::ChannelMode(type), type,
                                    PMPeerStreamType(type), PMCHANNEL_REASON_SETUP, &request_error);
    if (!stream)
      LOG(LS_ERROR) << kSetupChannels << ": "
                    << "RequestConnectedStream with error: " << -1;
    return stream;
  };

  PMStreamTypeFlag got = 0;
  bool ok = true;
  if (transporter) {
    PMLanStream* channel = dynamic_cast<PMLanStream*>(open(PMSTREAM_TYPE_TRANSPORTER));
    if (channel) {
      transporter->Init(NULL, channel, hub, false);
      // Their later requests are answered by these streams, which the hub keeps.
      for (PMStreamTypeFlag type : kCarried) {
        if (transporter_taken_ & type)
          transporter->GetTransportStream(type);
      }
    } else {
      if (error)
        *error = 3;
      ok = false;
    }
  }
  ok = ok && RequestChannelSet(
                 wanted, [&open](PMStreamTypeFlag type) { return open(type) != NULL; }, &got);
  if (ok && transporter && !transporter->Start())
    ok = false;

  if (!ok) {
    Discard(hub, transporter.release());
    if (error && *error == 0)
      *error = -1;
    return NULL;
  }
  obtained = got;
  Keep(hub, transporter.release());
  return hub;
}

PMStreamHub* PMLanDomain::SetupChannels(PMStreamTypeFlag wanted, PMStreamTypeFlag& obtained) {
  obtained = 0;
  std::string peer_ip;
  uint32_t peer_port = 0;
  CurrentPeer(&peer_ip, &peer_port);
  const talk_base::SocketAddress channels(peer_ip, static_cast<int>(peer_port + 1));
  const talk_base::SocketAddress audio(peer_ip, static_cast<int>(peer_port + 2));
  PMLanStreamHub* hub = new PMLanStreamHub(static_cast<PMLiveDomain*>(this));
  PMDelay(kFirstPauseMs);

  std::vector<PMStream*> opened;
  PMStreamTypeFlag got = 0;
  const bool ok = RequestChannelSet(
      wanted,
      [&](PMStreamTypeFlag type) {
        LOG(LS_INFO) << "Request stream - type : " << type;
        int request_error = 0;
        PMStream* stream = hub->RequestConnectedStream(
            type, type == PMSTREAM_TYPE_AUDIO ? audio : channels, &request_error);
        if (!stream) {
          LOG(LS_ERROR) << kSetupChannelsOrg << ": "
                        << "RequestConnectedStream with error: " << -1;
          return false;
        }
        opened.push_back(stream);
        return true;
      },
      &got);
  if (!ok) {
    for (PMStream* stream : opened)
      hub->ReturnConnectedStream(stream);
    delete hub;
    return NULL;
  }
  obtained = got;
  Keep(hub, NULL);
  return hub;
}

PMStreamHub* PMLanDomain::OpenHostChannels(PMStreamTypeFlag wanted,
                                           PMStreamTypeFlag& obtained,
                                           int token) {
  return OpenHostChannelsAnswering(wanted, obtained, token, nullptr);
}

PMStreamHub* PMLanDomain::OpenHostChannelsAnswering(PMStreamTypeFlag wanted,
                                                    PMStreamTypeFlag& /*obtained*/,
                                                    int token,
                                                    const std::function<bool()>& answer) {
  LOG(LS_INFO) << "OpenHostChannels";
  PMLanStreamHub* hub = new PMLanStreamHub(static_cast<PMLiveDomain*>(this));
  host_table_.Connect(hub);
  host_table_.PrepareChannelVector(wanted, transporter_enabled_, transporter_taken_);
  // The wait is measured from the registration: from then on the peer's channels may come.
  const uint32_t start = PMGetTicks();
  hub->SetChannelCreatorInfo(talk_base::SocketAddress(), token);
  std::unique_ptr<PMLanMSGTransporter> transporter;
  if (transporter_enabled_) {
    transporter.reset(new PMLanMSGTransporter);
    transporter->Init(NULL, NULL, hub, true);
    for (PMStreamTypeFlag type : kCarried) {
      if (transporter_taken_ & type)
        transporter->GetTransportStream(type);
    }
  }
  // The peer learns the token only now that channels presenting it are taken.
  const bool answered = !answer || answer();
  if (answered && hub->BeginWaitStreamConnected() &&
      !host_table_.WaitReady(start, kPMLanHostSetupWaitMs))
    LOG(LS_ERROR) << "Wait for channel ready failed - time out!!!";
  hub->EndWaitStreamConnected();
  host_table_.Disconnect(hub);

  bool ok = answered && host_table_.IsReady();
  if (ok && transporter) {
    PMLanStream* channel = dynamic_cast<PMLanStream*>(hub->GetStream(PMSTREAM_TYPE_TRANSPORTER));
    ok = channel && transporter->SetTransportChannel(channel) && transporter->Start();
  }
  if (!ok) {
    Discard(hub, transporter.release());
    LOG(LS_ERROR) << "Error - Channel setup not completed!!!";
    return NULL;
  }
  Keep(hub, transporter.release());
  return hub;
}

PMStreamHub* PMLanDomain::OpenHostChannels(PMStreamTypeFlag wanted,
                                           PMStreamTypeFlag& /*obtained*/) {
  LOG(LS_INFO) << "OpenHostChannels";
  PMLanStreamHub* hub = new PMLanStreamHub(static_cast<PMLiveDomain*>(this));
  host_hub_ = hub;
  org_video_port_ = ConfigPort(PM_LANDOMAIN_CONFIG_VIDEO_PORT);
  org_audio_port_ = ConfigPort(PM_LANDOMAIN_CONFIG_AUDIO_PORT);
  const talk_base::SocketAddress video(INADDR_ANY, org_video_port_);
  const talk_base::SocketAddress audio(INADDR_ANY, org_audio_port_);
  const bool with_audio = (wanted & PMSTREAM_TYPE_AUDIO) != 0;

  PrepareChannelVector_org(wanted);
  // Nothing to wait for when nothing is expected.
  keep_waiting_ = !(v_types_.done && a_types_.done);
  hub->SignalStreamAccepted.connect(this, &PMLanDomain::OnStreamAccepted);
  if (hub->HostStreamServer(video) && (!with_audio || hub->HostStreamServer(audio))) {
    // Each accepted connection wakes the wait and opens a new window.
    while (keep_waiting_ &&
           hub->GetBlockingSocketManager()->Wait2(kPMLanHostSetupWaitMs, true) > 0) {
    }
  }
  hub->CloseStreamServer(video);
  if (with_audio)
    hub->CloseStreamServer(audio);
  hub->SignalStreamAccepted.disconnect(this);

  if (!(v_types_.done && a_types_.done)) {
    delete hub;
    host_hub_ = NULL;
    LOG(LS_ERROR) << "Error - Channel setup not completed!!!";
    return NULL;
  }
  // Held like every other hub, so that it is freed when it comes back.
  Keep(hub, NULL);
  return hub;
}

void PMLanDomain::PrepareChannelVector_org(PMStreamTypeFlag wanted) {
  v_types_ = OrgTypeList();
  a_types_ = OrgTypeList();
  if (wanted & PMSTREAM_TYPE_HID)
    v_types_.types.push_back(PMSTREAM_TYPE_HID);
  if (wanted & PMSTREAM_TYPE_VIDEO) {
    for (int i = 0; i < PMVideoChannelCount(wanted); ++i)
      v_types_.types.push_back(PMVideoChannelType(i));
  }
  for (PMStreamTypeFlag type : {PMSTREAM_TYPE_COMMAND_OUT, PMSTREAM_TYPE_COMMAND_IN,
                                PMSTREAM_TYPE_DATA_OUT, PMSTREAM_TYPE_DATA_IN}) {
    if (wanted & type)
      v_types_.types.push_back(type);
  }
  if (wanted & PMSTREAM_TYPE_AUDIO)
    a_types_.types.push_back(PMSTREAM_TYPE_AUDIO);
  v_types_.done = v_types_.types.empty();
  a_types_.done = a_types_.types.empty();
}

void PMLanDomain::OnStreamAccepted(PMStream* stream, PMStreamTypeFlag* type) {
  PMLanStream* lan = dynamic_cast<PMLanStream*>(stream);
  last_accepted_local_ =
      lan && lan->GetSocket() ? lan->GetSocket()->GetLocalAddress() : talk_base::SocketAddress();
  const int port = last_accepted_local_.port();
  if (port == org_video_port_)
    v_types_.done = AcceptVTypeChannel_org(stream, type);
  else if (port == org_audio_port_)
    a_types_.done = AcceptATypeChannel_org(stream, type);
  keep_waiting_ = !(v_types_.done && a_types_.done);
  if (host_hub_)
    host_hub_->GetBlockingSocketManager()->WakeUp();
}

bool PMLanDomain::AcceptVTypeChannel_org(PMStream* stream, PMStreamTypeFlag* type) {
  return AcceptOrgType(&v_types_, type, stream);
}

bool PMLanDomain::AcceptATypeChannel_org(PMStream* stream, PMStreamTypeFlag* type) {
  return AcceptOrgType(&a_types_, type, stream);
}

bool PMLanDomain::AcceptOrgType(OrgTypeList* list, PMStreamTypeFlag* type, PMStream* stream) {
  if (list->accepted >= list->types.size()) {
    // Every expected connection on this port came already: this one has no type to take.
    LOG(LS_WARNING) << "Host - unexpected connection refused";
    stream->Close();
    return true;
  }
  *type = list->types[list->accepted];
  LOG(LS_INFO) << "Accept stream - type : " << *type;
  ++list->accepted;
  return list->accepted == list->types.size();
}
