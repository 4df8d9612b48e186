/*
 * Runs the device's mirroring controller: it discovers receivers, keeps those whose peer name
 * contains the paired receiver name, logs in to them, and shows the state through the LED blink
 * state and colour. Calls from other threads, such as discovery reports, the handlers and the
 * button thread, are posted to the main thread, where OnMessage runs the exec methods on the
 * record map and the discovery and login flags. A check-list message on the system tick ages
 * records out and lets failed logins be retried. The session model's signals report connection and
 * feature changes back. BeginShutdown makes OnMessage drop every message, and EndDiscovery and the
 * destructor take discovery, the session model and the records down in order.
 */
#include "linux/RV1126/app/ScreenStreamerInstance.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "RERireza/PMPacketHeader.h"
#include "RERireza/PMSystem.h"
#include "base/ifaddrscalls.h"
#include "base/logging.h"
#include "base/thread.h"
#include "base/threadregistry.h"
#include "common/MessageArg.h"
#include "common/NotificationManager.h"
#include "common/PMRootPath.h"
#include "common/PMSystemTick.h"
#include "linux/RV1126/common/AppUtils.h"
#include "linux/RV1126/common/LEDDriver.h"
#include "linux/RV1126/common/PairingFiles.h"
#include "linux/RV1126/common/PairingState.h"
#include "linux/RV1126/common/ReceiverLogin.h"
#include "linux/RV1126/common/WifiPairing.h"
#include "linux/RV1126/desktop/RV1126BridgeAttributes.h"
#include "linux/TessaviewModel/AppSetting.h"
#include "linux/TessaviewModel/TVXScreenMirror.h"
#include "linux/TessaviewModel/TVXServer.h"

// Set when a matching receiver is kept or a connection comes up, cleared when it drops; while
// false, a non-matching record sets blink state 1.
std::atomic<bool> bRxFound(false);

const char kFwVersionPath[] = "/etc/fwver";
const char kHostOSTypePath[] = "/sys/kernel/config/usb_gadget/rockchip/functions/hid.usb0/OSType";

namespace {

// Carries a heap copy of a record; the handler deletes both the copy and the argument.
typedef MessageArg1<BelongingsRecord*> RecordArg;
// Used with Send: the sender owns it, and arg2 is an event that is set, when not null, once the
// message is handled.
typedef MessageArg2<BelongingsRecord*, talk_base::Event*> RecordEventArg;

PMSystem* System() {
  return PMSystem::GetDefaultPMSystem();
}

// Empty when there is no system or translator.
std::string PlayerHostName() {
  PMSystem* system = System();
  return system && system->Translator ? system->Translator->GetHostName() : std::string();
}

// Posts |value| under the key "VALUE" as the notification |name|.
void PostValue(const char* name, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(name, &payload);
}

}  // namespace

