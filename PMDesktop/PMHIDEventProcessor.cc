/*
 * Carries the HID back channel as fixed-size HIDEvent records, some followed by a payload. In
 * receive mode, Start launches the thread whose Run loop reads one record at a time through
 * ReadWhole. Run emits fixed events straight to their signals and hands touch, UART and IR records
 * to ReceivePayload, which reads the payload, checks the peer's count against it and emits. In
 * send mode no thread runs; every Send call goes through SendBlock, which writes one block under
 * send_lock_. Start, Stop and the loop share running_, and Stop wakes a blocked read with
 * AbortWait before it joins the thread.
 */
#include "PMDesktop/PMHIDEventProcessor.h"

#include <memory>
#include <string>

#include "base/logging.h"
#include "common/PMStream.h"

namespace {

const char kRunSig[] = "virtual void PMHIDEventProcessor::Run()";
// Each send waits at most this long for the channel.
const int kSendTimeoutSeconds = 10;

}  // namespace

PMHIDEventProcessor::PMHIDEventProcessor()
    : send_mode_(false), running_(false), channel_(nullptr) {}

PMHIDEventProcessor::~PMHIDEventProcessor() {
  // Clears running_ and wakes a blocked read first, so the join that follows does not wait for the
  // peer's next record.
  Stop();
  // A loop that ended by itself has left its thread to be joined.
  talk_base::Thread::Stop();
}

bool PMHIDEventProcessor::Init(bool send) {
  send_mode_ = send;
  return true;
}

bool PMHIDEventProcessor::SetHIDChannel(PMStream* stream) {
  if (channel_)
    return false;
  channel_ = stream;
  return true;
}

void PMHIDEventProcessor::Start() {
  if (!channel_)
    return;
  running_ = true;
  // Send mode only sets running_. SendBlock never reads the flag, and Stop returns before it
  // touches the channel.
  if (!send_mode_)
    talk_base::Thread::Start();
}

void PMHIDEventProcessor::Stop() {
  // The exchange lets only the caller that actually clears the flag go on, so a second Stop, or a
  // Stop before Start, returns at once.
  if (!running_.exchange(false))
    return;
  if (send_mode_)
    return;
  channel_->AbortWait();
  talk_base::Thread::Stop();
}

bool PMHIDEventProcessor::ReadWhole(void* buffer, int32_t length, const char* kind) {
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  const size_t total = static_cast<size_t>(length);
  // Reads again until the whole block has arrived. For example, a 20-byte record delivered as 12
  // bytes and then 8 bytes: the first pass leaves done at 12, and the second asks for 8 at out +
  // 12 and ends the loop at 20. A length of 0 returns true without reading.
  while (done < total) {
    size_t read = 0;
    int error = 0;
    const talk_base::StreamResult result =
        channel_->SyncRead(out + done, total - done, &read, &error, -1, 0);
    // What arrived before a pause or a failure stays: the rest of the block follows it.
    done += read;
    if (result == talk_base::SR_SUCCESS) {
      // A success that delivers zero bytes is taken as the end of the stream; otherwise the loop
      // would ask again forever.
      if (read == 0) {
        LOG(LS_ERROR) << kRunSig << ": "
                      << "HID" << kind << " channel gave no data, stream ended";
        return false;
      }
      continue;
    }
    // PMSTREAM_ERROR_TRY_AGAIN marks a hold-on and ends the loop; any other blocked result reads
    // again.
    if (result == talk_base::SR_BLOCK) {
      if (error == PMSTREAM_ERROR_TRY_AGAIN) {
        LOG(LS_INFO) << "HID" << kind << " processor needs to quit because of channel hold-on";
        return false;
      }
      continue;
    }
    if (result == talk_base::SR_EOS) {
      LOG(LS_ERROR) << kRunSig << ": "
                    << "HID" << kind << " channel ended by the peer";
      return false;
    }
    LOG(LS_ERROR) << kRunSig << ": "
                  << "HID" << kind << " channel received error! Error code:" << error;
    return false;
  }
  return true;
}

