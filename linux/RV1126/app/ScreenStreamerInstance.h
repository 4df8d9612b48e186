// The transmitter program's top-level controller: configures the player stack for this device,
// owns the session model and the mirror feature handle, keeps the list of receivers found while
// discovering, recognises the paired receiver by name (a substring of the name the receiver
// announces, unauthenticated), logs in to it, follows the session's connect and feature status,
// tracks whether the HDMI input carries a usable signal and drives the LED blink state.
//
// Threads: made, used and destroyed on the main thread |m_pMainThread|, which runs its message
// loop meanwhile; every state change runs there, in OnMessage. The public operations that other
// threads call (discovery, logins, mirror requests, the signal check, the scan observer) only
// post messages 0 to 12 to it; Login(BelongingsRecord&) alone waits for its message to be
// handled. Besides the main thread the controller owns two threads of its own: the LED blink
// thread and the long-press and debounce thread; both are stopped and joined by StopThreads and
// by the destructor.
//
// Fields shared with other threads (the button reader, the long-press thread, the netlink
// handlers) are atomics; every other field belongs to the main thread.
//
// The host name is built from wlan0 and "/etc/fwver". A failed login is retried on a report ten
// list checks later; the list checks run once a second on PMGetTicks. The button members are in
// ScreenStreamerInstanceButtons.cc, with what they take from outside in
// ScreenStreamerButtonSettings.h.
#ifndef LINUX_RV1126_APP_SCREENSTREAMERINSTANCE_H_
#define LINUX_RV1126_APP_SCREENSTREAMERINSTANCE_H_

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/BelongingsScanObserver.h"
#include "RERireza/PMPBCGUIDelegate.h"
#include "base/event.h"
#include "base/messagehandler.h"
#include "base/sigslot.h"
#include "common/PMDictionary.h"
#include "linux/RV1126/app/ScreenStreamerButtonSettings.h"
#include "linux/RV1126/common/ButtonHandler.h"
#include "linux/RV1126/common/ScreenStreamerCalls.h"

namespace talk_base {
class Thread;
}
class AppSetting;
class LEDBlinkThread;
class TVXFeature;
class TVXScreenMirror;
class TVXServer;

// Set when the paired receiver was found or a session came up; cleared when a session drops or
// a login fails. Written on the main thread, read by the other threads of the application.
extern std::atomic<bool> bRxFound;

// Device paths the controller reads (under the root prefix).
extern const char kFwVersionPath[];  // "/etc/fwver"
extern const char
    kHostOSTypePath[];  // "/sys/kernel/config/usb_gadget/rockchip/functions/hid.usb0/OSType"

// "PM_Desktop_SupportOptions" for a Windows host, and for a Mac (bit 0x2000 cleared).
const unsigned int kDesktopSupportOptions = 11831;
const unsigned int kDesktopSupportOptionsMac = 3639;

// One receiver of the list: how many list checks ago it was last reported, and the controller's
// own copy of its record.
struct DevRecord {
  int32_t age = 0;
  BelongingsRecord* record = nullptr;  // owned by the list entry
  // The last login to this receiver failed; it is tried again on the first report once
  // |checks_since_failure| has reached kLoginRetryChecks.
  bool login_failed = false;
  int32_t checks_since_failure = 0;
};

// What tests change in the controller's start-up; the program uses the defaults.
struct ScreenStreamerSettings {
  bool start_led_thread = true;
  bool start_button_thread = true;
  ScreenStreamerButtonSettings buttons;
};