// Builds the session model in LaunchApp before the list check is scheduled or any thread is
// started, because those threads call back into this object.
ScreenStreamerInstance::ScreenStreamerInstance(talk_base::Thread* mainThread,
                                               const ScreenStreamerSettings& settings)
    : m_bMirrorStarting(false),
      m_bMirrorStopping(false),
      m_pAppSetting(AppSetting::GetDefaultSetting()),
      m_pServer(nullptr),
      m_pMainThread(mainThread),
      m_bDiscovering(false),
      m_bLoggedIn(false),
      m_pMirrorFeature(nullptr),
      m_CurrentFeatureState(5),
      m_bSignalValid(false),
      m_bLastSignalValid(false),
      m_bConferenceMode(false),
      m_SavedBlinkState(0),
      // No colour until the first connection sets one: a code above 5 lights nothing.
      m_SavedLEDColor(kLEDDark),
      m_bHostIsWindows(true),
      m_LocalIP("0.0.0.0"),
      m_BTNThread(),
      m_bBTNThreadStarted(false),
      m_BTNStop(true, false),
      shutting_down_(false),
      check_list_due_(0),
      check_list_count_(0),
      settings_(settings) {
  // Every wire this program speaks carries protocol 5.1; set before anything is sent.
  PMProtocol_Version_Major = 5;
  PMProtocol_Version_Minor = 1;
  {
    // Copies the shared receiver name under the lock that guards it.
    std::lock_guard<std::mutex> lock(PairingTextLock());
    m_RxName = sRX_Name;
  }
  LaunchApp();
  LOG(LS_INFO) << "m_RxName:" << m_RxName;

  // The first list check is due one interval after construction; OnCheckListMessage keeps this
  // schedule from then on.
  check_list_due_ = PMGetTicks() + kCheckListIntervalMs;
  m_pMainThread->PostDelayed(kCheckListIntervalMs, this, MSG_CHECK_LIST);

  // A failed LED thread is only printed; construction goes on without it.
  if (settings_.start_led_thread && !Thread_LED_Blinking()) {
    printf("Create Thread_LED_Blinking failed\r\n");
    fflush(stdout);
  }
  m_bMirrorStarting = false;
  m_bMirrorStopping = false;
  if (settings_.start_button_thread) {
    // Paired with ThreadEnded below on failure, or in StopThreads after the join.
    talk_base::ThreadStarted();
    if (pthread_create(&m_BTNThread, nullptr, &ScreenStreamerInstance::Event_Thread_Check_BTN,
                       this) == 0) {
      m_bBTNThreadStarted = true;
    } else {
      talk_base::ThreadEnded();
      printf("Create Thread_Check_BTN failed\r\n");
      fflush(stdout);
    }
  }
  m_LocalIP = "0.0.0.0";

  // A source the bridge does not describe counts as no signal.
  int width = 0;
  int height = 0;
  float fps = 0;
  RV1126_Get_Src_Resolution_FPS(width, height, fps);
  printf("%s width = %d, height = %d, fps = %f\r\n", "ScreenStreamerInstance", width, height,
         static_cast<double>(fps));
  fflush(stdout);
  // For example, 1920x1080 at 60 fps counts as a signal, but 720x480 at 20 fps does not, because
  // the rate must exceed 20.
  m_bSignalValid = width >= 720 && height >= 480 && fps > 20;
  m_bLastSignalValid = m_bSignalValid;
  m_bConferenceMode = false;
}

ScreenStreamerInstance::~ScreenStreamerInstance() {
  // The LED and button threads call into this object, so they go first.
  StopThreads();
  if (PMSystem* system = System())
    system->RemoveBelongingsObserver(this);
  // From here on the session's changes are not followed (its end would start discovery again).
  disconnect_all();
  // Drops pending messages before the session model goes. The second Clear below drops those
  // posted while it was being deleted.
  m_pMainThread->Clear(this);
  // A session still up, whatever its feature is doing (a start the receiver has not finished),
  // ends with the session model, which waits until the session's thread is gone. The main
  // thread's messages run meanwhile: one that reaches the controller finds no session model.
  TVXServer* server = m_pServer;
  m_pServer = nullptr;
  delete server;
  m_pMainThread->Clear(this);
  // Discovery and the records end after the session model is gone, so no session change can start
  // discovery again; the feature is deleted last.
  execStopDiscovery();
  ClearRecords();
  delete m_pMirrorFeature;
  m_pMirrorFeature = nullptr;
}

