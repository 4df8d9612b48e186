/*
 * Runs the video stream consumer. A worker thread starts the audio and video stages, processes
 * posted messages until the state leaves running, then pre-stops and releases the stages. Streams
 * are fetched from a hub by type. The pace stream carries control words that downstream data
 * requests trigger through SendPaceWord, which folds pending scale changes and key-frame requests
 * in under m_PaceLock. Configuration keys and property-sheet observers, called on other threads,
 * turn stream configuration changes into messages that the worker applies with the bulletin board
 * registered as a thread facility. Failures are reported at most once per run through
 * SignalComponentStatus.
 */
#include "PMVideoStream/VideoStreamConsumer/VideoStreamConsumerExtended.h"

#include <memory>

#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "PMVideoStream/VideoStreamCommon/VSMediaWire.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioDecoder.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioReceiver.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSDemuxer.h"
#include "PMVideoStream/VideoStreamConsumer/VSFilter.h"
#include "PMVideoStream/VideoStreamConsumer/VSRecorder.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoDecoder.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiver.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoRender.h"
#include "PMVideoStream/VideoStreamConsumer/VideoFrameRender.h"
#include "PMVideoStream/VideoStreamConsumer/VideoStreamConsumerExtendedConfiguration.h"
#include "RERireza/CommandService.h"
#include "RERireza/PMComponentState.h"
#include "base/logging.h"
#include "common/NotificationManager.h"
#include "common/PMPropertySheet.h"
#include "common/PMStream.h"

namespace {

const char kConfigScale[] = "VS_Config_Scale";
const char kConfigForceI[] = "PM_VS_Streamer_Request_ForceI";
const char kConfigAVStream[] = "VS_Config_AVStream";
const char kVideoStreamConfig[] = "PM_VS_VideoStreamConfig";
const char kAudioStreamConfig[] = "PM_VS_AudioStreamConfig";
const char kAVStreamConfig[] = "PM_VS_AVStreamConfig";
const char kDisplayReconfig[] = "PM_VS_CMD_DisplayReconfig";
const char kCheckPoints[] = "Notification_CheckPoints";

// How long Stop waits for a worker that is still starting the stages.
const int kStartWaitMs = 2000;

// Stream types on the hub.
const uint32_t kVideoStreamType = 0x80;
const uint32_t kAudioStreamType = 0x2;
const uint32_t kAudioConfigStreamType = 0x1000;
const uint32_t kPaceStreamType = 0x800;

// A dictionary entry of |config| copied out, or null when it is absent, nil or not a dictionary.
PMDictionary* CopyDictionary(PMDictionary& config, const char* key) {
  // A missing key or a non-dictionary value gives null. Otherwise the caller owns a new copy, so
  // it outlives the configuration value it came from.
  auto it = config.find(key);
  if (it == config.end() || it->second.GetType() != OT_DIC)
    return nullptr;
  return new PMDictionary(*it->second.GetDic());
}

// One pace-control word on |stream| (null: an error), little-endian as the wire has it.
talk_base::StreamResult WritePaceWord(PMStream* stream, uint32_t word, int* error) {
  // A null stream gives SR_ERROR and leaves *error untouched, so callers log whatever they
  // initialised it to.
  if (!stream)
    return talk_base::SR_ERROR;
  uint8_t bytes[kVSPaceWordSize];
  VSWriteLE32(word, bytes);
  // SyncWriteAll's result is passed through unchanged; callers treat SR_BLOCK as a timeout.
  return stream->SyncWriteAll(bytes, sizeof(bytes), nullptr, error);
}

bool AsNumber(const PMObj& value, float* out) {
  // Only these six numeric types are accepted and converted to float; any other type leaves *out
  // unchanged and returns false.
  switch (value.GetType()) {
    case OT_S32:
    case OT_U32:
    case OT_S64:
    case OT_U64:
    case OT_F32:
    case OT_F64:
      *out = static_cast<float>(value);
      return true;
    default:
      return false;
  }
}

}  // namespace

VideoStreamConsumerExtended::AVConfigData::~AVConfigData() {
  // AVConfigData owns both dictionaries, and either may be null.
  delete video;
  delete audio;
}

