#include "linux/RV1126/common/IWNLHandler.h"

#include <netlink/attr.h>
#include <netlink/errno.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/socket.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>

#include "base/logging.h"
#include "linux/RV1126/common/PairingState.h"

std::atomic<nl_sock*> sk{nullptr};

namespace {

const char kNl80211[] = "nl80211";
// While the pairing data are erased no events are read; the flag is looked at this often.
const int kClearedPollMs = 1000;

// The six groups in the order they are resolved, with the message of a group not found (the
// handler's name and the result follow).
struct GroupStep {
  const char* group;
  const char* not_found;
};
const GroupStep kGroups[] = {
    {"config", " ?%s: CONFIG group not found : %d\n"},
    {"mlme", " ?%s: MLME group not found : %d\n"},
    {"scan", " ?%s: SCAN group not found : %d\n"},
    {"regulatory", " ?%s: REGULATORY group not found : %d\n"},
    {"nan", nullptr},
    {"vendor", " ?%s: VENDOR group not found : %d\n"},
};
const int kGroupCount = sizeof(kGroups) / sizeof(kGroups[0]);

// LED blink states (see LEDDriver.h).
const uint8_t kBlinkWifiDown = 6;
const uint8_t kBlinkWifiRefused = 7;

}  // namespace

IWNLHandler::IWNLHandler(ScreenStreamerCalls* streamer)
    : IWNLHandler(streamer, std::unique_ptr<GenlEventSource>(new LibnlEventSource())) {}

IWNLHandler::IWNLHandler(ScreenStreamerCalls* streamer, std::unique_ptr<GenlEventSource> source)
    : m_pStreamer(streamer), stop_(false), wake_(true, false), source_(std::move(source)) {
  (void)m_pStreamer;
}

IWNLHandler::~IWNLHandler() {
  Stop();
}

void IWNLHandler::Stop() {
  stop_ = true;
  wake_.Set();
  source_->Wake();
  talk_base::Thread::Stop();
}

void IWNLHandler::Run() {
  const char* const name = "Run";
  if (source_->Allocate() < 0) {
    printf(" ?%s: Unable to allocate Netlink socket\n", name);
    return;
  }
  sk = source_->socket();
  // Every set-up failure ends this thread only; the rest of the program goes on without Wi-Fi
  // events (a PC or an older kernel may lack nl80211 or one of its groups).
  struct Teardown {
    GenlEventSource* source;
    ~Teardown() {
      sk = nullptr;
      source->Free();
    }
  } teardown{source_.get()};

  int rc = source_->Connect();
  if (rc < 0) {
    printf(" ?%s: genl_connect ret = %d\n", name, rc);
    return;
  }
  int ids[kGroupCount];
  for (int i = 0; i < kGroupCount; ++i) {
    ids[i] = source_->ResolveGroup(kNl80211, kGroups[i].group);
    if (ids[i] < 0) {
      if (kGroups[i].not_found)
        printf(kGroups[i].not_found, name, ids[i]);
      else
        printf("main(): ERROR : NAN group not found : %d\n", ids[i]);
      return;
    }
  }
  printf(
      "\n\t %s: Subcribed group ids:: CONFIG: %d, MLME: %d, SCAN: %d, RGLRY: %d, NAN: %d, "
      "VENDOR: %d\n",
      name, ids[0], ids[1], ids[2], ids[3], ids[4], ids[5]);
  rc = source_->AddMemberships(std::vector<int>(ids, ids + kGroupCount));
  if (rc < 0) {
    printf(" ?%s: Unable to join multicast group ret = %d\n", name, rc);
    return;
  }
  source_->DisableSequenceCheck();
  rc = source_->SetValidCallback(nlCallback, nullptr);
  if (rc < 0) {
    printf(" ?%s: Unable to register callback ret = %d\n", name, rc);
    return;
  }

  while (!stop_) {
    if (bPairedDataIsCleared) {
      wake_.Wait(kClearedPollMs);
      continue;
    }
    rc = source_->Receive();
    if (rc >= 0 || rc == -NLE_AGAIN)
      continue;
    if (rc == -NLE_NOMEM) {
      // The socket overran during a burst: those events are gone, the next ones come.
      LOG(LS_WARNING) << "IWNLHandler::Run: nl80211 events lost: " << nl_geterror(rc);
      continue;
    }
    LOG(LS_ERROR) << "IWNLHandler::Run: receive failed, no more Wi-Fi events: " << nl_geterror(rc)
                  << " (" << rc << ")";
    return;
  }
}

