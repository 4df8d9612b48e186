#include "tests/PMVideoStream/MediaRoad/MediaRoad.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "LanDomain/PMChannelCreateMsg.h"
#include "LanDomain/PMLanChannelCreator.h"
#include "PMVideoStream/VideoStreamConsumer/VideoStreamConsumerExtendedConfiguration.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerExFactory.h"
#include "common/FacilityManager.h"
#include "linux/RERireza_SDK/RERirezaSDK.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/media/HostRoad.h"

namespace mediaroad {

namespace {

// The session token under which the transmitter's hub takes the receiver's channels.
const int kSessionToken = 0x3ED1A;
// OnBefore accepts only these types, and Open requests exactly these.
const PMStreamTypeFlag kMediaChannels[] = {PMSTREAM_TYPE_VIDEO_CHANNEL0, PMSTREAM_TYPE_AUDIO};
// Must match the number of entries in kMediaChannels, because OnAfter signals allAccepted_ when
// the count reaches it.
const int kChannelCount = 2;
const int kWaitMs = 120000;

}  // namespace

int64_t MonotonicUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds scaled to microseconds plus nanoseconds truncated: 2 s and 1500 ns give 2000001.
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The thread is started here, so Run can send to it at once; task_ is null outside a Run.
SideThread::SideThread(const char* name) : task_(nullptr) {
  thread_.SetName(name, nullptr);
  thread_.Start();
}

SideThread::~SideThread() {
  thread_.Stop();
}

// Points at the caller's function only for the duration of a blocking Send, so the referenced task
// is still alive when OnMessage calls it.
void SideThread::Run(const std::function<void()>& task) {
  task_ = &task;
  thread_.Send(this);
  task_ = nullptr;
}

// Runs on the side thread, inside Run's Send, while task_ is set.
void SideThread::OnMessage(talk_base::Message*) {
  (*task_)();
}

// allAccepted_ is manual-reset and starts unsignalled; once both channels are accepted it stays
// set.
MediaChannels::MediaChannels()
    : transmitter_(nullptr), receiver_(nullptr), accepted_(0), allAccepted_(true, false) {
  transmitter_.SignalBeforeChannelAccepted.connect(this, &MediaChannels::OnBefore);
  transmitter_.SignalAfterChannelAccepted.connect(this, &MediaChannels::OnAfter);
}

// Slots are disconnected before the session thread stops, so no acceptance signal reaches a
// half-destroyed object.
MediaChannels::~MediaChannels() {
  disconnect_all();
  if (session_)
    session_->Stop();
}

bool MediaChannels::Open(std::string* error) {
  if (!creator_.ok()) {
    *error = "the channel creator did not start";
    return false;
  }
  // Registers the transmitter's hub with the creator under the token the receiver's channel
  // requests name.
  transmitter_.SetChannelCreatorInfo(talk_base::SocketAddress(), kSessionToken);
  // This thread runs the transmitter's session socket manager, on which it accepts channels.
  session_.reset(new talk_base::Thread(transmitter_.GetSessionSocketManager()));
  session_->Start();
  // The receiver's hub opens its channels as RequestConnectedStream does (blocking, on its
  // blocking socket manager) but without SetChannelCreatorInfo, which would also register it
  // under the session token: on two devices each hub registers with its own creator, while
  // here the one creator of the process holds the token for the transmitter's hub, and the
  // second registration is refused with an error line at every set-up.
  for (PMStreamTypeFlag type : kMediaChannels) {
    int err = 0;
    // Blocks until the creator answers; on failure it returns null and err holds the code
    // reported.
    PMStream* stream = PMLanChannelCreator::CreateChannel(
        receiver_.GetBlockingSocketManager(), creator_.address(), kSessionToken,
        PMPeerStreamType(type), PMCHANNEL_REASON_SETUP, &err);
    if (!stream) {
      *error = "channel " + std::to_string(type) + " not opened: " + std::to_string(err);
      return false;
    }
    // The receiver's hub keeps the stream; the consumer later finds it there by type.
    receiver_.AttachStream(type, stream);
  }
  // Waits for OnAfter to count both channels, using channeltest's bound rather than the local
  // kWaitMs.
  if (!allAccepted_.Wait(channeltest::kWaitMs)) {
    *error = "the transmitter's hub did not take both channels";
    return false;
  }
  return true;
}

void MediaChannels::Drop(PMLanStreamHub* hub) {
  // A type the hub no longer holds is skipped, so calling this twice returns nothing the second
  // time.
  for (PMStreamTypeFlag type : kMediaChannels) {
    if (PMStream* stream = hub->GetStream(type))
      hub->ReturnConnectedStream(stream);
  }
}

// Any other channel type keeps whatever ok and mode the caller passed in.
void MediaChannels::OnBefore(PMStreamTypeFlag type, bool* ok, PMStream::OperationMode* mode, int) {
  for (PMStreamTypeFlag media : kMediaChannels) {
    if (type == media) {
      *ok = true;
      *mode = PMStream::OPERATION_MODE_SYNC;
    }
  }
}

void MediaChannels::OnAfter(PMStream*, PMStreamTypeFlag, int) {
  // OnAfter runs on the creator's thread while Open waits on the test's thread, hence the lock.
  talk_base::CritScope cs(&crit_);
  // Only the second acceptance sets the event; later ones do not signal it again.
  if (++accepted_ == kChannelCount)
    allAccepted_.Set();
}

MediaRoad::MediaRoad(const RoadSettings& settings)
    : settings_(settings),
      transmitterThread_("transmitter-feature"),
      receiverThread_("receiver-feature"),
      queuedAudio_(nullptr),
      producer_(nullptr),
      consumer_(nullptr) {}

// The streamers are stopped before the sources and boards they read are freed, and each side's
// objects are freed on the thread that made them.
MediaRoad::~MediaRoad() {
  StopAll();
  transmitterThread_.Run([this] {
    frameReader_.reset();
    audioSource_.reset();
    transmitterBoards_.reset();
  });
  receiverThread_.Run([this] { receiverBoards_.reset(); });
}

bool MediaRoad::Start(const std::string& outDir, std::string* error) {
  // The static builds keep only the stages a program refers to: the SDK front refers to all.
  RERirezaSDK::Init();
  // The raw road only registers the test encoder; otherwise PrepareHdmiRoad fills capture_ for the
  // HDMI stages.
  if (settings_.raw) {
    encoders_.reset(new TestVideoEncoderRegistration());
  } else if (!pmtest::PrepareHdmiRoad(settings_.width, settings_.height, settings_.gop, &capture_,
                                      error, settings_.fps, settings_.backend)) {
    return false;
  }
  if (settings_.pushAudio)
    consumerSettings_.Set(kVSCAudioMode, PMObj("PM_VS_Mode_Push"));
  // An empty path when files is off, for both renders.
  const std::string video = settings_.files ? outDir + "/out.h264" : "";
  const std::string audio = settings_.files ? outDir + "/out.pcm" : "";
  if (!frameRender_.SetOutputFiles(video, "") || !audioOutput_.SetOutputFile(audio)) {
    *error = "cannot write to " + outDir;
    return false;
  }
  if (!channels_.Open(error))
    return false;

  // Run returns only after the lambda ran, so ok holds its result when read below.
  bool ok = false;
  transmitterThread_.Run([&] {
    transmitterBoards_.reset(new producertest::FeatureBoards(settings_.width, settings_.height));
    PMPropertySheet* sheet = transmitterBoards_->sheet();
    pmtest::SetHdmiRoadStages(sheet);
    sheet->SetProperty("PM_VS_PaceControl_Mode", PMObj(settings_.paceMode));
    if (settings_.sendVideoConfigAtStart)
      sheet->SetProperty("PM_VS_CONFIG_SendVideoConfigAtStart", PMObj(true));
    if (settings_.raw) {
      transmitterBoards_->feature.VideoFPS = static_cast<uint32_t>(settings_.fps);
      sheet->SetProperty("PM_VSP_VSVideoReader_Name", PMObj("VS_Video_Reader_Generic"));
      sheet->SetProperty("PM_VSP_VSAudioReader_Name", PMObj("Default"));
      sheet->SetProperty("PM_VSP_VSVideoEncoder_Name", PMObj("Default"));
      frameReader_.reset(new RawPictureFrameReader(settings_.width, settings_.height));
      // queuedAudio_ is a second, non-owning pointer; audioSource_ owns and deletes the reader.
      queuedAudio_ = new QueuedAudioReader(QueuedAudioReader::Format());
      audioSource_.reset(queuedAudio_);
    } else {
      FacilityManager* registry = FacilityManager::GetFacilityManager();
      frameReader_.reset(
          static_cast<VideoFrameReader*>(registry->CreateFacility(HDMI_FRAME_READER_CATEGORY)));
      audioSource_.reset(static_cast<AudioReader*>(registry->CreateFacility(kHdmiAudioReaderName)));
    }
    // Init is reached only when both sources were made, by short-circuit.
    if (!frameReader_ || !audioSource_ || !frameReader_->Init()) {
      *error = "the capture doubles did not start";
      return;
    }
    ok = BuildProducer(error);
  });
  // Without a consumer the road is just the started producer.
  if (!ok || !settings_.consumer)
    return ok;

  ok = false;
  receiverThread_.Run([&] {
    receiverBoards_.reset(new producertest::FeatureBoards(settings_.width, settings_.height));
    PMPropertySheet* sheet = receiverBoards_->sheet();
    sheet->SetProperty("PM_VS_PaceControl_Mode", PMObj(settings_.paceMode));
    if (settings_.pushAudio)
      sheet->SetProperty(kVSCAudioReceiverName, PMObj("VS_Audio_Receiver_Active"));
    // The tone is PCM: no audio decoder (the system has none to take by default).
    sheet->SetProperty(kVSCAudioDecoderName, PMObj(""));
    // Without the decoder these names replace the consumer's defaults.
    if (!settings_.decoder) {
      sheet->SetProperty(kVSCVideoDecoderName, PMObj(""));
      sheet->SetProperty(kVSCVideoRenderName, PMObj("VS_Video_PacketRender"));
      sheet->SetProperty(kVSCAudioRenderName, PMObj("VS_Audio_Render"));
    }
    consumer_ = vsctest::MakeConsumer();
    consumerReports_.Attach(consumer_);
    consumer_->AddStreamHub(channels_.receiver());
    if (!consumer_->Init(static_cast<VideoFrameRender*>(&frameRender_),
                         static_cast<AudioRender*>(&audioOutput_))) {
      *error = "the consumer's Init failed";
      // consumer_ is cleared so that a later StopConsumer does not stop it again.
      consumer_->Stop();
      consumer_ = nullptr;
      return;
    }
    consumer_->Start();
    ok = true;
  });
  return ok;
}

bool MediaRoad::BuildProducer(std::string* error) {
  producer_ = static_cast<VideoStreamProducerEx*>(static_cast<PMVideoStreamer*>(
      VideoStreamProducerExFactory::g_VSProducerFactory.CreateFacility("VideoStreamer_Producer")));
  // producer_ already holds the new producer here, so StopProducer still stops it after a failed
  // Init.
  if (!producer_->Init(frameReader_.get(), audioSource_.get())) {
    *error = "the producer's Init failed";
    return false;
  }
  producerReports_.Attach(producer_);
  PMStreamHub* hub = channels_.transmitter();
  // The producer gets a map hub holding the same video and audio streams, with only the
  // pace-control stream wrapped so its reads can be watched.
  if (settings_.watchPace) {
    for (PMStreamTypeFlag type :
         {PMSTREAM_TYPE_VIDEO_CHANNEL0, PMSTREAM_TYPE_AUDIO, PMSTREAM_TYPE_AUDIO_CONFIG})
      watchedHub_.Set(type, hub->GetStream(type));
    paceRead_.reset(new pmtest::WatchedStream(hub->GetStream(PMSTREAM_TYPE_PACE_CONTROL)));
    watchedHub_.Set(PMSTREAM_TYPE_PACE_CONTROL, paceRead_.get());
    hub = &watchedHub_;
  }
  producer_->AddStreamHub(hub);
  producer_->Start();
  return true;
}

bool MediaRoad::RestartProducer(std::string* error) {
  StopProducer();
  bool ok = false;
  // The new producer is built on the same sources and hub as before; the consumer is not touched.
  transmitterThread_.Run([&] { ok = BuildProducer(error); });
  return ok;
}

bool MediaRoad::Play(int frames, int* framesOut, int* buffersOut) {
  if (!rkmedia_test::WaitFlowControlled(kWaitMs))
    return false;
  // The passive audio reader drops what comes before the first video request, which has been
  // handled once six frames are out (the encoder runs at most three ahead of the reader).
  const int kLeadFrames = 6;
  const int64_t kNever = INT64_MAX;
  // At 30 fps a frame is 33333 us; a tone buffer of 1024 samples at 48 kHz is 21333 us.
  const int64_t frameUs = 1000000 / settings_.fps;
  const int64_t bufferUs = 1024 * 1000000 / 48000;
  const int64_t spanUs = frames * frameUs;
  const auto start = std::chrono::steady_clock::now();
  // With 60 frames, frames go at 0 to 1966647 (60 steps) and buffers start at 199998, giving 85
  // steps before spanUs 1999980.
  int64_t nextFrame = 0, nextBuffer = kLeadFrames * frameUs;
  // A caller passing a nonzero buffer count, as on a second Play, skips the wait for the lead
  // frames.
  bool audioReleased = *buffersOut > 0;
  while (nextFrame != kNever || nextBuffer != kNever) {
    // kNever is the largest value, so the finished stream never wins; equal times step both
    // streams in one pass.
    const int64_t due = std::min(nextFrame, nextBuffer);
    std::this_thread::sleep_until(start + std::chrono::microseconds(due));
    if (nextFrame == due) {
      rkmedia_test::StepFrames(1);
      ++*framesOut;
      nextFrame = nextFrame + frameUs < spanUs ? nextFrame + frameUs : kNever;
    }
    if (nextBuffer == due) {
      // If the wait times out, the buffer is still stepped and the wait is tried again on the next
      // one.
      if (!audioReleased)
        audioReleased = rkmedia_test::WaitEmitted(kLeadFrames, kWaitMs);
      rkmedia_test::StepAudioBuffers(1);
      ++*buffersOut;
      nextBuffer = nextBuffer + bufferUs < spanUs ? nextBuffer + bufferUs : kNever;
    }
  }
  return true;
}

void MediaRoad::StopConsumer() {
  receiverThread_.Run([this] {
    if (consumer_)
      consumer_->Stop();
    // Cleared after the stop, so a second call, or StopAll after a test's own stop, does nothing.
    consumer_ = nullptr;
  });
}

void MediaRoad::StopProducer() {
  transmitterThread_.Run([this] {
    if (producer_)
      producer_->Stop();
    producer_ = nullptr;
  });
}

void MediaRoad::EndSession() {
  StopProducer();
  // Closing wakes the receivers' blocked reads at once; the peer's closing is only seen when a
  // read gives up.
  channels_.receiver()->CloseAll();
  // The consumer stops last, after its reads were woken by the close.
  StopConsumer();
}

void MediaRoad::StopAll() {
  // The consumer goes first, then the producer that feeds it.
  StopConsumer();
  StopProducer();
}

}  // namespace mediaroad
