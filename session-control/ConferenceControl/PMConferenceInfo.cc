/*
 * Implements the conference session feature, which carries no media, reports fixed options and
 * requires the command and data services. Init records the feature thread and its queue serial.
 * OnComponentStateChanged, called from any thread, posts an end report to that thread only while
 * its queue is alive, and OnMessage turns the first report into the leaving flag and
 * SignalStatusChanged. Start, Play and Stop only move the state between initialised, running and
 * stopped.
 */
#include "session-control/ConferenceControl/PMConferenceInfo.h"

#include "PMFeature/PMFeatureScopes.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMServiceNames.h"
#include "base/logging.h"
#include "base/messagequeue.h"
#include "base/thread.h"
#include "common/PMStream.h"

namespace {

const uint32_t kSupportOptions = 0x36;
const uint32_t kDefaultOptions = 2;

}  // namespace

PMConferenceInfo::PMConferenceInfo()
    : feature_thread_(nullptr),
      feature_thread_serial_(0),
      state_(PMCOMPONENT_STATE_CREATED),
      leaving_(false),
      used_stream_types_(0),
      command_service_(nullptr),
      data_service_(nullptr) {}

PMConferenceInfo::~PMConferenceInfo() = default;

void PMConferenceInfo::OnMessage(talk_base::Message* msg) {
  // The leaving check means only the first end report emits anything; a second report of 1007 only
  // frees its payload.
  if (msg->message_id == MSG_CONFERENCEINFO_EXIT && !leaving_) {
    LOG(LS_INFO) << "PMConferenceInfo prepare to leave!";
    leaving_ = true;
    SignalStatusChanged(this, PMCOMPONENT_STATE_ENDED);
  }
  // The payload is freed here for every message, whatever its id.
  delete msg->pdata;
  msg->pdata = nullptr;
}

bool PMConferenceInfo::Init(talk_base::Thread* thread, bool /*host*/) {
  feature_thread_ = thread;
  // The serial lets OnComponentStateChanged post only while this thread's queue is alive; with no
  // thread it stays 0 and nothing is ever posted.
  feature_thread_serial_ = thread ? thread->serial() : 0;
  // The board scope lasts just for the call below, so an override of InitWithBoardPublished sees
  // the board published on the calling thread.
  PMFeatureBoardScope board(&BulletinBoard);
  InitWithBoardPublished();
  return true;
}

void PMConferenceInfo::InitWithBoardPublished() {
  state_ = PMCOMPONENT_STATE_INITIALISED;
}

void PMConferenceInfo::SetStreamHub(PMStreamHub* hub) {
  RERirezaFeature::SetStreamHub(hub);
}

void PMConferenceInfo::Play() {
  Start();
}

bool PMConferenceInfo::Start() {
  state_ = PMCOMPONENT_STATE_RUNNING;
  return true;
}

bool PMConferenceInfo::Stop() {
  LOG(LS_INFO) << "Feature ConferenceInfo exited!";
  state_ = PMCOMPONENT_STATE_STOPPED;
  return true;
}

uint32_t PMConferenceInfo::GetSupportOptions() {
  return kSupportOptions;
}

uint32_t PMConferenceInfo::GetDefaultOptions() {
  return kDefaultOptions;
}

uint32_t PMConferenceInfo::GetRequirement() {
  return 0;
}

uint32_t PMConferenceInfo::GetRequiredServices() {
  return PMSERVICE_COMMAND | PMSERVICE_DATA;
}

bool PMConferenceInfo::SetServiceProvider(std::string name, void* provider) {
  if (name == kRERirezaCommandServiceName)
    command_service_ = provider;
  else if (name == kRERirezaDataServiceName)
    data_service_ = provider;
  return true;
}

bool PMConferenceInfo::IsStarted() {
  return state_ == PMCOMPONENT_STATE_RUNNING;
}

bool PMConferenceInfo::IsRunning() {
  // After the end report the state stays running, so IsStarted stays true while IsRunning turns
  // false.
  return state_ == PMCOMPONENT_STATE_RUNNING && !leaving_;
}

bool PMConferenceInfo::SupportConcurrent() {
  return true;
}

void PMConferenceInfo::OnChannelSetupStart(unsigned int* stream_types) {
  // A null pointer is tolerated; setting zero asks for no channels of this feature's own.
  if (stream_types)
    *stream_types = 0;
}

void PMConferenceInfo::OnChannelSetupDone(unsigned int stream_types) {
  used_stream_types_ = stream_types;
}

void PMConferenceInfo::OnComponentStateChanged(void* /*component*/, int state) {
  // Only the ended state is forwarded, and only once Init has given a feature thread; every other
  // state is ignored.
  if (state != PMCOMPONENT_STATE_ENDED || !feature_thread_)
    return;
  // The report may come after the session's thread has gone; a dead queue is not touched.
  talk_base::MessageQueueManager::PostIfAlive(feature_thread_, feature_thread_serial_, this,
                                              MSG_CONFERENCEINFO_EXIT);
}
