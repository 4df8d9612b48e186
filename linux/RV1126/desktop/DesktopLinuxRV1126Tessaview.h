// pm_desktop_rv1126, the RV1126 board's own code around this platform desktop ("Desktop_Linux",
// with its display controller "Display_Controller_Linux"), which hand the desktop feature the
// capture readers, the HID operations and, on a showing side, the consumer's renders:
//  - HDMI video capture on the media SDK: start_rk_frame/stop_rk_frame build and tear down input,
//    scaler and H.264 encoder; the bridge's attributes and the video-mode switch are read under
//    PM_ROOT; VideoFrameReaderRV1126HDMI, the category-31 frame reader, paces the encoder with
//    acknowledgements through a two-slot ring and announces each frame it stores, so that the
//    reader stage waits for it instead of polling;
//  - the HDMI audio reader AudioReaderRV1126HDMI ("Audio_Reader_Linux"), switched by the frame
//    reader;
//  - the USB HID gadget writer: HIDInputHandlerLinuxRV1126 plays the receiver's mouse, keyboard and
//    touch records as 7-, 10- and 15-byte reports on "/dev/hidg0" (under PM_ROOT), keeps a release
//    report the computer refuses until it takes it, and lets go of whatever is down when it ends.
//    It writes through platform/hidgadget/, so `make run` and the tests get the stand-in's bounded
//    writes (<node>.reports, or an in-memory gadget a test holds), and the FIFO tests keep the
//    device's write path.
//
// The device's platform desktop: what a desktop feature gets of the board. It owns the display
// controller (which hands out the HDMI frame reader and, on a showing side, the frame render),
// the HDMI audio reader and an audio render when one is configured, answers the platform
// queries, and runs the HID back channel: a HID event processor that, on the capturing side,
// receives the peer's input and hands it to the USB HID gadget writer, and that, on a showing
// side, sends the input that the HID operations of a host program give it.
#ifndef LINUX_RV1126_DESKTOP_DESKTOPLINUXRV1126TESSAVIEW_H_
#define LINUX_RV1126_DESKTOP_DESKTOPLINUXRV1126TESSAVIEW_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "PMDesktop/HIDEvent.h"
#include "PMFeature/Desktop.h"
#include "base/sigslot.h"
#include "common/PMDictionary.h"
#include "common/PMOperation.h"

class HIDInputHandlerLinuxRV1126;
class PMFeatureBulletinBoard;
class PMHIDEventProcessor;
class PMPropertySheet;

extern const char kLinuxDesktopName[];           // "Desktop_Linux"
extern const char kHIDExecutorName[];            // "GUIHIDExecutor"
extern const char kHIDSendOperation[];           // "PMDT_OP_SendHIDEvent"
extern const char kHIDSendAttributeOperation[];  // "PMDT_OP_SendHIDEvent_Attribute"
extern const char kHIDBindIDProperty[];          // "PM_Display_HIDBindID"
extern const char kAudioRenderFromVideoName[];   // "PM_DESKTOP_CONFIG_AudioRender_FromVideo"
extern const char kLinuxAudioReaderName[];       // "Audio_Reader_Linux"

// The most contacts a touch operation may carry; more are refused. (The gadget itself shows two.)
const int32_t kHIDMaxTouchContacts = 10;

