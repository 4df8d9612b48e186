// The consumer's run-time work on its worker: reconfiguration of the stages between a
// suspension and a resumption, pausing and resuming the paths, and the repair of a stage.
#include "PMVideoStream/VideoStreamConsumer/ImageData.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioDecoder.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioReceiver.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSDemuxer.h"
#include "PMVideoStream/VideoStreamConsumer/VSRecorder.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoDecoder.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiver.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoRender.h"
#include "PMVideoStream/VideoStreamConsumer/VideoStreamConsumerExtended.h"
#include "RERireza/VSConfigKeys.h"
#include "base/logging.h"
#include "common/FacilityManager.h"
#include "common/PMPropertySheet.h"

namespace {

// Facility name under which execOnRepairComponent registers the feature board as a thread facility
// for the length of a repair. It is unregistered afterwards only if that registration succeeded.
const char kFeatureBoardFacility[] = "PMFeature_BulletinBoard";
// Used when the player sheet has no kVSConfigVideoCodecID. It only reaches PixelFormat, where it
// matches neither mapped codec, so PixelFormat(5, 2) yields the fallback 2.
const uint32_t kDefaultVideoCodec = 5;
// When the audio render adopts a configuration whose codec ID equals this value,
// execOnAudioConfigChanged rewires the receiver straight to the render.
const uint32_t kAudioCodecPassThrough = 15;

// The kinds of SuspendAVPipeline and ResumeAVPipeline: the stages they leave alone.
const int kKindNone = 0;
// A masked kind turns the stage pointers of its group into null wrappers, which suspend and resume
// as no-ops. The receivers kind masks both the audio and the video receiver, so data keeps
// arriving while the rest of the path pauses.
const int kKindReceivers = 1;
const int kKindDemuxer = 2;
// Masks both the audio and the video decoder, just as kKindRenders masks both renders.
// kKindDemuxer and kKindRecorder each mask a single stage.
const int kKindDecoders = 3;
const int kKindRenders = 4;
const int kKindRecorder = 5;

// Whether |stage| already works with |config| or cannot take it; otherwise it takes it.
template <class Stage>
void AdoptIfNew(Stage* stage, PMDictionary& config) {
  // A null stage is skipped. If the stage refuses the configuration, it keeps its old one and the
  // caller is not told.
  if (stage && !stage->IsCurrentConfig(config) && stage->CanAdoptConfig(config))
    stage->AdoptConfig(config);
}

// One stage's pause and resume, whatever its kind.
struct Pausable {
  virtual ~Pausable() = default;
  virtual bool Present() const = 0;
  virtual bool Suspend() = 0;
  virtual bool Resume() = 0;
  virtual bool IsSuspended() = 0;
};

// Holds the stage pointer without deleting it. The wrappers are stack locals whose addresses go
// into the initializer lists, so they live only for the one suspend or resume call.
template <class Stage>
struct PausableStage : Pausable {
  explicit PausableStage(Stage* s) : stage(s) {}
  bool Present() const override { return stage != nullptr; }
  // A missing stage counts as a successful suspend or resume, so optional stages never stop a
  // sequence. IsSuspended reports false for it, so the undo loop never touches it.
  bool Suspend() override { return !stage || stage->Suspend(); }
  bool Resume() override { return !stage || stage->Resume(); }
  bool IsSuspended() override { return stage && stage->IsSuspended(); }
  Stage* stage;
};

// Deduces Stage from the pointer so callers can write auto x = P(m_Member) for every stage type
// alike.
template <class Stage>
PausableStage<Stage> P(Stage* s) {
  return PausableStage<Stage>(s);
}

// Suspends |order| up to the first refusal; on a refusal resumes, in |undo| order, each stage
// that reports itself suspended.
bool SuspendAll(std::initializer_list<Pausable*> order, std::initializer_list<Pausable*> undo) {
  // Stages after the refusing one are never suspended. For example, if the video decoder refuses,
  // the receiver and demuxer are already paused, and the undo list resumes whichever of the stages
  // reports IsSuspended; the refusing stage itself is included if it says so.
  for (Pausable* p : order) {
    if (!p->Suspend()) {
      for (Pausable* u : undo) {
        if (u->IsSuspended())
          u->Resume();
      }
      return false;
    }
  }
  return true;
}

// Stops at the first stage that fails to resume and returns false. The stages after it stay
// suspended and nothing is undone.
bool ResumeAll(std::initializer_list<Pausable*> order) {
  for (Pausable* p : order) {
    if (!p->Resume())
      return false;
  }
  return true;
}

}  // namespace