bool ScreenStreamerInstance::LaunchApp() {
  m_pServer = new TVXServer("/dev/null", m_pMainThread);

  std::string version = "0.000";
  // Reads the first word of at most 7 characters. Without the file the version stays "0.000", so
  // "1.234" in the file gives "HDMI Tx <tail> Ver:1.234".
  if (FILE* file = fopen(PMRootPath(kFwVersionPath).c_str(), "re")) {
    char word[8] = {0};
    if (fscanf(file, "%7s", word) == 1)
      version = word;
    fclose(file);
  } else {
    LOG(LS_ERROR) << "Error to open file /etc/fwver";
  }

  char mac[32] = {0};
  getMacAddressNoColon("wlan0", mac);
  // The last two address bytes; fewer characters (none) when the address could not be read.
  const std::string tail(mac + 8, strnlen(mac + 8, 4));
  const std::string hostName = std::string("HDMI") + " Tx " + tail + " Ver:" + version;
  PMSystem* system = System();
  if (system && system->Translator)
    system->Translator->SetHostName(hostName);
  LOG(LS_INFO) << "Hostname:" << hostName << "---------------------------";

  if (system) {
    system->AddBelongingsObserver(this);
    // A login held back for the LAN domain is retried from OnLiveDomainUp.
    system->SignalLiveDomainUp.connect(this, &ScreenStreamerInstance::OnLiveDomainUp);
  }

  PostValue("PM_VSP_VSVideoEncoder_Name", PMObj(""));
  PostValue("PM_VSP_VSAudioEncoder_Name", PMObj(""));
  PostValue("PM_DESKTOP_CONFIG_AudioSourceCode", PMObj(15));
  PostValue("PM_Feature_Requirement", PMObj(0x1000));
  PostValue("PM_VSP_VSVideoReader_Name", PMObj("VS_Video_Reader_VideoPacket"));
  PostValue("PM_VSP_VSAudioReader_Name", PMObj("VS_Audio_Reader_Passive"));
  PostValue("PM_VS_EnableVideoStreamResize", PMObj(true));
  // The host counts as Windows unless the gadget's type file starts with "MAC"; only a Mac host
  // switches to kDesktopSupportOptionsMac.
  m_bHostIsWindows = is_host_windows();
  unsigned int options = kDesktopSupportOptions;
  printf("%s: OS type is %s \r\n", "LaunchApp", m_bHostIsWindows ? "Windows" : "MAC");
  fflush(stdout);
  if (!m_bHostIsWindows) {
    options = kDesktopSupportOptionsMac;
    LOG(LS_INFO) << "DTOptions = 0x" << std::hex << options << std::dec;
  }
  PostValue("PM_Desktop_SupportOptions", PMObj(options));
  PostValue("PM_DesktopPreviewService_Name", PMObj(""));

  m_pMirrorFeature = new TVXScreenMirror();

  m_pServer->SignalConnectStatusChanged.connect(
      this, &ScreenStreamerInstance::ConnectStatusChangedCallback);
  m_pServer->SignalFeatureStatusChanged.connect(
      this, &ScreenStreamerInstance::FeatureStatusChangedCallback);
  m_pServer->SignalFullScreenStatusChanged.connect(
      this, &ScreenStreamerInstance::FullScreenStatusChangedCallback);
  m_pServer->SignalControlModeChanged.connect(this,
                                              &ScreenStreamerInstance::ControlModeChangedCallback);
  m_pServer->SignalFeatureIncoming.connect(this, &ScreenStreamerInstance::FeatureIncomingCallback);
  m_pServer->SignalJoinersChanged.connect(this, &ScreenStreamerInstance::JoinersChangedCallback);
  return true;
}

// May be called more than once: the LED pointer is reset and m_bBTNThreadStarted cleared, so the
// destructor's call after the shutdown step does nothing.
void ScreenStreamerInstance::StopThreads() {
  if (m_LEDThread) {
    m_LEDThread->Stop();
    m_LEDThread.reset();
  }
  if (m_bBTNThreadStarted) {
    // The stop event is set before the pairing cancel, so the thread, released from a pairing
    // wait, sees it and ends.
    m_BTNStop.Set();
    // A pairing mode waits for its peer without limit.
    wifi_pairing_cancel(true);
    pthread_join(m_BTNThread, nullptr);
    talk_base::ThreadEnded();
    m_bBTNThreadStarted = false;
    // The cancel is lifted once the button thread is gone.
    wifi_pairing_cancel(false);
  }
}

void ScreenStreamerInstance::BeginShutdown() {
  // From here OnMessage drops every message, and Login with a record refuses.
  shutting_down_ = true;
}

void ScreenStreamerInstance::EndDiscovery() {
  // The observer goes first, so no new record arrives while discovery ends.
  if (PMSystem* system = System())
    system->RemoveBelongingsObserver(this);
  // The session's end must not start discovery again.
  disconnect_all();
  execStopDiscovery();
  ClearRecords();
}

void ScreenStreamerInstance::StartDiscovery() {
  // The flag is read on the calling thread; a duplicate post is harmless because
  // execStartDiscovery checks it again.
  if (!m_bDiscovering)
    m_pMainThread->Post(this, MSG_START_DISCOVERY);
}

void ScreenStreamerInstance::StopDiscovery() {
  if (m_bDiscovering)
    m_pMainThread->Post(this, MSG_STOP_DISCOVERY);
}

