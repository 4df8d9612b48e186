/*
 * Runs a thread that reads byte-rate words from the streaming gate, one after another. In video
 * pace mode it publishes each word as the current-BPS feature property; in other modes the words
 * are read and discarded.
 */
#include "PMVideoStream/VideoStreamProducer/VSPPaceControlExThread.h"

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "PMVideoStream/VideoStreamProducer/VSStreamingGate.h"
#include "common/PMPropertySheet.h"

namespace {
const int kPaceModeVideo = 2;
}  // namespace

VSPPaceControlExThread::VSPPaceControlExThread(VSStreamingGate* gate)
    : m_Gate(gate), m_Board(nullptr), m_Mode(-1), m_Running(false) {
  SetName("VSPPaceControlEx", this);
}

VSPPaceControlExThread::~VSPPaceControlExThread() {
  Stop();
}

bool VSPPaceControlExThread::Init(int mode, VSBulletinBoard* board) {
  m_Mode = mode;
  m_Board = board;
  return true;
}

bool VSPPaceControlExThread::Start() {
  // The flag is set before the thread starts, so Run's first check sees it.
  m_Running = true;
  return talk_base::Thread::Start();
}

void VSPPaceControlExThread::Stop() {
  // Clearing the flag first lets Run leave once its current read returns; the base's Stop then
  // joins the thread.
  m_Running = false;
  talk_base::Thread::Stop();
}

void VSPPaceControlExThread::Run() {
  while (m_Running.load()) {
    unsigned int word = 0;
    // A -1 from the gate ends the thread for good, without waiting for Stop.
    if (m_Gate->ReadPaceControlMsg(word) == -1)
      break;
    if (m_Mode != kPaceModeVideo)
      continue;
    // A read that timed out publishes 0.
    PMPropertySheet* sheet = VSFeatureSheet(m_Board);
    if (sheet)
      sheet->SetProperty(kVSCurrentBPS, PMObj(word));
  }
}
