/*
 * Implements a transport-stream receiver whose worker logs and returns at once, so OnWorkDone
 * reports the stage ended soon after the thread starts. Init only takes the calling thread's
 * bulletin board. OnDataRequest and OnWorkStop set the stage's event.
 */
#include "PMVideoStream/VideoStreamConsumer/VSTSReceiver.h"

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "RERireza/PMComponentState.h"
#include "base/logging.h"

VSTSReceiver::VSTSReceiver()
    : m_Event(false, true), m_BulletinBoard(nullptr), m_Flag1(0), m_Flag2(0), m_Word(0) {}

VSTSReceiver::~VSTSReceiver() {}

bool VSTSReceiver::Init() {
  m_BulletinBoard = VSBulletinBoard::FromThread();
  return true;
}

void VSTSReceiver::OnDataReady(int, void*) {}

void VSTSReceiver::OnDataRequest(int, void*) {
  m_Event.Set();
}

void VSTSReceiver::STOP() {
  m_Flag2 = 0;
}

void VSTSReceiver::OnMessage(talk_base::Message* msg) {
  PMSignalThread::OnMessage(msg);
}

void VSTSReceiver::OnWorkStart() {
  // Cleared on each start, so a restarted worker begins with the first flag at 0.
  m_Flag1 = 0;
}

void VSTSReceiver::OnWorkStop() {
  m_Event.Set();
}

void VSTSReceiver::OnWorkDone() {
  LOG(LS_INFO) << "virtual void VSTSReceiver::OnWorkDone()"
               << ": "
               << "VIDEO - Video Receive WorkDone";
  // The status is sent through the VSVideoReceiver base pointer of this two-base object.
  SignalComponentStatus(static_cast<VSVideoReceiver*>(this), PMCOMPONENT_STATE_ENDED);
}

void VSTSReceiver::DoWork() {
  LOG(LS_INFO) << "virtual void VSTSReceiver::DoWork()"
               << ": "
               << "RD814 TS Receiver Stop";
}
