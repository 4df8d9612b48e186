/*
 * Hands each record from the stage in front to a platform frame render and publishes a reference
 * clock, carrying the latest record's time stamp, on the thread's bulletin board. Init fetches the
 * board from the calling thread and creates the clock. OnDataReady updates the clock and renders
 * unless the stage is suspended, and then always asks upstream for the next record. The destructor
 * withdraws the clock from the board before freeing it. The nested configuration and factory
 * register themselves while their instances live.
 */
#include "PMVideoStream/VideoStreamConsumer/VSVideoRender.h"

#include "PMVideoStream/VideoStreamConsumer/VSReceiverBoards.h"
#include "PMVideoStream/VideoStreamConsumer/VideoFrameRender.h"
#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "base/logging.h"

const char kVSVideoRenderName[] = "VS_Video_Render";

VSVideoRender::Configuration::Configuration() {
  AddConfiguration(kVSConfigStreamMode, PMObj(0));
}

VSVideoRender::Configuration::~Configuration() {
  RemoveConfiguration(kVSConfigStreamMode);
}

VSVideoRender::Factory::Factory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(kVSVideoRenderCategory, kVSVideoRenderName,
                                                         this);
}

VSVideoRender::Factory::~Factory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(kVSVideoRenderCategory,
                                                           kVSVideoRenderName);
}

void* VSVideoRender::Factory::CreateFacility(const std::string& name) {
  if (name != kVSVideoRenderName)
    return nullptr;
  return new VSVideoRender();
}

VSVideoRender::VSVideoRender()
    : m_pFrameRender(nullptr),
      m_pImageData(new ImageData()),
      m_bSuspended(false),
      m_pRefClock(nullptr),
      m_pBoard(nullptr),
      m_InputRecord(kInputVideoData) {}

VSVideoRender::~VSVideoRender() {
  // The board must not keep a clock that is gone.
  if (m_pBoard && m_pRefClock && m_pBoard->m_MediaClock == m_pRefClock)
    m_pBoard->m_MediaClock = nullptr;
  delete m_pRefClock;
  delete m_pImageData;
}

bool VSVideoRender::Init() {
  // The consumer has to use Init(VideoFrameRender*): this overload makes no clock and takes no
  // render.
  return false;
}

bool VSVideoRender::Init(VideoFrameRender* render) {
  LOG(LS_INFO) << "virtual bool VSVideoRender::Init(VideoFrameRender*) In.";
  SetVideoFrameRender(render);
  // The board is whatever the calling thread has registered, so Init must run where the consumer
  // has registered its bulletin board. Otherwise m_pBoard is null and the clock is never
  // published.
  m_pBoard = VSBulletinBoard::FromThread();
  // A second Init keeps the existing clock, so readers already holding it keep following the same
  // object.
  if (!m_pRefClock)
    m_pRefClock = new RefClock();
  if (m_pBoard)
    m_pBoard->m_MediaClock = m_pRefClock;
  return true;
}

void VSVideoRender::OnDataReady(int, void* record) {
  if (!m_bSuspended.load() && record) {
    // m_InputRecord chooses the field: an ImageData timestamp or a VideoData wideTimestamp
    // converted to int64. A mismatch would misread the record's layout.
    const int64_t pts = m_InputRecord == kInputImageData
                            ? static_cast<ImageData*>(record)->timestamp
                            : static_cast<int64_t>(static_cast<VideoData*>(record)->wideTimestamp);
    if (m_pRefClock)
      m_pRefClock->SetCurrentTime(pts);
    if (m_pFrameRender)
      m_pFrameRender->RenderFrame(record);
  }
  // The stage in front hands over the next record only when asked.
  SignalDataRequest(0, nullptr);
}

void VSVideoRender::OnDataRequest(int, void*) {}

void VSVideoRender::OnServiceRequest(std::string, void**) {}

void VSVideoRender::Start() {
  LOG(LS_INFO) << "virtual void VSVideoRender::Start() In.";
  if (m_pFrameRender)
    m_pFrameRender->Start();
}

void VSVideoRender::Destroy(bool) {
  LOG(LS_INFO) << "virtual void VSVideoRender::Destroy(bool) In.";
  // Nothing of the stage may be used after this call. The destructor clears the board's clock
  // before freeing it.
  delete this;
}

bool VSVideoRender::Suspend() {
  // The flag is set before the render is suspended, so records arriving meanwhile skip the clock
  // update and the render call but still request the next record.
  m_bSuspended = true;
  if (m_pFrameRender)
    m_pFrameRender->Suspend();
  return true;
}

bool VSVideoRender::Resume() {
  if (m_pFrameRender)
    m_pFrameRender->Resume();
  // The render is resumed before the flag clears, so no record reaches it while it is still
  // paused.
  m_bSuspended = false;
  return true;
}

void VSVideoRender::PreStop() {
  if (m_pFrameRender)
    m_pFrameRender->Stop();
}

bool VSVideoRender::IsSuspended() {
  return m_bSuspended.load();
}

void VSVideoRender::SetVideoFrameRender(VideoFrameRender* render) {
  m_pFrameRender = render;
}

void VSVideoRender::SetRenderingImage(ImageData* image) {
  if (!image)
    return;
  *m_pImageData = *image;
  if (m_pFrameRender)
    m_pFrameRender->SetRenderingImage(image);
}

void* VSVideoRender::GetRenderingService() {
  return m_pFrameRender ? m_pFrameRender->GetRenderingService() : nullptr;
}