VideoStreamConsumerExtended::VideoStreamConsumerExtended()
    : m_StreamHub(nullptr),
      m_VideoStream(nullptr),
      m_AudioStream(nullptr),
      m_AudioConfigStream(nullptr),
      m_PaceStream(nullptr),
      m_AudioReceiver(nullptr),
      m_AudioDecoder(nullptr),
      m_AudioRender(nullptr),
      m_VideoReceiver(nullptr),
      m_VideoDecoder(nullptr),
      m_Filter(nullptr),
      m_VideoRender(nullptr),
      m_Recorder(nullptr),
      m_Demuxer(nullptr),
      m_DelayScale(false),
      m_FirstRequest(true),
      m_PendingScale(0),
      m_KeyFrameRequest(0),
      m_State(PMCOMPONENT_STATE_CREATED),
      m_Board(),
      m_PullMode(true),
      m_FailureReported(false),
      m_AVSourceMode(kAVSourceNone),
      m_RenderAbility(0),
      m_RepairPending(false),
      m_StagesStarted(true, false),
      m_Started(false),
      m_Observing(false),
      m_FrameRender(nullptr) {
  // This is the consumer's own property sheet. ObserveSheets watches the three
  // stream-configuration entries on it.
  m_Board.m_PropertySheet = new PMPropertySheet();
  m_AudioFlowing = 1;
  m_VideoFlowing = 1;
  // All three keys default to integer 0. OnConfigChanged acts on the scale key and the AV stream
  // key only.
  AddConfiguration(kConfigScale, PMObj(0));
  AddConfiguration(kConfigForceI, PMObj(0));
  AddConfiguration(kConfigAVStream, PMObj(0));
}

VideoStreamConsumerExtended::~VideoStreamConsumerExtended() {
  // No notification may reach OnConfigChanged once this part is gone.
  RemoveConfiguration(kConfigScale);
  RemoveConfiguration(kConfigForceI);
  RemoveConfiguration(kConfigAVStream);
  // This is a no-op when no observers are registered.
  ObserveSheets(false);
  if (m_FrameRender)
    m_FrameRender->SignalDisplayReconfig.disconnect(this);
  DeleteAudioVideoStages();
  GiveUp(m_Demuxer);
  GiveUp(m_Recorder);
}

void VideoStreamConsumerExtended::AddStreamHub(PMStreamHub* hub) {
  m_StreamHub = hub;
  // A null hub clears m_StreamHub but leaves the stream pointers from an earlier hub as they were.
  if (!hub)
    return;
  m_AudioStream = hub->GetStream(kAudioStreamType);
  LOG(LS_INFO) << "AddStreamHub- AudioChannel:" << m_AudioStream;
  m_PaceStream = hub->GetStream(kPaceStreamType);
  LOG(LS_INFO) << "AddStreamHub- Pace control Channel:" << m_PaceStream;
  m_AudioConfigStream = hub->GetStream(kAudioConfigStreamType);
  LOG(LS_INFO) << "AddStreamHub- AudioConfigChannel:" << m_AudioConfigStream;
  m_VideoStream = hub->GetStream(kVideoStreamType);
  LOG(LS_INFO) << "AddStreamHub- VideoChannel:" << m_VideoStream;
}

void VideoStreamConsumerExtended::Start() {
  LOG_F(LS_INFO) << "In. State:" << m_State.load();
  // This records that the worker was launched, so Stop knows whether waiting for the stages to
  // start makes sense.
  m_Started = true;
  PMSignalThread::Start();
}

void VideoStreamConsumerExtended::Stop() {
  LOG_F(LS_INFO) << "In. State:" << m_State.load();
  if (m_State.load() == PMCOMPONENT_STATE_STOPPED)
    return;
  ObserveSheets(false);
  // Set before tearing down, so failures raised during the stop are never reported through
  // ReportFailure.
  m_FailureReported = true;
  // The worker turns 1001 into 1002 only (never over a stop), so this wait is a courtesy to a
  // worker still starting its stages, and it is bounded whatever they do.
  if (m_Started && m_State.load() == PMCOMPONENT_STATE_INITIALISED)
    m_StagesStarted.Wait(kStartWaitMs);
  // Wakes the worker's socket server so a ProcessMessages(-1) blocked there returns and the loop
  // can see the state change.
  worker()->socketserver()->WakeUp();
  Destroy(true);
}

bool VideoStreamConsumerExtended::IsSuspended() {
  return false;
}

int VideoStreamConsumerExtended::Command(const std::string& name,
                                         PMDictionary& args,
                                         PMCommandHandler* reply) {
  // Returns -1 for an unknown command name, 0 when the handler returns true, and 1 when it returns
  // false.
  auto it = m_CommandHandlers.find(name);
  if (it == m_CommandHandlers.end())
    return -1;
  return (this->*(it->second))(name, args, reply) ? 0 : 1;
}

