/*
 * Captures one still picture of the desktop into a rectangle the caller gives. Init and Start hand
 * the build to "GUIThreadExecutor" as the feature init and start operations, and OnExecute turns
 * these into HosterInit and HosterStart; Init returns the outcome HosterInit left in
 * m_isInitialized. Snapshot works only after HosterInit made the frame reader, and HosterStart
 * started it. Stop and the destructor stop the platform desktop, and the state keeps that from
 * happening twice.
 */
#include "PMSupport/PMDesktopSnapshoter.h"

#include <cstdlib>

#include "PMFeature/Desktop.h"
#include "PMVideoStream/VideoStreamProducer/VSFrameBuffer.h"
#include "PMVideoStream/VideoStreamProducer/VideoFrameReader.h"
#include "RERireza/PMServiceNames.h"
#include "base/logging.h"
#include "common/FacilityManager.h"
#include "common/PMOperationManager.h"

namespace {

// The reconfiguration that makes a reader rebuild its capture for the new buffers.
const int kReconfigureRebuildCapture = 101;

}  // namespace

PMDesktopSnapshoter::PMDesktopSnapshoter()
    : m_pDesktop(nullptr), m_pFrameReader(nullptr), m_State(kCreated), m_isInitialized(false) {}

PMDesktopSnapshoter::~PMDesktopSnapshoter() {
  // A desktop is stopped here only when Stop has not already stopped it.
  if (m_pDesktop && m_State != kStopped)
    m_pDesktop->Stop();
  delete m_pDesktop;
}

void PMDesktopSnapshoter::OnExecute(const std::string& name, PMDictionary*, PMDictionary*) {
  if (name == kPMFeatureInitOperation)
    m_isInitialized = HosterInit();
  else if (name == kPMFeatureStartOperation)
    HosterStart();
}

void PMDesktopSnapshoter::OnReturn(const std::string&, PMDictionary*) {}

bool PMDesktopSnapshoter::Init() {
  m_State = kInitialising;
  PMOperationManager::GetOperationManager()->ExecOperation(
      kPMGUIThreadExecutorName, this, kPMFeatureInitOperation, PMDictionary(), true);
  return m_isInitialized;
}

void PMDesktopSnapshoter::Start() {
  PMOperationManager::GetOperationManager()->ExecOperation(
      kPMGUIThreadExecutorName, this, kPMFeatureStartOperation, PMDictionary(), true);
}

void PMDesktopSnapshoter::Stop() {
  if (m_State == kStopped)
    return;
  if (m_pDesktop)
    m_pDesktop->Stop();
  m_State = kStopped;
  LOG(LS_INFO) << "PMDesktopSnapshoter stop!";
}

bool PMDesktopSnapshoter::HosterInit() {
  m_pDesktop = static_cast<Desktop*>(
      FacilityManager::GetFacilityManager()->CreateFacility(static_cast<int>(PM_DESKTOP_CATEGORY)));
  // HID events come from the peer: the desktop receives them.
  if (m_pDesktop && m_pDesktop->Init(false))
    m_pFrameReader = m_pDesktop->GetVideoFrameReader();
  if (m_pDesktop && m_pFrameReader)
    return true;
  // A desktop that failed Init or gave no reader is deleted and all pointers reset, so Snapshot
  // returns false afterwards.
  delete m_pDesktop;
  m_pDesktop = nullptr;
  m_pFrameReader = nullptr;
  return false;
}

void PMDesktopSnapshoter::HosterStart() {
  m_State = kRunning;
  if (!m_pDesktop || !m_pFrameReader)
    return;
  m_pDesktop->Start();
  m_pFrameReader->Start();
}

bool PMDesktopSnapshoter::Snapshot(unsigned char** data, uint32_t* size, PMSRect& rect) {
  *data = nullptr;
  *size = 0;
  if (!m_pFrameReader)
    return false;
  PMSRect source = m_pFrameReader->GetFrameSize();
  VSFrameBufferList* list = m_pFrameReader->GetFrameBufferList();
  if (!list)
    return false;
  // One buffer of the requested rectangle's size is set up, both as source and destination box.
  if (!list->SetupBuffers(1, rect, rect)) {
    LOG(LS_ERROR) << "VS Frame buffer setup fail";
    return false;
  }
  m_pFrameReader->Reconfigure(kReconfigureRebuildCapture);
  VSFrameBuffer* buffer = list->GetFirst();
  if (!buffer)
    return false;
  PMSRect destination = rect;
  // A portrait source keeps its aspect: the destination width is scaled to the rectangle's height
  // and centred, e.g. source 1080x1920 into 640x360 gives a width of 360*1080/1920, about 202,
  // placed about 219 from the left.
  if (source.width < source.height) {
    destination.width = rect.height * source.width / source.height;
    destination.x = (rect.width - destination.width) / 2;
  }
  if (!m_pFrameReader->CaptureFrameToFrameBuffer(buffer, rect, source, destination)) {
    LOG(LS_ERROR) << "Capture Display failed!!!";
    return false;
  }
  buffer->CopyData(data, 1);
  if (!*data)
    return false;
  *size = static_cast<uint32_t>(rect.width * rect.height * 4.0f);
  return true;
}

void PMDesktopSnapshoter::OnComponentStateChanged(void*, int) {}