class ScreenStreamerInstance : public talk_base::MessageHandler,
                               public sigslot::has_slots<>,
                               public BelongingsScanObserver,
                               public PMPBCGUIDelegate,
                               public ButtonTarget,
                               public ScreenStreamerCalls {
 public:
  // Ids of the main thread's messages.
  enum {
    MSG_START_DISCOVERY = 0,    // none
    MSG_STOP_DISCOVERY = 1,     // none
    MSG_ADD_RECORD = 2,         // MessageArg1<BelongingsRecord*>, owned
    MSG_UNUSED = 3,             // ignored
    MSG_LOGIN_ADDRESS = 4,      // MessageArg1<std::string>
    MSG_LOGIN_RECORD = 5,       // MessageArg2<BelongingsRecord*, talk_base::Event*>, the caller's
    MSG_START_MIRROR = 6,       // none
    MSG_STOP_MIRROR = 7,        // none
    MSG_DISCOVERED_RECORD = 8,  // MessageArg1<BelongingsRecord*>, an owned copy
    MSG_DISCOVERED_GONE = 9,    // MessageArg1<BelongingsRecord*>, an owned copy
    MSG_SCAN_EVENT = 10,        // MessageArg1<int>
    MSG_CHECK_LIST = 11,        // none
    MSG_CHECK_SIGNAL = 12,      // none
  };

  // Milliseconds between two list checks, on the system tick.
  static constexpr int kCheckListIntervalMs = 1000;
  // A listed receiver not reported for more than this many list checks is removed.
  static constexpr int kMaxRecordAge = 30;
  // List checks after a failed login before a report of the same receiver logs in again.
  static constexpr int kLoginRetryChecks = 10;

  // Main thread (|mainThread|, not owned, running its message loop once this returns). Sets the
  // protocol version to 5.1, launches the application (LaunchApp), posts the first list check,
  // starts the LED and long-press threads (as |settings| says), reads the HDMI source and takes
  // the signal as valid at 720x480 and above 20 frames per second. Blocks while the player stack
  // is built.
  explicit ScreenStreamerInstance(
      talk_base::Thread* mainThread,
      const ScreenStreamerSettings& settings = ScreenStreamerSettings());
  // Main thread. Stops the two threads, deletes the session model (which ends a session that is
  // up, blocking until it has ended, whatever its feature is doing), frees the list and deletes
  // the mirror handle; pending messages to the controller are dropped.
  ~ScreenStreamerInstance() override;

  // Main thread, from the constructor. Builds the session model, the host name, the
  // configuration posts and the mirror handle, and connects the session model's signals.
  bool LaunchApp();

  // Main thread. Stops and joins the LED and long-press threads (ending a pairing mode that
  // runs, without the reboot after it); nothing for one that does not run. The destructor calls
  // it.
  void StopThreads();

  // ---- The program's orderly end, in this order; the destructor then does the rest. ----

  // Main thread; never blocks. From now on the controller's messages are dropped (their data
  // freed, a waiting Login released) and Login refuses, so that nothing new starts while the
  // program ends.
  void BeginShutdown();
  // Main thread. Stops following the session and the receivers found, and stops discovery.
  // Blocks until the scanners have stopped.
  void EndDiscovery();

  // ---- Operations other threads call; each returns at once unless said otherwise. ----

  // Post message 0 when discovery is not running.
  void StartDiscovery() override;
  // Post message 1 when discovery is running.
  void StopDiscovery();
  // |ip|: the receiver's IPv4 address. False when logged in; else posts message 4 with a copy.
  bool Login(std::string ip);
  // False when logged in; else has the main thread log in with |record| (the caller's; its
  // password set by the caller) and returns true once that is done. Blocks without limit while
  // the main thread runs; returns at once, without the login, when the main thread is quitting.
  // On the main thread it logs in in place.
  bool Login(BelongingsRecord& record) override;
  // If logged in, post message 6 / 7 and return true; else false.
  bool StartMirror();
  bool StopMirror();
  // Post message 12.
  void SendMsgCheckSignal() override;
  // The last feature status the session model reported. Any thread.
  int Get_CurrentFeatureState() override { return m_CurrentFeatureState; }

  // Any thread; never blocks. wlan0's IPv4 address as text, "0.0.0.0" when the last IPv4
  // interface listed is not wlan0, empty when no interface has an IPv4 address.
  static std::string GetIPAddress();

  // LEDs, any thread: show |color| steadily (a colour code of LEDDriver.h).
  void SetLEDColor(unsigned char color);
  // Main thread: starts the LED blink thread; false when it runs already or cannot be made.
  bool Thread_LED_Blinking();

  // Any thread; never blocks. The USB host is not a Mac: the host-type attribute does not start
  // with "MAC" (a missing attribute counts as Windows).
  static bool is_host_windows();

  // ---- BelongingsScanObserver: the scanner thread. Each posts an owned copy of |record| (the
  // reporter's, read only during the call) and returns without waiting for the main thread. ----
  void addDiscoverBelongingRecord(BelongingsRecord* record) override;
  void delDiscoverBelongingRecord(BelongingsRecord* record) override;
  void OnScanEvent(int event) override;

  // ---- PMPBCGUIDelegate: only log; CanFeatureStart answers true for "PM_Feature_Desktop". ----
  bool CanFeatureStart(std::string featureName) override;
  void BeforeFeatureStart(std::string featureName, void* feature) override;
  void OnFeatureStatusChanged(std::string featureName,
                              void* feature,
                              int status,
                              PMDictionary& info) override;
  void OnPBCStatusChanged(void* controller, int status, PMDictionary& info) override;

  // Main thread.
  void OnMessage(talk_base::Message* msg) override;

  // ---- The session model's signals, on the thread that changes the status (the main thread
  // during a login). Each gets the sender, the old value and the new value. ----
  void ConnectStatusChangedCallback(void* sender, int oldValue, int newValue);
  void FeatureStatusChangedCallback(void* sender, int oldValue, int newValue);
  void FullScreenStatusChangedCallback(void* sender, int oldValue, int newValue);
  void ControlModeChangedCallback(void* sender, int oldValue, int newValue);
  void FeatureIncomingCallback(void* sender, int status, TVXFeature** feature);
  void JoinersChangedCallback(void* sender, int status, PMDictionary* joiners);

  // The session model, for the handlers and tests; owned.
  TVXServer* GetServer() { return m_pServer; }

  // ---- Buttons and mirror control; implemented in ScreenStreamerInstanceButtons.cc. ----

  // The long-press thread's entry: runs Thread_Check_BTN on |instance| when it is not null.
  static void* Event_Thread_Check_BTN(void* instance);
  // The long-press and debounce loop, on its own thread, until m_BTNStop is set.
  void Thread_Check_BTN();
  // Button reader thread: the decision on a released button.
  void ButtonTriggered(int32_t key, int32_t value) override;
  // Main thread: handlers of messages 6 and 7.
  void execStartMirror();
  void execStopMirror();
  // Main thread: direct commands to a receiver at a fixed address; nothing calls them.
  void SendStartMirrorCMD();
  void SendStopMirrorCMD();
  // Milliseconds from |begin| to the later |now|, each truncated to whole milliseconds first.
  static int64_t elapsed_ms(struct timespec begin, struct timespec now);
  // Main thread, from the feature-status callback when the mirror feature has stopped, before
  // m_bMirrorStopping is set: records the time of the stop in stop_mirror_begin.
  void RecordStopMirrorBegin();

  // ---- Fields. ----

  // Set when the mirror feature reached "started" / stopped; cleared by the long-press thread.
  std::atomic<bool> m_bMirrorStarting;
  std::atomic<bool> m_bMirrorStopping;
  AppSetting* m_pAppSetting;                       // the process-wide settings; not owned
  TVXServer* m_pServer;                            // owned
  talk_base::Thread* m_pMainThread;                // not owned
  std::atomic<bool> m_bDiscovering;                // written on the main thread
  std::map<std::string, DevRecord*> m_mapRecords;  // main thread; entries owned
  std::atomic<bool> m_bLoggedIn;                   // written on the main thread
  TVXScreenMirror* m_pMirrorFeature;               // owned
  std::atomic<int32_t> m_CurrentFeatureState;
  std::string m_RxName;                         // main thread
  std::atomic<bool> m_bSignalValid;             // written on the main thread
  bool m_bLastSignalValid;                      // main thread
  std::atomic<bool> m_bConferenceMode;          // written on the main thread
  uint8_t m_SavedBlinkState;                    // main thread
  std::atomic<uint8_t> m_SavedLEDColor;         // main thread and the long-press thread
  bool m_bHostIsWindows;                        // main thread
  std::string m_LocalIP;                        // main thread
  std::unique_ptr<LEDBlinkThread> m_LEDThread;  // null when not started
  pthread_t m_BTNThread;                        // valid while m_bBTNThreadStarted
  bool m_bBTNThreadStarted;                     // main thread
  // Manual reset; set by StopThreads. The long-press thread waits on it in place of its idle
  // sleep and ends once it is set.
  talk_base::Event m_BTNStop;

 private:
  // Main thread: the message handlers.
  void execStartDiscovery();
  void execStopDiscovery();
  void execaddDiscoverBelongingRecord(BelongingsRecord* record);
  void execAddRecord(BelongingsRecord& record);
  bool IsBelongingRecordExist(const std::string& ip);
  void execCheckList();
  void execLogin(std::string ip);
  void execLogin(BelongingsRecord* record);
  // Main thread, slot of the system's SignalLiveDomainUp: runs the login held for the domain.
  void OnLiveDomainUp(PMLiveDomain* domain);
  void execCheckSignal();
  // Main thread: message 11 arrived; runs the list check when it is due on the system tick and
  // schedules the next message.
  void OnCheckListMessage();
  // Main thread: removes the entry of |ip|, when there is one.
  void ClearEntry(const std::string& ip);
  // Main thread: removes every entry of the list.
  void ClearRecords();
  // Main thread: takes the result of a login to |ip| (empty for a record login).
  void AfterLogin(int result, const std::string& ip);

  std::atomic<bool> shutting_down_;  // set on the main thread by BeginShutdown
  // Main thread: a record login asked for before the LAN domain was up; it runs once the domain
  // is up (the latest one asked for). Null when none waits.
  std::unique_ptr<BelongingsRecord> held_login_;
  uint32_t check_list_due_;    // main thread: system tick of the next list check
  uint32_t check_list_count_;  // main thread: list checks made
  const ScreenStreamerSettings settings_;

  ScreenStreamerInstance(const ScreenStreamerInstance&) = delete;
  ScreenStreamerInstance& operator=(const ScreenStreamerInstance&) = delete;
};

#endif  // LINUX_RV1126_APP_SCREENSTREAMERINSTANCE_H_