int nlCallback(nl_msg* msg, void* arg) {
  (void)arg;
  const char* const name = "nlCallback";
  nlmsghdr* header = nlmsg_hdr(msg);
  // A message too short for the generic-netlink header carries no command.
  if (!genlmsg_valid_hdr(header, 0))
    return NL_SKIP;
  genlmsghdr* generic = static_cast<genlmsghdr*>(nlmsg_data(header));
  const int cmd = generic->cmd;
  printf("%s: Event Commmand: %d\n", name, cmd);
  nlattr* tb[kNl80211AttrMax + 1] = {};
  nla_parse(tb, kNl80211AttrMax, genlmsg_attrdata(generic, 0), genlmsg_attrlen(generic, 0),
            nullptr);

  switch (cmd) {
    case kNl80211CmdNewInterface:
      printf("%s: cmd: NL80211_CMD_NEW_INTERFACE \n", name);
      ucLED_Blink_State = kBlinkWifiDown;
      break;
    case kNl80211CmdNewStation:
      printf("%s: cmd: NL80211_CMD_NEW_STATION \n", name);
      break;
    case kNl80211CmdDelStation:
      printf("%s: cmd: NL80211_CMD_DEL_STATION\n", name);
      break;
    case kNl80211CmdTriggerScan:
      printf("%s: cmd: NL80211_CMD_TRIGGER_SCAN \n", name);
      break;
    case kNl80211CmdNewScanResults:
      printf("%s: cmd: NL80211_CMD_NEW_SCAN_RESULTS \n", name);
      break;
    case kNl80211CmdScanAborted:
      printf(" %s: cmd NL80211_CMD_SCAN_ABORTED\n", name);
      break;
    case kNl80211CmdAuthenticate:
      printf("%s: cmd: NL80211_CMD_AUTHENTICATE\n", name);
      break;
    case kNl80211CmdAssociate:
      printf("%s: cmd: NL80211_CMD_ASSOCIATE\n", name);
      break;
    case kNl80211CmdDeauthenticate:
      printf("%s: cmd: NL80211_CMD_DEAUTHENTICATE\n", name);
      break;
    case kNl80211CmdDisassociate:
      printf("%s: cmd: NL80211_CMD_DISASSOCIATE\n", name);
      break;
    case kNl80211CmdConnect:
      printf("%s: cmd: NL80211_CMD_CONNECT \n", name);
      break;
    case kNl80211CmdRoam:
      printf("%s: cmd: NL80211_CMD_ROAM\n", name);
      break;
    case kNl80211CmdDisconnect: {
      nlattr* reason_attribute = tb[kNl80211AttrReasonCode];
      // Without a policy libnl does not check the attribute's size: a short one is no reason.
      if (reason_attribute && nla_len(reason_attribute) >= static_cast<int>(sizeof(uint16_t))) {
        const int reason = nla_get_u16(reason_attribute);
        printf(" %s: cmd NL80211_CMD_DISCONNECT, reason = %d\r\n", name, reason);
        // 2 previous authentication no longer valid, 14 message integrity code failure, 15 4-way
        // handshake time-out: the credentials; 3 the station is leaving.
        if (reason == 2 || reason == 14 || reason == 15)
          ucLED_Blink_State = kBlinkWifiRefused;
        else if (reason == 3)
          ucLED_Blink_State = kBlinkWifiDown;
      } else {
        printf(" %s: cmd NL80211_CMD_DISCONNECT, no reason!\r\n", name);
        ucLED_Blink_State = kBlinkWifiDown;
      }
      break;
    }
    default:
      printf("%s: Default multicast event: %d\n", name, cmd);
      return NL_SKIP;
  }
  return NL_OK;
}

void nl_fatal_exit(int status) {
  if (nl_sock* socket = sk.exchange(nullptr))
    nl_socket_free(socket);
  exit(status);
}

void mac_addr_n2a(char* buf, const unsigned char* addr) {
  snprintf(buf, 18, "%02x:%02x:%02x:%02x:%02x:%02x", addr[0], addr[1], addr[2], addr[3], addr[4],
           addr[5]);
}
