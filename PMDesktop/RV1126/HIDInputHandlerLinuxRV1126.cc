#include "PMDesktop/RV1126/HIDInputHandlerLinuxRV1126.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "PMDesktop/RV1126/HIDVirtualKey.h"
#include "PMFeature/PMFeatureScopes.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/FacilityManager.h"
#include "common/PMClockCalls.h"
#include "common/PMSystemTick.h"

namespace {

const char kHidDevice[] = "/dev/hidg0";

// WriteHid's tries while the computer has not taken the previous report, and the pause between
// two.
const int kWriteTries = 20;
const long kWritePauseNs = 1000;

// A resting finger's report is repeated this long after the last one; kept reports are tried
// again as often.
const int kResendIntervalMs = 10;
// How long the handler's end waits for a gadget that refuses the all-up reports.
const int kLetGoWaitMs = 100;

// Keyboard actions.
const int kKeyDown = 8;
const int kSpecialKeyDown = 13;
const int kSpecialKeyUp = 14;

// Mouse actions.
enum {
  MOUSE_MOVE = 0,
  MOUSE_LEFT_DOWN = 1,
  MOUSE_LEFT_UP = 2,
  MOUSE_RIGHT_DOWN = 3,
  MOUSE_RIGHT_UP = 4,
  MOUSE_MIDDLE_DOWN = 5,
  MOUSE_MIDDLE_UP = 6,
  MOUSE_WHEEL = 7,
};

// Touch point states.
const uint32_t kTouchMoving = 16;
const uint32_t kTouchPressed = 17;
const uint32_t kTouchReleased = 18;
const size_t kTouchPointSize = 16;

// The mouse report, the left-button flag and the modifier byte live for the whole process and
// carry over from one handler to the next, as the gadget itself does.
uint8_t g_MouseReport[kHIDMouseReportSize];
int g_LeftButtonHeld;
uint8_t g_ModifierKeys;

// Guards the three above. Never destroyed, so a handler that ends at exit may still take it.
talk_base::CriticalSection& ProcessStateLock() {
  static talk_base::CriticalSection* const lock = new talk_base::CriticalSection();
  return *lock;
}

// The process tick as a monotonic time. Its counter never wraps, unlike the 32-bit tick, so the
// distance from the last touch report stays right however long the device runs.
timespec TickNow() {
  timespec now = {0, 0};
  PMSystemTick* tick = PMGetSystemTick();
  if (!tick)
    return now;
  const int64_t counter = tick->GetPerformanceCounter();
  const int64_t frequency = tick->GetPerformanceFrequency();
  if (frequency <= 0)
    return now;
  now.tv_sec = static_cast<time_t>(counter / frequency);
  now.tv_nsec = static_cast<long>((counter % frequency) * 1000000000 / frequency);
  return now;
}

void PutLe16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

void Say(const char* text) {
  fputs(text, stdout);
  fflush(stdout);
}

}  // namespace

int64_t elapsed_ms(const timespec& earlier, const timespec& later) {
  return (static_cast<int64_t>(later.tv_sec) * 1000 + later.tv_nsec / 1000000) -
         (static_cast<int64_t>(earlier.tv_sec) * 1000 + earlier.tv_nsec / 1000000);
}

HIDInputHandlerLinuxRV1126::HIDInputHandlerLinuxRV1126()
    : m_pFeatureBoard(nullptr),
      m_bPeerHidV2(false),
      m_bResendArmed(false),
      m_bTouchLifted(false),
      m_fdUart(-1),
      m_fdIr(-1),
      m_pResendThread(nullptr),
      m_LastTouchTime{0, 0},
      retry_armed_(false) {
  memset(m_TouchReport, 0, sizeof(m_TouchReport));
}

HIDInputHandlerLinuxRV1126::~HIDInputHandlerLinuxRV1126() {
  // The thread goes first: a tick that ran after CloseHid would open the gadget again.
  if (m_pResendThread)
    m_pResendThread->Stop();
  CloseHid();
  if (m_fdUart != -1)
    close(m_fdUart);
  if (m_fdIr != -1)
    close(m_fdIr);
  delete m_pResendThread;
}

bool HIDInputHandlerLinuxRV1126::Init(int /*width*/, int /*height*/) {
  // Under the lock from the start: a slot already connected may arm a tick on the resend
  // thread as soon as it is there.
  talk_base::CritScope lock(&m_Lock);
  m_pFeatureBoard = static_cast<PMFeatureBulletinBoard*>(
      FacilityManager::GetFacilityManager()->GetThreadFacility(kPMFeatureBoardFacility));
  if (m_pFeatureBoard && m_pFeatureBoard->PeerHIDControlV2)
    m_bPeerHidV2 = true;
  if (!gadget_) {
    gadget_ = hidgadget::OpenGadget(kHidDevice);
    if (!gadget_)
      perror("/dev/hidg0");
  }
  // The gadget is an object, not a descriptor: the line says whether it opened.
  LOG(LS_INFO) << "bool HIDInputHandlerLinuxRV1126::Init(int, int)"
               << ": "
               << "Open hid device: m_fdHid=" << (gadget_ ? "open" : "-1");
  if (!m_pResendThread) {
    m_pResendThread = new talk_base::Thread();
    m_pResendThread->SetName("HIDResend", this);
    m_pResendThread->Start();
  }
  m_bResendArmed = false;
  m_bTouchLifted = true;
  return true;
}