bool ScreenStreamerInstance::Login(std::string ip) {
  if (m_bLoggedIn)
    return false;
  // True means posted, not logged in; execLogin needs a map entry for |ip| when the message runs.
  m_pMainThread->Post(this, MSG_LOGIN_ADDRESS, new MessageArg1<std::string>(ip));
  return true;
}

bool ScreenStreamerInstance::Login(BelongingsRecord& record) {
  if (m_bLoggedIn || shutting_down_)
    return false;
  // Send, not Post and wait: it runs in place on the main thread, and a main thread that quits
  // releases the caller instead of leaving it waiting for ever.
  RecordEventArg data(&record, nullptr);
  // data lives on this frame, so OnMessage never deletes it, and arg2 is null here.
  m_pMainThread->Send(this, MSG_LOGIN_RECORD, &data);
  return true;
}

bool ScreenStreamerInstance::StartMirror() {
  if (!m_bLoggedIn)
    return false;
  m_pMainThread->Post(this, MSG_START_MIRROR);
  return true;
}

bool ScreenStreamerInstance::StopMirror() {
  if (!m_bLoggedIn)
    return false;
  m_pMainThread->Post(this, MSG_STOP_MIRROR);
  return true;
}

void ScreenStreamerInstance::SendMsgCheckSignal() {
  m_pMainThread->Post(this, MSG_CHECK_SIGNAL);
}

std::string ScreenStreamerInstance::GetIPAddress() {
  std::string result;
  std::string name;
  const talk_base::IfAddrsCalls& calls = talk_base::GetIfAddrsCalls();
  ifaddrs* list = nullptr;
  if (calls.getifaddrs(&list) == 0) {
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
      if (!entry->ifa_addr)
        continue;
      if (entry->ifa_addr->sa_family != AF_INET)
        continue;
      name = entry->ifa_name ? entry->ifa_name : "";
      char text[INET_ADDRSTRLEN] = {0};
      const sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text));
      result = text;
      if (name == "wlan0")
        break;
      result = "0.0.0.0";
    }
    calls.freeifaddrs(list);
  }
  LOG(LS_INFO) << "GetIPAddress Return IF Name:" << name << " Address:" << result;
  return result;
}

void ScreenStreamerInstance::SetLEDColor(unsigned char color) {
  ::SetLEDColor(color);
}

// False when a thread already runs or it cannot start; m_LEDThread is set only on success. The
// thread blinks according to bWifiPairingRunning.
bool ScreenStreamerInstance::Thread_LED_Blinking() {
  if (m_LEDThread)
    return false;
  std::unique_ptr<LEDBlinkThread> thread(
      new LEDBlinkThread([] { return bWifiPairingRunning.load(); }));
  if (!thread->Start())
    return false;
  m_LEDThread = std::move(thread);
  return true;
}

bool ScreenStreamerInstance::is_host_windows() {
  char type[4] = {0};
  size_t got = 0;
  if (FILE* file = fopen(PMRootPath(kHostOSTypePath).c_str(), "re")) {
    got = fread(type, 1, sizeof(type), file);
    fclose(file);
  }
  // A missing file or fewer than 3 bytes also counts as Windows.
  return !(got >= 3 && memcmp(type, "MAC", 3) == 0);
}

void ScreenStreamerInstance::addDiscoverBelongingRecord(BelongingsRecord* record) {
  // A copy travels with the message, so the caller's record is not used after this call.
  if (record)
    m_pMainThread->Post(this, MSG_DISCOVERED_RECORD, new RecordArg(new BelongingsRecord(*record)));
}

void ScreenStreamerInstance::delDiscoverBelongingRecord(BelongingsRecord* record) {
  if (record)
    m_pMainThread->Post(this, MSG_DISCOVERED_GONE, new RecordArg(new BelongingsRecord(*record)));
}

void ScreenStreamerInstance::OnScanEvent(int event) {
  // The event is only posted; OnMessage deletes it without acting on it.
  m_pMainThread->Post(this, MSG_SCAN_EVENT, new MessageArg1<int>(event));
}

bool ScreenStreamerInstance::CanFeatureStart(std::string featureName) {
  LOG(LS_INFO) << "FeatureName = " << featureName;
  // Only "PM_Feature_Desktop" may start; every other feature is refused.
  return featureName == "PM_Feature_Desktop";
}