// All three arguments are ignored and the command always succeeds. The flag is written under
// m_PaceLock, and SendPaceWord runs only after that scope has released the lock.
bool VideoStreamConsumerExtended::CMD_RequestKeyFrame(const std::string&,
                                                      PMDictionary&,
                                                      PMCommandHandler*) {
  LOG(LS_INFO) << "Video streamer sends request key frame to peer";
  {
    talk_base::CritScope lock(&m_PaceLock);
    m_KeyFrameRequest = 2;
  }
  SendPaceWord();
  return true;
}

// Returns nullptr when nothing matches, and so also for a null report, because only non-null held
// stages are compared.
VSPipelineStage* VideoStreamConsumerExtended::FindStage(void* reported) {
  // A stage reports itself as a pointer to its own class; compare with each held stage both as
  // the stage base and as the whole object.
  VSPipelineStage* const held[] = {m_AudioReceiver, m_AudioDecoder, m_AudioRender, m_VideoReceiver,
                                   m_VideoDecoder,  m_VideoRender,  m_Recorder,    m_Demuxer};
  for (VSPipelineStage* stage : held) {
    // With multiple inheritance, the VSPipelineStage base can sit at an offset inside the object.
    // dynamic_cast<void*> gives the address of the whole object, so a report made through either
    // pointer matches.
    if (stage && (reported == static_cast<void*>(stage) || reported == dynamic_cast<void*>(stage)))
      return stage;
  }
  return nullptr;
}

void VideoStreamConsumerExtended::execOnVideoConfigChanged(PMDictionary* video) {
  // The board size is updated before the suspension, so it changes even when the suspension fails
  // and the stages keep their old configuration.
  m_Board.m_VideoWidth = VSConfigUnsigned(*video, kVSConfigVideoWidth);
  m_Board.m_VideoHeight = VSConfigUnsigned(*video, kVSConfigVideoHeight);
  const uint32_t controlMode = VSConfigUnsigned(*video, kVSConfigVideoControlMode);
  uint32_t codec = kDefaultVideoCodec;
  VSNumericProperty(PlayerSheet(), kVSConfigVideoCodecID, &codec);
  // On failure, SuspendAll has already resumed what it paused, so the path keeps running on the
  // old configuration.
  if (!SuspendVideoPipeline())
    return;
  AdoptIfNew(m_VideoDecoder, *video);
  if (m_VideoRender) {
    // Prefers the decoder's own image. Otherwise one is built from the board: for example, width
    // 1280, height 720, control mode 1 and codec 7 give kind 48 and PixelFormat(7, 2) = 6.
    ImageData* decoded = m_VideoDecoder ? m_VideoDecoder->GetRenderingImage() : nullptr;
    if (decoded) {
      m_VideoRender->SetRenderingImage(decoded);
    } else {
      ImageData image;
      image.width = static_cast<float>(m_Board.m_VideoWidth);
      image.height = static_cast<float>(m_Board.m_VideoHeight);
      // Control mode 1 marks pictures of the full-frame kind; every other mode keeps kind 0.
      image.kind = controlMode == 1 ? 48 : 0;
      image.pixelFormat = PixelFormat(codec, 2);
      m_VideoRender->SetRenderingImage(&image);
    }
    // After the render's image changes, the decoder is pointed again at the render's current
    // rendering service.
    if (m_VideoDecoder)
      m_VideoDecoder->SetRenderingService(m_VideoRender->GetRenderingService());
  }
  AdoptIfNew(m_Recorder, *video);
  // The resume result is ignored, and the method has no way to report it.
  ResumeVideoPipeline();
}