bool HIDInputHandlerLinuxRV1126::OpenIfClosed() {
  if (gadget_)
    return true;
  gadget_ = hidgadget::OpenGadget(kHidDevice);
  if (!gadget_) {
    perror("/dev/hidg0");
    return false;
  }
  LOG(LS_INFO) << "Open hid device: m_fdHid = open";
  return true;
}

namespace {

// After a write the gadget refused: errno as the failure's own, never one that reads as "the
// computer is busy" (that one would keep the report).
void SetRefusedErrno() {
  if (errno == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
    errno = EIO;
}

}  // namespace

int HIDInputHandlerLinuxRV1126::WriteHid(void const* data, unsigned int length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (int attempt = 0; attempt < kWriteTries; ++attempt) {
    // No wait for the computer, for any slot: one that stops reading must not hold the
    // processor's thread (and with it the processor's Stop) inside a write.
    errno = 0;
    const hidgadget::WriteResult result = gadget_->WriteReport(bytes, length, 0);
    if (result == hidgadget::WriteResult::kWritten)
      return static_cast<int>(length);
    if (result == hidgadget::WriteResult::kRefused) {
      SetRefusedErrno();
      return -1;
    }
    const timespec pause = {0, kWritePauseNs};
    PMClkCalls().nanosleep(&pause, nullptr);
  }
  errno = EAGAIN;
  return -1;
}

bool HIDInputHandlerLinuxRV1126::FlushKept() {
  HIDReportKind kind;
  while (const uint8_t* report = keeper_.OldestKept(&kind)) {
    const int size = static_cast<int>(HIDReportSize(kind));
    const int written = WriteHid(report, static_cast<unsigned int>(size));
    if (written == size) {
      keeper_.Taken(kind, report);
      continue;
    }
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return false;
    // Not merely busy: the gadget cannot take what was kept.
    perror("/dev/hidg0");
    keeper_.DropAllKept();
  }
  return true;
}

void HIDInputHandlerLinuxRV1126::ArmRetry() {
  if (retry_armed_ || !m_pResendThread)
    return;
  retry_armed_ = true;
  m_pResendThread->PostDelayed(kResendIntervalMs, this, MSG_RETRY_KEPT);
}

bool HIDInputHandlerLinuxRV1126::WriteReport(HIDReportKind kind, const uint8_t* report) {
  // What was kept reached the computer before anything newer does, so it sees the events in
  // their order.
  FlushKept();
  const bool releases = keeper_.Releases(kind, report);
  const int size = static_cast<int>(HIDReportSize(kind));
  const int written = WriteHid(report, static_cast<unsigned int>(size));
  if (written == size) {
    keeper_.Taken(kind, report);
    return true;
  }
  if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && releases) {
    keeper_.Keep(kind, report);
    ArmRetry();
    LOG(LS_WARNING) << "HID release report kept until the gadget takes writes again";
    return true;
  }
  perror("/dev/hidg0");
  return false;
}

void HIDInputHandlerLinuxRV1126::RetryKept() {
  talk_base::CritScope lock(&m_Lock);
  retry_armed_ = false;
  if (!gadget_) {
    keeper_.DropAllKept();
    return;
  }
  if (!FlushKept())
    ArmRetry();
}

void HIDInputHandlerLinuxRV1126::OnMouseEvent(int action, int param1, int param2) {
  talk_base::CritScope lock(&m_Lock);
  if (!OpenIfClosed())
    return;
  talk_base::CritScope state(&ProcessStateLock());
  uint8_t* r = g_MouseReport;
  r[0] = 1;
  r[1] = kHIDMouseReportId;
  switch (action) {
    case MOUSE_MOVE:
      if (g_LeftButtonHeld)
        r[kHIDMouseButtons] |= 0x01;
      PutLe16(r + 3, static_cast<uint32_t>(param1 / 2));
      PutLe16(r + 5, static_cast<uint32_t>(param2 / 2));
      break;
    case MOUSE_LEFT_DOWN:
      Say("MOUSE_LEFT_BUTTON_DOWN \r");
      r[kHIDMouseButtons] |= 0x01;
      g_LeftButtonHeld = 1;
      break;
    case MOUSE_LEFT_UP:
    case MOUSE_RIGHT_UP:
    case MOUSE_MIDDLE_UP:
      r[kHIDMouseButtons] = 0;
      g_LeftButtonHeld = 0;
      break;
    case MOUSE_RIGHT_DOWN:
      Say("MOUSE_RIGHT_BUTTON_DOWN \r");
      r[kHIDMouseButtons] |= 0x02;
      break;
    case MOUSE_MIDDLE_DOWN:
      Say("MOUSE_MIDDLE_BUTTON_DOWN \r");
      r[kHIDMouseButtons] |= 0x04;
      break;
    case MOUSE_WHEEL:
      r[5] = static_cast<uint8_t>(param1 & 0xFF);
      break;
    default:
      LOG(LS_ERROR) << "Unknown Action = " << action;
      return;
  }
  uint8_t report[kHIDMouseReportSize];
  memcpy(report, r, sizeof(report));
  WriteReport(HID_REPORT_MOUSE, report);
}