void VideoStreamConsumerExtended::OnDataRequest(int, void*) {
  // Each request from the stage downstream sends exactly one pace word.
  SendPaceWord();
}

bool VideoStreamConsumerExtended::SendPaceControlMsg(int, uint32_t word) {
  // This shares the pace lock with SendPaceWord, so a word written here never interleaves with a
  // paced one. A timeout and an error both return false.
  talk_base::CritScope lock(&m_PaceLock);
  int error = 0;
  const talk_base::StreamResult result = WritePaceWord(m_PaceStream, word, &error);
  if (result == talk_base::SR_ERROR) {
    LOG(LS_ERROR) << " Send pacecontrol msg error:" << error;
    return false;
  }
  if (result == talk_base::SR_BLOCK) {
    LOG(LS_ERROR) << "Send pacecontrol msg timeout";
    return false;
  }
  return true;
}

// Every read and change of the sender's state and the write itself happen under the pace lock,
// so concurrent requests (receiver, key-frame command, repair) each send one whole word and none
// is lost or sent twice.
void VideoStreamConsumerExtended::SendPaceWord() {
  bool checkpoint = false;
  bool failed = false;
  // Scale indices to emit, in order (the queue's front, then the new scale's): at most two.
  int scales[2];
  int scaleCount = 0;
  {
    talk_base::CritScope lock(&m_PaceLock);
    int error = 0;
    // Until the first word succeeds, every request retries VS_PACE_FIRST. A failure also closes
    // the pace stream and ends the consumer through OnComponentStateChanged.
    if (m_FirstRequest) {
      const uint32_t word = VS_PACE_FIRST;
      LOG(LS_INFO) << "VSC sends VSP the initial video streamming";
      const talk_base::StreamResult result = WritePaceWord(m_PaceStream, word, &error);
      if (result == talk_base::SR_SUCCESS) {
        m_FirstRequest = false;
        checkpoint = true;
      } else {
        LOG(LS_ERROR) << "VSC - initial video streamming error";
        if (m_PaceStream)
          m_PaceStream->Close();
        failed = true;
      }
    } else {
      if (!m_PendingScaleIndices.empty()) {
        // A queued index of 0 is a placeholder that only delays; it emits no SignalScale.
        const int index = m_PendingScaleIndices.front();
        if (index != 0)
          scales[scaleCount++] = index;
        m_PendingScaleIndices.pop_front();
      }
      uint32_t word = VS_PACE_NOTHING;
      // A pending scale takes precedence over a key-frame request; the key-frame request stays
      // pending for a later word. Example: m_PendingScale 2 gives the word VS_PACE_SCALE_BASE|2
      // and index 1. A value of 1 gives index 0, and any other non-zero value gives index 2.
      if (m_PendingScale != 0) {
        word = VS_PACE_SCALE_BASE | m_PendingScale;
        const int index = m_PendingScale == 1 ? 0 : m_PendingScale == 2 ? 1 : 2;
        if (m_DelayScale) {
          // The queue is padded to two entries before the index is appended. Example: from an
          // empty queue it becomes [0,0,index], so SignalScale fires on the third later word
          // rather than on this one.
          while (m_PendingScaleIndices.size() < 2)
            m_PendingScaleIndices.push_back(0);
          m_PendingScaleIndices.push_back(index);
        } else {
          scales[scaleCount++] = index;
        }
        m_PendingScale = 0;
      } else if (m_KeyFrameRequest != 0) {
        word = VS_PACE_KEY_FRAME;
        m_KeyFrameRequest = 0;
      }
      // On a timeout nothing is retried: the pending scale or key-frame request was already
      // cleared above.
      const talk_base::StreamResult result = WritePaceWord(m_PaceStream, word, &error);
      if (result == talk_base::SR_ERROR) {
        LOG(LS_ERROR) << " Send pacecontrol msg error:" << error;
        failed = true;
      } else if (result == talk_base::SR_BLOCK) {
        LOG(LS_ERROR) << "Send pacecontrol msg timeout";
      }
    }
  }
  // Subscribers and the report run without the pace lock held: a slot may ask for a word itself.
  for (int i = 0; i < scaleCount; ++i)
    SignalScale(scales[i]);
  if (checkpoint) {
    PMDictionary payload;
    // Posted once, after the first pace word succeeds.
    payload["CHECKPOINT"] = PMObj(4);
    NotificationManager::GetNotificationManager()->PostNotification(kCheckPoints, &payload);
  }
  if (failed)
    OnComponentStateChanged(static_cast<PMVideoStreamer*>(this), PMCOMPONENT_STATE_ENDED);
}