void VideoStreamConsumerExtended::execOnAudioConfigChanged(PMDictionary* audio) {
  // The render's check below overwrites the decoder's answer. For example, if the decoder can
  // adopt but the render cannot, adopt ends false. If the render already runs this configuration,
  // the decoder's answer stands.
  bool adopt = false;
  if (m_AudioDecoder && !m_AudioDecoder->IsCurrentConfig(*audio)) {
    adopt = m_AudioDecoder->CanAdoptConfig(*audio);
    if (!adopt) {
      // A decoder that cannot take the new configuration is destroyed, and the path goes on
      // without one.
      m_AudioDecoder->Destroy(true);
      m_AudioDecoder = nullptr;
    }
  }
  bool straight = false;
  if (m_AudioRender && !m_AudioRender->IsCurrentConfig(*audio)) {
    adopt = m_AudioRender->CanAdoptConfig(*audio);
    straight = adopt && VSConfigUnsigned(*audio, kVSConfigAudioCodecID) == kAudioCodecPassThrough;
  }
  if (!adopt) {
    // Nothing to adopt: a receiver that parked itself on the configuration packet goes on.
    if (m_AudioReceiver)
      m_AudioReceiver->Resume();
    return;
  }
  // A failed suspension returns with no adoption made. In that case the receiver is not resumed
  // here, unlike in the no-adopt branch.
  if (!SuspendAudioPipeline())
    return;
  // Connections change only while the path is suspended, and a second connection of the same
  // pair would deliver every packet twice.
  if (straight && m_AudioReceiver) {
    m_AudioRender->SignalDataRequest.disconnect(m_AudioReceiver);
    m_AudioReceiver->SignalDataReady.disconnect(m_AudioRender);
    m_AudioReceiver->SignalServiceRequest.disconnect(m_AudioRender);
    m_AudioRender->SignalDataRequest.connect(Stage(m_AudioReceiver),
                                             &VSPipelineStage::OnDataRequest);
    m_AudioReceiver->SignalDataReady.connect(Stage(m_AudioRender), &VSPipelineStage::OnDataReady);
    m_AudioReceiver->SignalServiceRequest.connect(Stage(m_AudioRender),
                                                  &VSPipelineStage::OnServiceRequest);
  }
  // Once adoption is decided, each present stage adopts, including one that already reported the
  // configuration as current.
  if (m_AudioDecoder)
    m_AudioDecoder->AdoptConfig(*audio);
  if (m_AudioRender)
    m_AudioRender->AdoptConfig(*audio);
  // The result is ignored. ResumeAll may leave stages after a failing one suspended.
  ResumeAudioPipeline();
}

void VideoStreamConsumerExtended::execOnVideoAudioConfigChanged(PMDictionary* video,
                                                                PMDictionary* audio) {
  // Either part may be missing: only the part present is adopted.
  if (!video && !audio)
    return;
  if (video) {
    m_Board.m_VideoWidth = VSConfigUnsigned(*video, kVSConfigVideoWidth);
    m_Board.m_VideoHeight = VSConfigUnsigned(*video, kVSConfigVideoHeight);
  }
  // The receivers stay running through this change. Only the decoders, renders, demuxer and
  // recorder pause.
  if (!SuspendAVPipeline(kKindReceivers))
    return;
  if (audio) {
    AdoptIfNew(m_AudioDecoder, *audio);
    AdoptIfNew(m_AudioRender, *audio);
  }
  if (video) {
    // Unlike execOnVideoConfigChanged, the video render adopts the configuration directly, and the
    // rendering image is not rebuilt.
    AdoptIfNew(m_VideoDecoder, *video);
    AdoptIfNew(m_VideoRender, *video);
    AdoptIfNew(m_Recorder, *video);
  }
  ResumeAVPipeline(kKindReceivers);
}

bool VideoStreamConsumerExtended::SuspendVideoPipeline() {
  auto vrx = P(m_VideoReceiver);
  auto dmx = P(m_Demuxer);
  auto vdec = P(m_VideoDecoder);
  auto vrn = P(m_VideoRender);
  auto rec = P(m_Recorder);
  // The undo order resumes the render before the decoder and the demuxer, then the recorder, and
  // the receiver last, matching ResumeVideoPipeline.
  return SuspendAll({&vrx, &dmx, &vdec, &vrn, &rec}, {&vrn, &vdec, &dmx, &rec, &vrx});
}

bool VideoStreamConsumerExtended::ResumeVideoPipeline() {
  // Only a render or decoder failure stops the resume and returns false. The results from the
  // demuxer, recorder and receiver are not checked.
  if (m_VideoRender && !m_VideoRender->Resume())
    return false;
  if (m_VideoDecoder && !m_VideoDecoder->Resume())
    return false;
  if (m_Demuxer)
    m_Demuxer->Resume();
  if (m_Recorder)
    m_Recorder->Resume();
  if (m_VideoReceiver)
    m_VideoReceiver->Resume();
  return true;
}

bool VideoStreamConsumerExtended::SuspendAudioPipeline() {
  auto arx = P(m_AudioReceiver);
  auto dmx = P(m_Demuxer);
  auto adec = P(m_AudioDecoder);
  auto arn = P(m_AudioRender);
  // Both modes suspend from the receiver downward. They differ in the undo order: in pull mode
  // stages resume from the receiver downward, in push mode from the render upward.
  // ResumeAudioPipeline uses the same orders.
  if (m_PullMode)
    return SuspendAll({&arx, &dmx, &adec, &arn}, {&arx, &dmx, &adec, &arn});
  return SuspendAll({&arx, &dmx, &adec, &arn}, {&arn, &adec, &dmx, &arx});
}