void HIDInputHandlerLinuxRV1126::OnKeyboardEvent(int action, int symbol) {
  talk_base::CritScope lock(&m_Lock);
  int code;
  bool pressed;
  if (!m_bPeerHidV2 && (action == kSpecialKeyDown || action == kSpecialKeyUp)) {
    code = HIDSpecialKeyCode(symbol);
    pressed = action == kSpecialKeyDown;
  } else {
    code = symbol;
    pressed = action == kKeyDown;
  }
  const uint8_t usage = HIDUsageOfVirtualKey(code);
  uint8_t report[kHIDKeyboardReportSize] = {1, kHIDKeyboardReportId};
  {
    talk_base::CritScope state(&ProcessStateLock());
    apply_modifier_key(code, &g_ModifierKeys, pressed);
    report[kHIDKeyboardModifiers] = g_ModifierKeys;
  }
  if (!OpenIfClosed())
    return;
  if (pressed) {
    report[kHIDKeyboardUsage] = usage;
  } else {
    LOG(LS_INFO) << "!Hold";
  }
  WriteReport(HID_REPORT_KEYBOARD, report);
}

void HIDInputHandlerLinuxRV1126::OnRCEvent(int action, int param1, int param2) {
  LOG(LS_INFO) << "Action:" << action << ", Param1:" << param1 << ", Param2:" << param2;
}

void HIDInputHandlerLinuxRV1126::OnTouchPadEvent(int action, int param1, int param2) {
  LOG(LS_INFO) << "Action:" << action << ", Param1:" << param1 << ", Param2:" << param2;
}

void HIDInputHandlerLinuxRV1126::OnUARTEvent(void* /*data*/, int /*count*/) {
  // m_fdUart is never opened on this board.
}

void HIDInputHandlerLinuxRV1126::OnIREvent(void* /*data*/, int /*count*/) {
  // m_fdIr is never opened on this board.
}

bool HIDInputHandlerLinuxRV1126::ApplyTouchPoint(const uint32_t* point) {
  const uint32_t state = point[0];
  const uint32_t contact = point[1];
  uint8_t* r = m_TouchReport;
  r[0] = 1;
  r[1] = kHIDTouchReportId;
  if (state == kTouchMoving) {
    if (!m_bResendArmed && m_pResendThread) {
      m_bResendArmed = true;
      m_bTouchLifted = false;
      m_pResendThread->PostDelayed(kResendIntervalMs, this, MSG_RESEND_TOUCH);
    }
  } else if (state == kTouchPressed || state == kTouchReleased) {
    const uint8_t value = state == kTouchPressed ? kHIDTouchTouching : kHIDTouchReleased;
    if (contact == 0)
      r[kHIDTouchContact0State] = value;
    else if (contact == 1)
      r[kHIDTouchContact1State] = value;
    if (state == kTouchReleased && contact == 0)
      m_bTouchLifted = true;
  }
  r[3] = 1;
  if (contact == 0) {
    PutLe16(r + 4, point[2]);
    PutLe16(r + 6, point[3]);
  } else if (contact == 1) {
    PutLe16(r + 10, point[2]);
    PutLe16(r + 12, point[3]);
  }
  r[9] = 2;
  r[14] = 2;
  return WriteReport(HID_REPORT_TOUCH, r);
}

void HIDInputHandlerLinuxRV1126::OnTouchEvent(void* points, int count, int size) {
  talk_base::CritScope lock(&m_Lock);
  if (!OpenIfClosed())
    return;
  m_LastTouchTime = TickNow();
  // The count is the peer's: no more points are read than the payload holds.
  const int fit = size > 0 ? size / static_cast<int>(kTouchPointSize) : 0;
  const int n = std::min(std::max(count, 0), fit);
  const uint8_t* bytes = static_cast<const uint8_t*>(points);
  for (int i = 0; i < n; ++i) {
    uint32_t point[4];
    memcpy(point, bytes + static_cast<size_t>(i) * kTouchPointSize, sizeof(point));
    // A dropped report does not end the event: a later point may lift a finger, and that must
    // still reach the touch state (and the computer).
    ApplyTouchPoint(point);
  }
}