void VideoStreamConsumerExtended::OnComponentStateChanged(void* stage, int status) {
  if (status == PMCOMPONENT_STATE_WORKER_FAILED) {
    // While m_RepairPending is set, further worker failures are dropped. Only the first one posts
    // a repair message, which carries the failing stage's pointer.
    if (m_RepairPending.exchange(true))
      return;
    worker()->Post(this, VSC_MSG_REPAIR_COMPONENT, new talk_base::TypedMessageData<void*>(stage));
  } else if (status == PMCOMPONENT_STATE_ENDED) {
    worker()->Post(this, VSC_MSG_COMPONENT_FAILED);
    // The wake-up lets a worker blocked in ProcessMessages handle the failure message at once.
    worker()->socketserver()->WakeUp();
  }
}

void VideoStreamConsumerExtended::OnConfigChanged(const std::string& key, PMObj& value) {
  if (key == kConfigScale) {
    // A non-numeric value yields 0, which means no scale change is pending. Example: a float 2.0
    // becomes 2. A later change made before the next pace word overwrites an earlier one.
    uint32_t scale = 0;
    float number = 0;
    if (AsNumber(value, &number))
      scale = static_cast<uint32_t>(static_cast<int>(value));
    talk_base::CritScope lock(&m_PaceLock);
    m_PendingScale = scale;
    return;
  }
  if (key != kConfigAVStream || value.GetType() != OT_DIC)
    return;
  PMDictionary* config = value.GetDic();
  PMDictionary* video = CopyDictionary(*config, kVideoStreamConfig);
  PMDictionary* audio = CopyDictionary(*config, kAudioStreamConfig);
  // Both dictionaries produce one AV message, one alone produces its own message, and neither
  // produces nothing. Posted messages take ownership of the copies.
  if (video && audio) {
    worker()->Post(this, VSC_MSG_AV_CONFIG, new AVConfigData(video, audio));
  } else if (video) {
    worker()->Post(this, VSC_MSG_VIDEO_CONFIG,
                   new talk_base::ScopedMessageData<PMDictionary>(video));
  } else if (audio) {
    worker()->Post(this, VSC_MSG_AUDIO_CONFIG,
                   new talk_base::ScopedMessageData<PMDictionary>(audio));
  }
}

void VideoStreamConsumerExtended::OnPropertyChange(const std::string& name,
                                                   PMObj&,
                                                   PMObj& newValue) {
  // A bit-rate change on the player sheet is only logged.
  if (name == kVSCurrentBPS) {
    LOG(LS_INFO) << "BPS changed!!!";
    return;
  }
  const bool isDic = newValue.GetType() == OT_DIC;
  if (name == kVideoStreamConfig && isDic) {
    PMDictionary& v = *newValue.GetDic();
    LOG(LS_INFO) << "Video stream config changed!!! CodecID:"
                 << VSConfigUnsigned(v, kVSConfigVideoCodecID)
                 << " pixel format:" << VSConfigUnsigned(v, kVSConfigPixelFormat)
                 << " video width:" << VSConfigUnsigned(v, kVSConfigVideoWidth)
                 << " video height:" << VSConfigUnsigned(v, kVSConfigVideoHeight)
                 << " Control mode:" << VSConfigUnsigned(v, kVSConfigVideoControlMode);
    // The worker gets its own copy, because the sheet's value may change before the message is
    // handled.
    worker()->Post(this, VSC_MSG_VIDEO_CONFIG,
                   new talk_base::ScopedMessageData<PMDictionary>(new PMDictionary(v)));
  } else if (name == kAudioStreamConfig && isDic) {
    PMDictionary& a = *newValue.GetDic();
    LOG(LS_INFO) << "Audio stream config changed!!! CodecID:"
                 << VSConfigUnsigned(a, kVSConfigAudioCodecID)
                 << " Sample rate:" << VSConfigUnsigned(a, kVSConfigAudioSampleRate)
                 << " Frame size:" << VSConfigUnsigned(a, kVSConfigAudioFrameSize)
                 << " Channels:" << VSConfigUnsigned(a, kVSConfigAudioChannels);
    worker()->Post(this, VSC_MSG_AUDIO_CONFIG,
                   new talk_base::ScopedMessageData<PMDictionary>(new PMDictionary(a)));
  } else if (name == kAVStreamConfig && isDic) {
    PMDictionary& av = *newValue.GetDic();
    // Unlike OnConfigChanged, this posts an AV message even when one or both halves are missing,
    // so AVConfigData may carry nulls.
    worker()->Post(this, VSC_MSG_AV_CONFIG,
                   new AVConfigData(CopyDictionary(av, kVideoStreamConfig),
                                    CopyDictionary(av, kAudioStreamConfig)));
  }
}