void ScreenStreamerInstance::BeforeFeatureStart(std::string featureName, void* /*feature*/) {
  LOG(LS_INFO) << "FeatureName = " << featureName;
}

void ScreenStreamerInstance::OnFeatureStatusChanged(std::string featureName,
                                                    void* /*feature*/,
                                                    int status,
                                                    PMDictionary& /*info*/) {
  LOG(LS_INFO) << "FeatureName = " << featureName << " State = " << status;
}

void ScreenStreamerInstance::OnPBCStatusChanged(void* /*controller*/,
                                                int status,
                                                PMDictionary& /*info*/) {
  LOG(LS_INFO) << "State = " << status;
}

void ScreenStreamerInstance::OnMessage(talk_base::Message* msg) {
  if (shutting_down_) {
    // A sent message's payload belongs to the sender: it is not deleted, but its event is set so a
    // waiting sender is released.
    if (msg->message_id == MSG_LOGIN_RECORD) {
      // Sent: the payload stays the sender's.
      RecordEventArg* data = static_cast<RecordEventArg*>(msg->pdata);
      if (data && data->arg2)
        data->arg2->Set();
      return;
    }
    // Messages that carry a record copy free the copy before the argument itself.
    if (RecordArg* data = msg->message_id == MSG_ADD_RECORD ||
                                  msg->message_id == MSG_DISCOVERED_RECORD ||
                                  msg->message_id == MSG_DISCOVERED_GONE
                              ? static_cast<RecordArg*>(msg->pdata)
                              : nullptr)
      delete data->arg1;
    // Every other payload, null included, is just deleted.
    delete msg->pdata;
    return;
  }
  switch (msg->message_id) {
    case MSG_START_DISCOVERY:
      execStartDiscovery();
      break;
    case MSG_STOP_DISCOVERY:
      execStopDiscovery();
      break;
    case MSG_ADD_RECORD: {
      // Both the argument and its record copy are freed when this case ends.
      std::unique_ptr<RecordArg> data(static_cast<RecordArg*>(msg->pdata));
      std::unique_ptr<BelongingsRecord> record(data ? data->arg1 : nullptr);
      if (record)
        execAddRecord(*record);
      break;
    }
    case MSG_LOGIN_ADDRESS: {
      std::unique_ptr<MessageArg1<std::string>> data(
          static_cast<MessageArg1<std::string>*>(msg->pdata));
      if (data)
        execLogin(data->arg1);
      break;
    }
    case MSG_LOGIN_RECORD: {
      // Sent: the payload stays the sender's.
      RecordEventArg* data = static_cast<RecordEventArg*>(msg->pdata);
      if (data && data->arg1)
        execLogin(data->arg1);
      if (data && data->arg2)
        data->arg2->Set();
      break;
    }
    case MSG_START_MIRROR:
      execStartMirror();
      break;
    case MSG_STOP_MIRROR:
      execStopMirror();
      break;
    case MSG_DISCOVERED_RECORD: {
      std::unique_ptr<RecordArg> data(static_cast<RecordArg*>(msg->pdata));
      std::unique_ptr<BelongingsRecord> record(data ? data->arg1 : nullptr);
      if (record)
        execaddDiscoverBelongingRecord(record.get());
      break;
    }
    case MSG_DISCOVERED_GONE: {
      // A vanished receiver stays in the list until it ages out.
      std::unique_ptr<RecordArg> data(static_cast<RecordArg*>(msg->pdata));
      if (data)
        delete data->arg1;
      break;
    }
    case MSG_SCAN_EVENT:
      delete msg->pdata;
      break;
    case MSG_CHECK_LIST:
      OnCheckListMessage();
      break;
    case MSG_CHECK_SIGNAL:
      execCheckSignal();
      break;
    default:
      delete msg->pdata;
      break;
  }
}

// Each discovery starts from an empty list, so every receiver found is new again and triggers a
// login.
void ScreenStreamerInstance::execStartDiscovery() {
  if (m_bDiscovering)
    return;
  ClearRecords();
  if (PMSystem* system = System()) {
    system->StartScanBelongings();
    system->StartProbeLanDomain();
  }
  m_bDiscovering = true;
}

void ScreenStreamerInstance::execStopDiscovery() {
  if (!m_bDiscovering)
    return;
  if (PMSystem* system = System()) {
    system->StopScanBelongings();
    system->StopProbeLanDomain();
  }
  m_bDiscovering = false;
}

