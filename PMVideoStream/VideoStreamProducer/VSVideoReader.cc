/*
 * Gives video reader stages their defaults: most hooks do nothing or report false, and the two
 * data callbacks re-emit on the reader's own signals. A concrete reader is set up through
 * Init(reader), which sets its ability flag and then connects the frame reader's reconfiguration
 * signal to OnFrameReaderReconfig.
 */
#include "PMVideoStream/VideoStreamProducer/VSVideoReader.h"

const char VSVideoReader::kBlankDesktopProperty[] = "PM_DESKTOP_CONFIG_BlankDesktop";

VSVideoReader::VSVideoReader()
    : m_Ability(0),
      m_FrameReader(nullptr),
      m_Reserved1(0),
      m_Reserved2(0),
      m_ReservedFlag1(0),
      m_ReservedFlag2(0),
      m_ReservedScale(1.0f) {}

VSVideoReader::~VSVideoReader() {
  // Waits for an emission of the frame reader's signal in progress on another thread.
  sigslot::has_slots<sigslot::multi_threaded_local>::disconnect_all();
}

bool VSVideoReader::Init() {
  return false;
}

bool VSVideoReader::Init(VideoFrameReader* reader) {
  InitAbility();
  SetVideoFrameReader(reader);
  return true;
}

bool VSVideoReader::Suspend() {
  return false;
}

bool VSVideoReader::Resume() {
  return false;
}

void VSVideoReader::HoldOn() {}

void VSVideoReader::ResumeHoldOn() {}

void VSVideoReader::PreStop() {}

void VSVideoReader::OnVideoReconfig(void*) {}

bool VSVideoReader::ConnectUpStream(void*) {
  return false;
}

void VSVideoReader::OnWorkStart() {}

void VSVideoReader::OnWorkStop() {}

void VSVideoReader::OnWorkDone() {}

void VSVideoReader::DoWork() {}

void VSVideoReader::OnMessage(talk_base::Message*) {}

void VSVideoReader::OnDataReady(int kind, void* record) {
  SignalDataReady(kind, record);
}

void VSVideoReader::OnDataRequest(int kind, void* request) {
  SignalDataRequest(kind, request);
}

void VSVideoReader::OnServiceRequest(std::string, void**) {}

void VSVideoReader::SetVideoFrameReader(VideoFrameReader* reader) {
  m_FrameReader = reader;
  // The connection is made through the reader's locking slot holder, so the destructor's
  // disconnect_all also removes it.
  if (reader)
    reader->SignalFrameReaderReconfig.connect(this, &VSVideoReader::OnFrameReaderReconfig);
}