// A length outside [0, kHIDMaxPayload] returns false and ends the loop, because the unread payload
// bytes would otherwise be taken as the next record.
bool PMHIDEventProcessor::ReceivePayload(const HIDEvent& event) {
  // The peer sets the length: it is checked before anything is allocated.
  if (event.param2 < 0 || event.param2 > kHIDMaxPayload) {
    LOG(LS_ERROR) << kRunSig << ": "
                  << "HID payload length out of range:" << event.param2 << ", type:" << event.type;
    return false;
  }
  // The kind is used only in the log text.
  const char* kind = event.type == HID_EVENT_UART ? " UART"
                     : event.type == HID_EVENT_IR ? " IR"
                                                  : "";
  // An empty payload still gets a one-byte buffer, so the pointer handed on is valid; ReadWhole
  // reads nothing for it.
  std::unique_ptr<char[]> payload(new char[event.param2 > 0 ? event.param2 : 1]);
  if (!ReadWhole(payload.get(), event.param2, kind))
    return false;

  // The count is the peer's too: a handler reads that many contacts or bytes from the payload.
  const int64_t needed =
      event.type == HID_EVENT_TOUCH
          ? static_cast<int64_t>(event.param1) * static_cast<int64_t>(sizeof(HIDTouchContact))
          : static_cast<int64_t>(event.param1);
  // The count is widened to 64 bits, so count times contact size cannot overflow. With contacts of
  // s bytes, a touch record with param1 3 needs 3·s bytes; a UART record with param1 5 and param2
  // 4 is dropped.
  if (event.param1 < 0 || needed > event.param2) {
    LOG(LS_ERROR) << kRunSig << ": "
                  << "HID" << kind << " record dropped, count:" << event.param1
                  << " does not fit payload length:" << event.param2;
    // Only this record is dropped. Its payload was read in full, so the stream stays aligned and
    // the loop goes on.
    return true;
  }
  switch (event.type) {
    case HID_EVENT_TOUCH:
      SignalTouchEvent(payload.get(), event.param1, event.param2);
      break;
    case HID_EVENT_UART:
      SignalUARTEvent(payload.get(), event.param1);
      break;
    // Run sends only touch, UART and IR here, so this branch handles IR.
    default:
      SignalIREvent(payload.get(), event.param1);
      break;
  }
  return true;
}

void PMHIDEventProcessor::Run() {
  LOG(LS_INFO) << "Start receive HID event!";
  while (running_) {
    HIDEvent event = {};
    // A failed read of the header ends the loop; the empty kind gives the plain "HID" log text.
    if (!ReadWhole(&event, sizeof(event), ""))
      break;
    bool go_on = true;
    switch (event.type) {
      case HID_EVENT_MOUSE:
        SignalMouseEvent(event.action, event.param1, event.param2);
        break;
      case HID_EVENT_KEYBOARD:
        SignalKeyboardEvent(event.action, event.symbol);
        break;
      case HID_EVENT_REMOTE_CONTROL:
        SignalRemoteControlEvent(event.action, event.param1, event.param2);
        break;
      case HID_EVENT_TOUCHPAD:
        SignalTouchPadEvent(event.action, event.param1, event.param2);
        break;
      case HID_EVENT_TOUCH:
      case HID_EVENT_UART:
      case HID_EVENT_IR:
        go_on = ReceivePayload(event);
        break;
      default:
        // Unknown types carry no payload: the next record follows.
        break;
    }
    // Only a payload record can end the loop here; fixed events leave go_on true.
    if (!go_on)
      break;
  }
  LOG(LS_INFO) << "HID receiver work done!!!";
}

void PMHIDEventProcessor::SendBlock(const void* block,
                                    int32_t length,
                                    const char* function,
                                    const char* text) {
  // The lock is taken before the checks, so the write of each block never interleaves with another
  // sender's.
  talk_base::CritScope lock(&send_lock_);
  // A negative length is dropped without a log.
  if (!send_mode_ || !channel_ || length < 0)
    return;
  size_t written = 0;
  int error = 0;
  const talk_base::StreamResult result = channel_->SyncWrite(
      block, static_cast<size_t>(length), &written, &error, kSendTimeoutSeconds, 0);
  // A failed write is only logged; the caller gets no result.
  if (result != talk_base::SR_SUCCESS)
    LOG(LS_ERROR) << function << ": " << text;
}

void PMHIDEventProcessor::SendHIDEvent(HIDEvent& event) {
  SendBlock(&event, sizeof(event), "void PMHIDEventProcessor::SendHIDEvent(HIDEvent&)",
            " Send HID event to peer error");
}

void PMHIDEventProcessor::SendHIDTouchEvent(const void* block, int32_t length) {
  SendBlock(block, length, "void PMHIDEventProcessor::SendHIDTouchEvent(const void*, int32_t)",
            " Send HID event to peer error");
}

void PMHIDEventProcessor::SendHIDUARTEvent(const void* block, int32_t length) {
  SendBlock(block, length, "void PMHIDEventProcessor::SendHIDUARTEvent(const void*, int32_t)",
            " Send HID UART event to peer error");
}

void PMHIDEventProcessor::SendHIDIREvent(const void* block, int32_t length) {
  SendBlock(block, length, "void PMHIDEventProcessor::SendHIDIREvent(const void*, int32_t)",
            " Send HID IR event to peer error");
}