bool VideoStreamConsumerExtended::ResumeAudioPipeline() {
  auto arx = P(m_AudioReceiver);
  auto dmx = P(m_Demuxer);
  auto adec = P(m_AudioDecoder);
  auto arn = P(m_AudioRender);
  if (m_PullMode)
    return ResumeAll({&arx, &dmx, &adec, &arn});
  return ResumeAll({&arn, &adec, &dmx, &arx});
}

bool VideoStreamConsumerExtended::SuspendAVPipeline(int kind) {
  auto arn = P(kind == kKindRenders ? nullptr : m_AudioRender);
  auto adec = P(kind == kKindDecoders ? nullptr : m_AudioDecoder);
  auto arx = P(kind == kKindReceivers ? nullptr : m_AudioReceiver);
  auto dmx = P(kind == kKindDemuxer ? nullptr : m_Demuxer);
  auto vrx = P(kind == kKindReceivers ? nullptr : m_VideoReceiver);
  auto vdec = P(kind == kKindDecoders ? nullptr : m_VideoDecoder);
  auto vrn = P(kind == kKindRenders ? nullptr : m_VideoRender);
  auto rec = P(kind == kKindRecorder ? nullptr : m_Recorder);
  // The suspend order is the same in both modes. Only the undo order differs: pull mode starts the
  // audio undo at the receiver, push mode at the render. The video part is the same in both.
  if (m_PullMode) {
    return SuspendAll({&arn, &adec, &arx, &dmx, &vrx, &vdec, &vrn, &rec},
                      {&arx, &adec, &arn, &vrn, &vdec, &dmx, &rec, &vrx});
  }
  return SuspendAll({&arn, &adec, &arx, &dmx, &vrx, &vdec, &vrn, &rec},
                    {&arn, &adec, &arx, &vrn, &vdec, &dmx, &rec, &vrx});
}

bool VideoStreamConsumerExtended::ResumeAVPipeline(int kind) {
  auto arn = P(kind == kKindRenders ? nullptr : m_AudioRender);
  auto adec = P(kind == kKindDecoders ? nullptr : m_AudioDecoder);
  auto arx = P(kind == kKindReceivers ? nullptr : m_AudioReceiver);
  auto dmx = P(kind == kKindDemuxer ? nullptr : m_Demuxer);
  auto vrx = P(kind == kKindReceivers ? nullptr : m_VideoReceiver);
  auto vdec = P(kind == kKindDecoders ? nullptr : m_VideoDecoder);
  auto vrn = P(kind == kKindRenders ? nullptr : m_VideoRender);
  auto rec = P(kind == kKindRecorder ? nullptr : m_Recorder);
  // Each mode resumes in the same order as that mode's undo list in SuspendAVPipeline.
  if (m_PullMode)
    return ResumeAll({&arx, &adec, &arn, &vrn, &vdec, &dmx, &rec, &vrx});
  return ResumeAll({&arn, &adec, &arx, &vrn, &vdec, &dmx, &rec, &vrx});
}

void VideoStreamConsumerExtended::execOnRepairComponent(void* reported) {
  LOG(LS_INFO) << "VS consumer - Start repair component";
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  // Registers the board only when one exists. The result decides whether it is unregistered below.
  const bool registered =
      m_Board.m_FeatureBoard &&
      registry->RegisterThreadFacility(kFeatureBoardFacility, m_Board.m_FeatureBoard);
  // The stage is looked up before the suspension. An unknown report leaves stage null, and then
  // the repair fails.
  VSPipelineStage* stage = FindStage(reported);
  bool repaired = false;
  // repaired becomes true only if the suspension, the stage's Repair and the full resume all
  // succeed. If the suspension succeeds but the repair fails, the pipeline is left suspended
  // before ReportFailure.
  if (SuspendAVPipeline(kKindNone)) {
    if (stage && stage->Repair()) {
      {
        talk_base::CritScope lock(&m_PaceLock);
        m_KeyFrameRequest = 2;
      }
      SendPaceWord();
      repaired = ResumeAVPipeline(kKindNone);
    }
  }
  if (registered)
    registry->UnregisterThreadFacility(kFeatureBoardFacility);
  // Cleared on every path, after the facility is unregistered and before any failure report.
  m_RepairPending = false;
  if (!repaired) {
    LOG(LS_ERROR) << " repair failed - shutdown pipeline";
    ReportFailure();
  }
}