void VideoStreamConsumerExtended::OnDisplayReconfig(PMDictionary* info) {
  // Resizing requires a command service, a non-null info map and the configuration's resize
  // switch.
  if (!m_CommandService || !info ||
      !VideoStreamConsumerExtendedConfiguration::g_VSCConfig.StreamResizeEnabled())
    return;
  auto rect = info->find("NewRect");
  if (rect == info->end() || rect->second.GetType() != OT_DIC)
    return;
  PMDictionary& r = *rect->second.GetDic();
  float width = 0;
  float height = 0;
  auto w = r.find("Width");
  auto h = r.find("Height");
  // Both sizes must be numeric and non-negative. They are truncated to unsigned, so 1279.6 becomes
  // 1279.
  if (w == r.end() || h == r.end() || !AsNumber(w->second, &width) ||
      !AsNumber(h->second, &height) || width < 0 || height < 0)
    return;
  PMDictionary args;
  args["Width"] = PMObj(static_cast<unsigned int>(width));
  args["Height"] = PMObj(static_cast<unsigned int>(height));
  static_cast<CommandService*>(m_CommandService)
      ->IssueCommand(kDisplayReconfig, args, nullptr, 0, nullptr);
}

void VideoStreamConsumerExtended::ObserveSheets(bool add) {
  // m_Observing makes repeated calls no-ops, so add and remove stay paired. The player sheet is
  // watched only for bit rate.
  if (add == m_Observing)
    return;
  m_Observing = add;
  PMPropertySheet* player = PlayerSheet();
  PMPropertySheet* own = m_Board.m_PropertySheet;
  if (add) {
    if (player)
      player->AddObserver(kVSCurrentBPS, this);
    for (const char* name : {kVideoStreamConfig, kAudioStreamConfig, kAVStreamConfig})
      own->AddObserver(name, this);
  } else {
    if (player)
      player->RemoveObserver(kVSCurrentBPS, this);
    for (const char* name : {kVideoStreamConfig, kAudioStreamConfig, kAVStreamConfig})
      own->RemoveObserver(name, this);
  }
}

void VideoStreamConsumerExtended::OnWorkStart() {
  // Re-arms failure reporting for the new run after Stop preset it.
  m_FailureReported = false;
}

void VideoStreamConsumerExtended::DoWork() {
  LOG_F(LS_INFO) << "In. State:" << m_State.load();
  // Pull mode starts audio from the receiver toward the render; push mode starts it from the
  // render back.
  if (m_PullMode) {
    if (m_AudioReceiver)
      m_AudioReceiver->Start();
    if (m_AudioDecoder)
      m_AudioDecoder->Start();
    if (m_AudioRender)
      m_AudioRender->Start();
  } else {
    if (m_AudioRender)
      m_AudioRender->Start();
    if (m_AudioDecoder)
      m_AudioDecoder->Start();
    if (m_AudioReceiver)
      m_AudioReceiver->Start();
  }
  if (m_VideoRender)
    m_VideoRender->Start();
  if (m_VideoDecoder)
    m_VideoDecoder->PMSignalThread::Start();
  if (m_Demuxer)
    m_Demuxer->Start();
  // The video receiver is started after the render, decoder and demuxer it feeds.
  if (m_VideoReceiver)
    m_VideoReceiver->Start();
  if (m_Recorder)
    m_Recorder->Start();

  LOG(LS_INFO) << "Enter message loop";
  int initialised = PMCOMPONENT_STATE_INITIALISED;
  // The state moves to RUNNING only from INITIALISED, so a stop that already changed the state is
  // never overwritten. The event then releases Stop's bounded wait.
  m_State.compare_exchange_strong(initialised, PMCOMPONENT_STATE_RUNNING);
  m_StagesStarted.Set();
  // The loop leaves on a state change, on a quit, or when ProcessMessages returns false.
  while (m_State.load() == PMCOMPONENT_STATE_RUNNING && !worker()->IsQuitting() &&
         worker()->ProcessMessages(-1)) {
  }
  LOG(LS_INFO) << "Exit message loop";
  m_Board.m_PropertySheet->RemoveObserver(kVideoStreamConfig, this);
  m_Board.m_PropertySheet->RemoveObserver(kAudioStreamConfig, this);

  // Every stage is pre-stopped before any of them is given up.
  if (m_AudioReceiver)
    m_AudioReceiver->PreStop();
  if (m_AudioDecoder)
    m_AudioDecoder->PreStop();
  if (m_AudioRender)
    m_AudioRender->PreStop();
  if (m_Recorder)
    m_Recorder->PreStop();
  if (m_VideoRender)
    m_VideoRender->PreStop();
  if (m_VideoDecoder)
    m_VideoDecoder->PreStop();
  if (m_Demuxer)
    m_Demuxer->PreStop();
  if (m_VideoReceiver)
    m_VideoReceiver->PreStop();

  GiveUp(m_AudioRender);
  GiveUp(m_AudioDecoder);
  GiveUp(m_AudioReceiver);
  GiveUp(m_VideoReceiver);
  GiveUp(m_Demuxer);
  GiveUp(m_VideoDecoder);
  GiveUp(m_VideoRender);
  GiveUp(m_Recorder);
  // Leaving the state STOPPED makes any later Stop return at once.
  m_State = PMCOMPONENT_STATE_STOPPED;
  LOG(LS_INFO) << "Exit run loop";
}