bool ScreenStreamerInstance::IsBelongingRecordExist(const std::string& ip) {
  return m_mapRecords.find(ip) != m_mapRecords.end();
}

void ScreenStreamerInstance::execaddDiscoverBelongingRecord(BelongingsRecord* record) {
  // An unknown address is handled as a new record; a known one only has its age reset.
  if (!IsBelongingRecordExist(record->IP)) {
    execAddRecord(*record);
    return;
  }
  DevRecord* entry = m_mapRecords[record->IP];
  entry->age = 0;
  // A receiver whose login failed keeps answering, so it never ages out and is never new
  // again: the first report after a pause of some list checks tries it once more.
  if (entry->login_failed && entry->checks_since_failure >= kLoginRetryChecks && !m_bLoggedIn) {
    entry->login_failed = false;
    entry->checks_since_failure = 0;
    Login(record->IP);
  }
}

void ScreenStreamerInstance::execAddRecord(BelongingsRecord& record) {
  // Without a paired receiver name, no record is kept and no login is tried.
  if (m_RxName.empty()) {
    LOG(LS_INFO) << "No Rx name.";
    return;
  }
  // Matches by substring. A peer that does not match sets blink state 1 as long as no matching
  // receiver has been seen.
  if (record.PeerName.find(m_RxName) == std::string::npos) {
    if (!bRxFound)
      ucLED_Blink_State = 1;
    return;
  }
  bRxFound = true;
  DevRecord* entry = new DevRecord();
  entry->record = new BelongingsRecord(record);
  // An older entry for the same address is freed before the new one takes its place.
  ClearEntry(record.IP);
  m_mapRecords[record.IP] = entry;
  LOG(LS_INFO) << "execAddRecord URL:" << record.IP << " m_mapRecords.Size:" << m_mapRecords.size();
  {
    std::lock_guard<std::mutex> lock(PairingTextLock());
    // snprintf cuts an address longer than sRX_IP at its size.
    snprintf(sRX_IP, sizeof(sRX_IP), "%s", record.IP.c_str());
  }
  // Stores the address in the pairing IP file and syncs it to disk.
  if (FILE* file = fopen(PMRootPath(kPairIpPath).c_str(), "w+e")) {
    fprintf(file, "%s\n", record.IP.c_str());
    fclose(file);
    sync();
  }
  // Posted, so execLogin runs later and finds the entry stored just above.
  Login(record.IP);
}

void ScreenStreamerInstance::execCheckList() {
  // Logs on the first call and every tenth after it.
  if (check_list_count_++ % 10 == 0)
    LOG(LS_INFO) << "execCheckList size:" << m_mapRecords.size();
  // No record ages while logged in or when the list is empty, so the session's receiver stays
  // listed.
  if (m_bLoggedIn || m_mapRecords.empty())
    return;
  for (auto it = m_mapRecords.begin(); it != m_mapRecords.end();) {
    DevRecord* entry = it->second;
    ++entry->age;
    if (entry->login_failed)
      ++entry->checks_since_failure;
    // Removed once its age passes kMaxRecordAge. Each new report of the receiver resets the age to
    // 0.
    if (entry->age <= kMaxRecordAge) {
      ++it;
      continue;
    }
    const std::string name = entry->record ? entry->record->PeerName : std::string();
    const std::string ip = it->first;
    // erase returns the next position; name and ip were copied before the entry is freed.
    it = m_mapRecords.erase(it);
    LOG(LS_INFO) << "execCheckList Device " << name << " URL:" << ip
                 << "  is removed, device left = " << m_mapRecords.size();
    delete entry->record;
    delete entry;
  }
}

void ScreenStreamerInstance::OnCheckListMessage() {
  // The list is checked once a second on the system tick; the message only looks whether a
  // check is due, so a tick that is moved by hand drives the checks one by one.
  if (PMTickDiff(PMGetTicks(), check_list_due_) >= 0) {
    execCheckList();
    check_list_due_ += kCheckListIntervalMs;
  }
  // Drops any other pending check, so only one is ever queued.
  m_pMainThread->Clear(this, MSG_CHECK_LIST);
  const int32_t left = PMTickDiff(check_list_due_, PMGetTicks());
  // The delay is kept between 0 and one interval. With 1000 ms and the next check due at 6000, a
  // tick of 5300 waits 700 ms. A tick set back far still waits at most 1000 ms, and one moved past
  // the due time gives 0, so the next check runs at once.
  m_pMainThread->PostDelayed(std::max<int32_t>(0, std::min<int32_t>(left, kCheckListIntervalMs)),
                             this, MSG_CHECK_LIST);
}