// Made by a feature through category 19, then set up, started, stopped and deleted on the
// feature's thread, which also calls every Desktop operation; none of them blocks beyond the
// HID processor's Stop (which ends its receive thread at once) and the display controller's
// Deinit. The HID operations (OnExecute) may run on any thread of the "GUIHIDExecutor"; they
// read only what Init(bool) set up before Start registered them, and the suspension flag.
// Readers, renders, the controller, the processor and the gadget writer are the desktop's.
class DesktopLinuxRV1126Tessaview : public Desktop,
                                    public PMOperationDefs,
                                    public sigslot::has_slots<sigslot::single_threaded> {
 public:
  DesktopLinuxRV1126Tessaview();
  // Removes what Start registered and what Init published when Stop has not; then deletes the
  // display controller, the audio reader, the audio render (unless it is the frame render's),
  // the HID processor (ending its thread) and the gadget writer, each when there is one.
  ~DesktopLinuxRV1126Tessaview() override;

  // Makes the display controller (category 18) and initialises it; false when there is none or
  // its Init fails. Then publishes this desktop as the live object "Desktop_Linux" (also when
  // the name is taken) and returns true.
  bool Init() override;
  // Sets up the HID back channel for the calling thread's feature board (|hidSend| true: the
  // input goes to the peer; false: it comes from the peer and goes to the gadget writer), marks
  // the session's "PM_Feature_Video_FPS" 0, then runs Init().
  bool Init(bool hidSend) override;
  // Starts the HID processor (in receive mode it reads once a HID channel was set) and, in send
  // mode with a feature board, registers the HID operations on "GUIHIDExecutor" under the id
  // that "PM_Display_HIDBindID" or else "PM_Display_DisplayViewID" gives. True.
  bool Start() override;
  // Removes the HID operations under the id Start used, stops the display controller's reader
  // and render, withdraws "Desktop_Linux" when it is this desktop, stops the HID processor.
  // True.
  bool Stop() override;
  // The HID operations do nothing while suspended. True.
  bool SuspendHIDProcess() override;
  bool ResumeHIDProcess() override;
  // Keeps |hub| (not owned) and hands its HID stream to the processor.
  void AddStreamHub(PMStreamHub* hub) override;
  // The kept audio render; otherwise the one "PM_DESKTOP_CONFIG_AudioRenderName" (or the same
  // property of the session) names: "Default" makes "Audio_Render_Rv1126",
  // "PM_DESKTOP_CONFIG_AudioRender_FromVideo" borrows the frame render's, any other name makes
  // that facility. Null when none could be had; the next call tries again.
  AudioRender* GetAudioRender() override;
  // The kept audio reader; otherwise makes "Audio_Reader_Linux" (not initialised here). Null
  // while another desktop holds the one HDMI audio reader; the next call tries again.
  AudioReader* GetAudioReader() override;
  // Writes into |out| (the caller's, sized for the key): "Resolution" and "PresetResolution" a
  // PMSRect, "AudioSourceCode" an int32_t, "NeedMultipledOf16" one byte 1. Any other key writes
  // nothing. |flag| is not used.
  void GetPlatformInfo(std::string key, void* out, bool flag) override;

  // "PMDT_OP_SendHIDEvent": builds the record (and payload) that |arguments| describe and sends
  // it to the peer; "PMDT_OP_SendHIDEvent_Attribute": answers "HIDControl2" and "HIDControl3"
  // in |result|. Nothing while suspended or without a HID processor. A touch, UART or IR count
  // that is negative or above the caps (kHIDMaxTouchContacts, kHIDMaxPayload bytes), or data
  // bytes without a pointer to them, are refused with a log line. "UARTData" and "IRData" are
  // pointers (PMObj's pointer kind); the caller keeps the bytes they point at until the call
  // returns.
  void OnExecute(const std::string& name, PMDictionary* arguments, PMDictionary* result) override;
  // Nothing.
  void OnReturn(const std::string& name, PMDictionary* result) override;

  // Any thread. Sends |event| to the peer when there is a HID processor (send mode only).
  void OnHIDEvent(HIDEvent& event);
  // Any thread. Unless the desktop is leaving already (set by Stop or an earlier call, cleared
  // by Start): logs "Desktop prepare to leave!" and emits SignalComponentStatus(this, 1007) on
  // the calling thread.
  void OnDesktopDeactivate();

 private:
  // The session's property sheet through the feature board, or null.
  PMPropertySheet* SessionSheet() const;
  // The three builders of OnExecute's send operation.
  void SendTouch(PMDictionary* arguments);
  void SendBytes(int32_t type, const char* dataKey, PMDictionary* arguments);
  void SendFixed(int32_t type, PMDictionary* arguments);
  // Removes the HID operations when they are registered.
  void RemoveHIDOperations();
  // Withdraws "Desktop_Linux" when it names this desktop.
  void WithdrawLiveObject();

  AudioReader* m_pAudioReader;                      // owned
  AudioRender* m_pAudioRender;                      // owned unless m_isAudioRenderBorrowed
  std::atomic<bool> m_isLeaving;                    // Stop or OnDesktopDeactivate ran
  PMHIDEventProcessor* m_pHIDProcessor;             // owned
  PMFeatureBulletinBoard* m_pFeatureBulletinBoard;  // not owned; found by Init(bool)
  HIDInputHandlerLinuxRV1126* m_pHIDInputHandler;   // owned
  bool m_isHIDSend;
  std::atomic<bool> m_isHIDSuspended;  // read by the HID operations on the executor's thread
  bool m_isAudioRenderBorrowed;        // m_pAudioRender belongs to the frame render
  // The id under which Start registered the HID operations, so that Stop removes exactly those.
  bool hid_operations_registered_;
  uint32_t hid_operation_id_;

  DesktopLinuxRV1126Tessaview(const DesktopLinuxRV1126Tessaview&) = delete;
  DesktopLinuxRV1126Tessaview& operator=(const DesktopLinuxRV1126Tessaview&) = delete;
};

#endif  // LINUX_RV1126_DESKTOP_DESKTOPLINUXRV1126TESSAVIEW_H_
