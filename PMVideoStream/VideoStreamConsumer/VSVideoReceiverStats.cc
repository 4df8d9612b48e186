// Delivery, pacing and the rate statistics of the generic video receiver. Worker thread.
#include <cstdio>

#include "PMVideoStream/VideoStreamConsumer/VSReceiverBoards.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverGeneric.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "base/logging.h"
#include "common/NotificationManager.h"
#include "common/PMOperationManager.h"
#include "common/PMPropertySheet.h"
#include "common/PMSystemTick.h"

namespace {

// Maxima older than 600000 ms (10 minutes) are replaced by the current rates.
const uint32_t kMaximaLifetimeMs = 600000;
const int kCheckPoint = 5;

}  // namespace

// The checkpoint notification is posted only while m_CheckPointPosted is false, which is once per
// receiver in the code shown.
void VSVideoReceiverGeneric::Deliver(VideoData* record) {
  if (!m_CheckPointPosted) {
    m_CheckPointPosted = true;
    PMDictionary point;
    point["CHECKPOINT"] = PMObj(kCheckPoint);
    NotificationManager::GetNotificationManager()->PostNotification(kVSCheckPointsNotification,
                                                                    &point);
    if (!m_FirstDelivered)
      LOG(LS_INFO) << "VIDEO - i-Frame received";
  }
  record->scale = static_cast<uint32_t>(m_Scale.load());
  record->arrivalTime = PMGetTicks();
  // The extra reference keeps the record and its buffer alive through SignalDataReady and the
  // write to the recording file.
  record->AddRef();
  SignalDataReady(0, record);
  if (m_RecordVideo && m_RecordFile && record->buffer) {
    fwrite(record->buffer, 1, record->length, m_RecordFile);
    fflush(m_RecordFile);
  }
  record->Release();
}

// The period is in whole milliseconds: at 30 fps it is 33 ms, so with 20 ms elapsed the loop
// sleeps 13 ms. A negative difference is raised by 1000.
void VSVideoReceiverGeneric::Pace() {
  if (m_CurrentFPS <= 0)
    return;
  const uint32_t now = PMGetTicks();
  int elapsed = static_cast<int>(now - m_PaceMark);
  if (elapsed < 0)
    elapsed += 1000;
  const int period = 1000 / m_CurrentFPS;
  if (elapsed < period) {
    VSSleepMs(period - elapsed);
    m_PaceMark = PMGetTicks();
  } else {
    m_PaceMark = now;
  }
}

void VSVideoReceiverGeneric::ShowStatusInfoEnable(bool on) {
  PMPropertySheet* sheet = PlayerSheet();
  PMObj source;
  // A stream source of 1 turns the statistics off, whatever the configuration says.
  if (sheet && sheet->GetProperty(kVSStreamSource, source) && static_cast<int>(source) == 1)
    on = false;
  if (on) {
    StartMeasure();
    m_ShowStatusInfo = true;
  } else {
    m_ShowStatusInfo = false;
  }
}

void VSVideoReceiverGeneric::StartMeasure() {
  m_FrameCount = m_ByteCount = 0;
  m_FPS = m_BPS = m_FPSMax = m_BPSMax = 0;
  m_LastTime = PMGetTicks();
  m_Now = m_Elapsed = 0;
  m_MaxTime = m_LastTime;
}

void VSVideoReceiverGeneric::AddFrameCount(unsigned frames, unsigned bytes) {
  m_FrameCount += frames;
  m_ByteCount += bytes;
  // Rates are computed once more than 60 frames have been counted, so every report covers at least
  // 61 frames.
  if (m_FrameCount > 60) {
    unsigned f, b, e;
    CheckFPS(f, b, e);
  }
}

void VSVideoReceiverGeneric::CheckFPS(unsigned& frames, unsigned& bytes, unsigned& elapsed) {
  m_Now = PMGetTicks();
  m_Elapsed = m_Now - m_LastTime;
  m_LastTime = m_Now;
  elapsed = m_Elapsed;
  frames = m_FrameCount;
  bytes = m_ByteCount;
  m_FrameCount = m_ByteCount = 0;
  const float seconds = static_cast<float>(elapsed / 1000.0);
  m_FPS = static_cast<float>(frames) / seconds;
  // The rate is in megabits: 1,310,720 bytes over 2000 ms gives 5, and 61 frames over the same
  // time give 30.5 fps.
  m_BPS = static_cast<float>(bytes) * 8.0f / seconds / 1048576.0f;
  const bool reset = m_MaxTime + kMaximaLifetimeMs < m_Now;
  if (reset)
    m_MaxTime = m_Now;
  if (reset || m_FPS > m_FPSMax) {
    m_FPSMax = m_FPS;
    m_MaxTime = m_Now;
  }
  if (reset || m_BPS > m_BPSMax) {
    m_BPSMax = m_BPS;
    m_MaxTime = m_Now;
  }
  PMDictionary args;
  args["DisplayViewID"] = PMObj(static_cast<unsigned int>(m_DisplayViewID));
  args["FPS"] = PMObj(m_FPS);
  args["FPS_MAX"] = PMObj(m_FPSMax);
  args["BPS"] = PMObj(m_BPS);
  args["BPS_MAX"] = PMObj(m_BPSMax);
  // Signal strength and round-trip time are sent as fixed values.
  args["RSSI_dB"] = PMObj(-9999);
  args["RSSI_Percent"] = PMObj(-9999);
  args["RTT"] = PMObj(0.0f);
  PMDictionary result;
  PMOperationManager::GetOperationManager()->ExecSelfOperation(
      "GUIStatusInfoExecutor", "PM_OP_StatusInfo_Update", &args, &result);
}