void ScreenStreamerInstance::execLogin(std::string ip) {
  auto it = m_mapRecords.find(ip);
  if (it == m_mapRecords.end()) {
    LOG(LS_ERROR) << "Connect failed - address not found!!!";
    return;
  }
  // Null once the destructor has started.
  if (!m_pServer)
    return;
  BelongingsRecord* record = it->second->record;
  record->LocalName = PlayerHostName();
  record->Password = ReceiverLoginPassword();
  // The login can run other messages while it waits, so AfterLogin looks the address up again.
  const int result = m_pServer->Login(*record);
  AfterLogin(result, ip);
}

void ScreenStreamerInstance::execLogin(BelongingsRecord* record) {
  if (!m_pServer)
    return;
  record->LocalName = PlayerHostName();
  // A record without a domain takes the live domain. If the system has none yet, the login is held
  // back instead.
  if (!record->Domain) {
    PMSystem* system = System();
    record->Domain = system ? system->GetLiveDomain() : nullptr;
    // At start-up the address handler asks for the stored receiver while the LAN domain is
    // still logging in: tried now, the login would fail without reaching the receiver and
    // nothing would try it again, so it waits for the domain.
    if (!record->Domain && system) {
      LOG(LS_INFO) << "Login to " << record->IP << " waits for the LAN domain";
      // A copy is held; a newer held login replaces the older one.
      held_login_.reset(new BelongingsRecord(*record));
      return;
    }
  }
  // A login that goes ahead drops any held one.
  held_login_.reset();
  const int result = m_pServer->Login(*record);
  // No address is passed, so a failure marks no map entry.
  AfterLogin(result, std::string());
}

void ScreenStreamerInstance::OnLiveDomainUp(PMLiveDomain* /*domain*/) {
  // Taking the held login out means it runs at most once per hold. execLogin may hold it again if
  // the live domain is still missing.
  std::unique_ptr<BelongingsRecord> record(std::move(held_login_));
  if (!record || m_bLoggedIn || shutting_down_)
    return;
  execLogin(record.get());
}

void ScreenStreamerInstance::AfterLogin(int result, const std::string& ip) {
  // Taken from the session model after every login, whether it succeeded or failed.
  m_bConferenceMode = m_pServer->getCurrentControlMode() != 0;
  if (result == 0) {
    m_bLoggedIn = true;
    return;
  }
  m_bLoggedIn = false;
  LOG(LS_INFO) << "Login Fail result:" << result;
  // The login may have run other messages meanwhile: the entry may be gone.
  auto it = ip.empty() ? m_mapRecords.end() : m_mapRecords.find(ip);
  if (it != m_mapRecords.end()) {
    it->second->login_failed = true;
    it->second->checks_since_failure = 0;
  }
}

void ScreenStreamerInstance::execCheckSignal() {
  int width = 0;
  int height = 0;
  float fps = 0;
  RV1126_Get_Src_Resolution_FPS(width, height, fps);
  printf("%s: width = %d, height = %d, fps = %f \r\n", "execCheckSignal", width, height,
         static_cast<double>(fps));
  fflush(stdout);
  // When the signal is lost, the blink state is saved and set to 2. When it returns while the
  // state is still 2, the saved state comes back, or, if it was 0, the saved colour is shown. For
  // example, state 1 at loss becomes 2 and then 1 again.
  if (width < 640 || height < 480 || fps < 20) {
    m_bSignalValid = false;
    if (m_bLastSignalValid) {
      m_SavedBlinkState = ucLED_Blink_State;
      ucLED_Blink_State = 2;
    }
  } else {
    m_bSignalValid = true;
    if (!m_bLastSignalValid && ucLED_Blink_State == 2) {
      if (m_SavedBlinkState != 0) {
        ucLED_Blink_State = m_SavedBlinkState;
      } else {
        ucLED_Blink_State = 0;
        SetLEDColor(m_SavedLEDColor);
      }
    }
  }
  m_bLastSignalValid = m_bSignalValid;
}