void VideoStreamConsumerExtended::OnWorkStop() {
  // Ends the message loop in DoWork; the wake-up releases a blocked ProcessMessages.
  m_State = PMCOMPONENT_STATE_STOPPED;
  worker()->socketserver()->WakeUp();
  LOG(LS_INFO) << "VideoStreamConsumerExtended - after OnWorkStop";
}

void VideoStreamConsumerExtended::OnWorkDone() {}

void VideoStreamConsumerExtended::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case VSC_MSG_VIDEO_CONFIG:
    case VSC_MSG_AUDIO_CONFIG: {
      std::unique_ptr<talk_base::ScopedMessageData<PMDictionary>> data(
          static_cast<talk_base::ScopedMessageData<PMDictionary>*>(msg->pdata));
      msg->pdata = nullptr;
      FacilityManager* registry = FacilityManager::GetFacilityManager();
      // The board is registered only for the duration of the handler, so stages created there find
      // it through VSBulletinBoard::FromThread, as VSVideoRender::Init does.
      registry->RegisterThreadFacility(kVSBulletinBoardFacility, &m_Board);
      if (msg->message_id == VSC_MSG_VIDEO_CONFIG)
        execOnVideoConfigChanged(data->data().get());
      else
        execOnAudioConfigChanged(data->data().get());
      registry->UnregisterThreadFacility(kVSBulletinBoardFacility);
      break;
    }
    case VSC_MSG_AV_CONFIG: {
      std::unique_ptr<AVConfigData> data(static_cast<AVConfigData*>(msg->pdata));
      msg->pdata = nullptr;
      FacilityManager* registry = FacilityManager::GetFacilityManager();
      registry->RegisterThreadFacility(kVSBulletinBoardFacility, &m_Board);
      execOnVideoAudioConfigChanged(data->video, data->audio);
      registry->UnregisterThreadFacility(kVSBulletinBoardFacility);
      break;
    }
    case VSC_MSG_REPAIR_COMPONENT: {
      std::unique_ptr<talk_base::TypedMessageData<void*>> data(
          static_cast<talk_base::TypedMessageData<void*>*>(msg->pdata));
      msg->pdata = nullptr;
      // The message carries the stage pointer that OnComponentStateChanged received.
      execOnRepairComponent(data->data());
      break;
    }
    case VSC_MSG_COMPONENT_FAILED:
      ReportFailure();
      break;
    default:
      // Unknown message ids fall through to the base thread's handling.
      PMSignalThread::OnMessage(msg);
      break;
  }
}

void VideoStreamConsumerExtended::ReportFailure() {
  // Only the first report of a run is signalled; Stop presets the flag so a shutdown reports
  // nothing.
  if (m_FailureReported.exchange(true))
    return;
  SignalComponentStatus(static_cast<PMVideoStreamer*>(this), PMCOMPONENT_STATE_ENDED);
}