void HIDInputHandlerLinuxRV1126::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case MSG_RESEND_TOUCH:
      execResendTouchEvent();
      break;
    case MSG_RETRY_KEPT:
      RetryKept();
      break;
    default:
      break;
  }
  delete msg->pdata;
}

void HIDInputHandlerLinuxRV1126::execResendTouchEvent() {
  talk_base::CritScope lock(&m_Lock);
  // Lifted (also by CloseHid while this tick waited for the lock): there is nothing to repeat,
  // and a closed gadget must stay closed until the next event.
  if (m_bTouchLifted) {
    m_bResendArmed = false;
    return;
  }
  const timespec now = TickNow();
  if (elapsed_ms(m_LastTouchTime, now) < kResendIntervalMs) {
    m_pResendThread->PostDelayed(kResendIntervalMs, this, MSG_RESEND_TOUCH);
    return;
  }
  // Every way out that posts no further tick disarms, so that the next moving point starts a
  // chain again.
  if (!OpenIfClosed()) {
    m_bResendArmed = false;
    return;
  }
  if (!WriteReport(HID_REPORT_TOUCH, m_TouchReport)) {
    m_bResendArmed = false;
    return;
  }
  m_LastTouchTime = now;
  m_pResendThread->PostDelayed(kResendIntervalMs, this, MSG_RESEND_TOUCH);
  m_bResendArmed = false;
}

bool HIDInputHandlerLinuxRV1126::WriteWaiting(HIDReportKind kind,
                                              const uint8_t* report,
                                              int* wait_ms) {
  const size_t size = HIDReportSize(kind);
  bool written;
  if (*wait_ms > 0) {
    errno = 0;
    const hidgadget::WriteResult result = gadget_->WriteReport(report, size, *wait_ms);
    written = result == hidgadget::WriteResult::kWritten;
    if (result == hidgadget::WriteResult::kTimedOut) {
      *wait_ms = 0;  // the computer does not read: the other reports get no wait of their own
      errno = EAGAIN;
    } else if (!written) {
      SetRefusedErrno();
    }
  } else {
    written = WriteHid(report, static_cast<unsigned int>(size)) == static_cast<int>(size);
  }
  if (written) {
    keeper_.Taken(kind, report);
    return true;
  }
  perror("/dev/hidg0");
  return false;
}

void HIDInputHandlerLinuxRV1126::LetGoOfEverything() {
  talk_base::CritScope state(&ProcessStateLock());
  // The all-up reports below tell the computer more than anything kept could.
  keeper_.DropAllKept();
  if (gadget_) {
    int wait_ms = kLetGoWaitMs;
    if (keeper_.AnythingDown(HID_REPORT_KEYBOARD)) {
      const uint8_t keyboard[kHIDKeyboardReportSize] = {1, kHIDKeyboardReportId};
      WriteWaiting(HID_REPORT_KEYBOARD, keyboard, &wait_ms);
    }
    if (keeper_.AnythingDown(HID_REPORT_MOUSE)) {
      uint8_t mouse[kHIDMouseReportSize];
      memcpy(mouse, g_MouseReport, sizeof(mouse));
      mouse[0] = 1;
      mouse[1] = kHIDMouseReportId;
      mouse[kHIDMouseButtons] = 0;
      WriteWaiting(HID_REPORT_MOUSE, mouse, &wait_ms);
    }
    if (keeper_.AnythingDown(HID_REPORT_TOUCH)) {
      uint8_t touch[kHIDTouchReportSize];
      memcpy(touch, m_TouchReport, sizeof(touch));
      touch[kHIDTouchContact0State] = kHIDTouchReleased;
      touch[kHIDTouchContact1State] = kHIDTouchReleased;
      WriteWaiting(HID_REPORT_TOUCH, touch, &wait_ms);
    }
  }
  // Nothing stays down for the next handler either: its first report would press it again.
  g_ModifierKeys = 0;
  g_LeftButtonHeld = 0;
  g_MouseReport[kHIDMouseButtons] = 0;
  m_TouchReport[kHIDTouchContact0State] = kHIDTouchReleased;
  m_TouchReport[kHIDTouchContact1State] = kHIDTouchReleased;
  m_bTouchLifted = true;
}

void HIDInputHandlerLinuxRV1126::CloseHid() {
  talk_base::CritScope lock(&m_Lock);
  if (m_pResendThread)
    m_pResendThread->Clear(this);
  retry_armed_ = false;
  m_bResendArmed = false;
  LetGoOfEverything();
  gadget_.reset();
}