void ScreenStreamerInstance::ConnectStatusChangedCallback(void* /*sender*/,
                                                          int oldValue,
                                                          int newValue) {
  LOG(LS_INFO) << "ConnectStatusChangedCallback new:" << newValue << " old:" << oldValue;
  // At 1, the controller counts as logged out and discovery restarts. The blink state becomes 1
  // when the address equals the one stored at the last connection, 6 when there is no address, and
  // is otherwise kept.
  if (newValue == 1) {
    const std::string address = GetIPAddress();
    printf("%s: curr_ipaddr = %s, ip addr = %s \r\n", "ConnectStatusChangedCallback",
           m_LocalIP.c_str(), address.c_str());
    fflush(stdout);
    m_bLoggedIn = false;
    StartDiscovery();
    if (address == m_LocalIP)
      ucLED_Blink_State = 1;
    else if (address == "0.0.0.0")
      ucLED_Blink_State = 6;
    bRxFound = false;
  } else if (newValue == 0) {
    // m_LocalIP is recorded only when the signal is valid; without a signal the blink state is set
    // to 2 instead.
    m_bLoggedIn = true;
    if (m_bSignalValid) {
      SetLEDColor(kLEDGreen);
      m_SavedLEDColor = kLEDGreen;
      m_LocalIP = GetIPAddress();
      ucLED_Blink_State = 0;
    } else {
      ucLED_Blink_State = 2;
    }
    bRxFound = true;
    StopDiscovery();
  }
}

void ScreenStreamerInstance::FeatureStatusChangedCallback(void* /*sender*/,
                                                          int oldValue,
                                                          int newValue) {
  LOG(LS_INFO) << "FeatureStatusChangedCallback new:" << newValue << " old:" << oldValue;
  m_CurrentFeatureState = newValue;
  // The stop is timed from here for any old value but 0; a change to 2 only lights blue when the
  // signal is valid.
  if (newValue == 5 && oldValue != 0) {
    RecordStopMirrorBegin();
    m_bMirrorStopping = true;
  } else if (newValue == 2 && m_bSignalValid) {
    m_SavedLEDColor = kLEDBlue;
    SetLEDColor(kLEDBlue);
    m_bMirrorStarting = true;
  }
}

void ScreenStreamerInstance::FullScreenStatusChangedCallback(void* /*sender*/,
                                                             int oldValue,
                                                             int newValue) {
  LOG(LS_INFO) << "FullScreenStatusChangedCallback new:" << newValue << " old:" << oldValue;
}

void ScreenStreamerInstance::ControlModeChangedCallback(void* /*sender*/,
                                                        int oldValue,
                                                        int newValue) {
  LOG(LS_INFO) << "ControlModeChangedCallback new:" << newValue << " old:" << oldValue;
  // Conference mode holds only while the control mode is 1.
  m_bConferenceMode = newValue == 1;
}

void ScreenStreamerInstance::FeatureIncomingCallback(void* /*sender*/,
                                                     int status,
                                                     TVXFeature** feature) {
  LOG(LS_INFO) << "FeatureIncomingCallback status:" << status;
  if (feature && *feature)
    LOG(LS_INFO) << "FeatureIncomingCallback feature id:" << (*feature)->m_FeatureID;
}

void ScreenStreamerInstance::JoinersChangedCallback(void* /*sender*/,
                                                    int status,
                                                    PMDictionary* /*joiners*/) {
  LOG(LS_INFO) << "JoinersChangedCallback status:" << status;
}

// An address not in the map does nothing. Otherwise the record and its entry are freed before the
// map entry is erased.
void ScreenStreamerInstance::ClearEntry(const std::string& ip) {
  auto it = m_mapRecords.find(ip);
  if (it == m_mapRecords.end())
    return;
  delete it->second->record;
  delete it->second;
  m_mapRecords.erase(it);
}

// Frees every entry and its record, then empties the map.
void ScreenStreamerInstance::ClearRecords() {
  for (auto& entry : m_mapRecords) {
    delete entry.second->record;
    delete entry.second;
  }
  m_mapRecords.clear();
}
