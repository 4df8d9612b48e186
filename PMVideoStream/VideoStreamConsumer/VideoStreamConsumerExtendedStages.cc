// The consumer's decoder, render and recorder stages: creation, initialisation and wiring.
#include <functional>

#include "PMVideoStream/VideoStreamConsumer/AudioRender.h"
#include "PMVideoStream/VideoStreamConsumer/ImageData.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioDecoder.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioReceiver.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSFilter.h"
#include "PMVideoStream/VideoStreamConsumer/VSRecorder.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoDecoder.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiver.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoRender.h"
#include "PMVideoStream/VideoStreamConsumer/VideoFrameRender.h"
#include "PMVideoStream/VideoStreamConsumer/VideoStreamConsumerExtended.h"
#include "PMVideoStream/VideoStreamConsumer/VideoStreamConsumerExtendedConfiguration.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "RERireza/VSConfigKeys.h"
#include "base/logging.h"
#include "common/FacilityManager.h"
#include "common/PMPropertySheet.h"

namespace {

// When the configured audio render name equals this value, no audio render is created:
// MakeAudioRender sets *single and returns. ConfigRenderStage then sends audio data to the video
// render.
const char kUsingSingle[] = "PM_VS_AV_Using_Single";
// Facility name of the recorder that ConfigRecorder creates whenever recording is enabled.
const char kPacketFileRender[] = "VS_Video_PacketFileRender";
// Filter names that CreateFilter picks by the board's device ID when the configured filter name is
// the default one.
const char kFilterIosYuv[] = "VSC_Filter_iOS_YUV";
const char kFilterFfmpegI420[] = "VSC_FILTER_FFMPEG_I420_ShaderInput";
// Logged when the mode has the stream but ability lacks the matching render bit. The configuration
// then fails.
const char kRenderAbilityFailed[] = "Config pipeline failed! Has video stream, no render ability";
const char kAudioAbilityFailed[] = "Config pipeline failed! Has audio stream, no render ability";

const uint32_t kDefaultVideoCodec = 5;

// An unchecked cast, so the caller must know the facility's real type. A wrong type is not
// detected here.
template <class T>
T* As(void* facility) {
  return static_cast<T*>(facility);
}

// Audio renders come out of their factories as VSPipelineStage*.
VSAudioRender* AsAudioRender(void* facility) {
  // The void* holds a VSPipelineStage*, so it is first restored to that type and then cast down.
  // Casting the void* straight to VSAudioRender* would go wrong if the base sits at an offset.
  return static_cast<VSAudioRender*>(static_cast<VSPipelineStage*>(facility));
}

}  // namespace

void VideoStreamConsumerExtended::GiveUp(VSVideoDecoder*& decoder) {
  if (decoder) {
    // Calls PMSignalThread's Destroy by qualified name, which bypasses any override in
    // VSVideoDecoder. The caller's pointer is then nulled.
    decoder->PMSignalThread::Destroy(true);
    decoder = nullptr;
  }
}

// Data and service requests flow downstream and data requests flow upstream. Each call adds one
// connection of each signal, so one pair must be fed only once.
void VideoStreamConsumerExtended::Feed(VSPipelineStage* from, VSPipelineStage* to) {
  if (!from || !to)
    return;
  from->SignalDataReady.connect(to, &VSPipelineStage::OnDataReady);
  from->SignalServiceRequest.connect(to, &VSPipelineStage::OnServiceRequest);
  to->SignalDataRequest.connect(from, &VSPipelineStage::OnDataRequest);
}

uint32_t VideoStreamConsumerExtended::PixelFormat(uint32_t codec, uint32_t otherwise) {
  // Only codecs 7 and 8 are mapped. For example, PixelFormat(7, x) = 6, PixelFormat(8, x) = 7, and
  // PixelFormat(5, 4) = 4.
  return codec == 7 ? 6 : codec == 8 ? 7 : otherwise;
}

void VideoStreamConsumerExtended::FillAudioConfig(const AudioConfigParameter& audio,
                                                  VSAudioConfig* config) {
  config->codec = static_cast<uint32_t>(audio.codecId);
  config->sampleRate = static_cast<uint32_t>(audio.sampleRate);
  config->bitsPerSample = static_cast<uint32_t>(audio.bitRate);
  config->channels = static_cast<uint32_t>(audio.channels);
  config->frameSize = static_cast<uint32_t>(audio.frameSize);
  // Set to 1 in pull mode and 0 in push mode.
  config->reserved = m_PullMode ? 1 : 0;
}

bool VideoStreamConsumerExtended::ConfigDecoderStage(uint32_t& mode,
                                                     uint32_t ability,
                                                     VSPipelineStage* videoIn,
                                                     VSPipelineStage* audioIn,
                                                     VSPipelineStage*& videoOut,
                                                     VSPipelineStage*& audioOut,
                                                     VideoConfigParameter&,
                                                     AudioConfigParameter& audio) {
  // Outputs default to the inputs, so an absent decoder lets the stream pass through. Muxed
  // sources skip decoding entirely, and mode is read but never changed.
  videoOut = videoIn;
  audioOut = audioIn;
  if (mode & kAVSourceMuxed)
    return true;
  if (mode & kAVSourceVideo) {
    if (!(ability & kRenderVideo)) {
      LOG(LS_ERROR) << kRenderAbilityFailed;
      return false;
    }
    if (!ConfigVideoDecoder())
      return false;
    // A decoder that is not wanted leaves m_VideoDecoder null while the configuration still
    // succeeds. videoOut then stays videoIn and nothing is fed.
    if (m_VideoDecoder) {
      videoOut = m_VideoDecoder;
      Feed(videoIn, m_VideoDecoder);
    }
  }
  if (mode & kAVSourceAudio) {
    if (!(ability & kRenderAudio)) {
      LOG(LS_ERROR) << kAudioAbilityFailed;
      return false;
    }
    if (!ConfigAudioDecoder(audio))
      return false;
    if (m_AudioDecoder) {
      audioOut = m_AudioDecoder;
      if (audioIn) {
        // In pull mode, the decoder asks the input for data. In push mode, the input hands data to
        // the decoder. Service requests go to the decoder in both modes.
        if (m_PullMode)
          m_AudioDecoder->SignalDataRequest.connect(Stage(audioIn),
                                                    &VSPipelineStage::OnDataRequest);
        else
          audioIn->SignalDataReady.connect(Stage(m_AudioDecoder), &VSPipelineStage::OnDataReady);
        audioIn->SignalServiceRequest.connect(Stage(m_AudioDecoder),
                                              &VSPipelineStage::OnServiceRequest);
      }
    }
  }
  return true;
}

bool VideoStreamConsumerExtended::ConfigVideoDecoder() {
  bool wanted = false;
  VSVideoDecoder* decoder = As<VSVideoDecoder>(
      CreateByName(Name(kVSCVideoDecoderName), kVSVideoDecoderCategory, &wanted));
  // A decoder that is not wanted counts as success with no stage. A wanted one that could not be
  // made is a failure.
  if (!wanted)
    return true;
  if (!decoder)
    return false;
  if (!decoder->Init(static_cast<void*>(nullptr))) {
    LOG(LS_ERROR) << "Init video decoder failed!!!";
    decoder->PMSignalThread::Destroy(true);
    return false;
  }
  // CreateFilter always succeeds; the failure branch of the log stays for a filter that could
  // not be made by a future rule.
  if (!CreateFilter(&m_Filter)) {
    LOG(LS_ERROR) << "Create video filter failed!!!";
    decoder->PMSignalThread::Destroy(true);
    delete m_Filter;
    m_Filter = nullptr;
    return false;
  }
  // The filter may be null, because CreateFilter reports success without one. The decoder is
  // stored only after Init and the filter have succeeded.
  decoder->SetFilter(m_Filter);
  WatchStatus(decoder);
  m_VideoDecoder = decoder;
  return true;
}

bool VideoStreamConsumerExtended::CreateFilter(VSFilter** filter) {
  *filter = nullptr;
  std::string name = Name(kVSCFilterName);
  if (name == kVSCDefaultName) {
    PMFeatureBulletinBoard* feature = m_Board.m_FeatureBoard;
    // Without a board or player board, the ID falls back to 0xffff, which matches no branch. The
    // name is then cleared and no filter is made.
    const uint32_t device =
        feature && feature->PlayerBoard ? feature->PlayerBoard->DeviceID : 0xffff;
    if (device == 14 || device == 5)
      name = kFilterIosYuv;
    else if (device == 9 || device == 10)
      name = kFilterFfmpegI420;
    else
      name.clear();
  }
  // An empty name means no filter, still reported as success. A named facility that fails to be
  // created also leaves *filter null and returns true.
  if (name.empty())
    return true;
  VSFilter* made = As<VSFilter>(FacilityManager::GetFacilityManager()->CreateFacility(name));
  if (made)
    made->Init();
  *filter = made;
  return true;
}

// Shared by both ConfigAudioDecoder overloads: init decides how the new decoder is initialised.
// m_AudioDecoder changes only after init succeeds, and a failed decoder is destroyed.
bool VideoStreamConsumerExtended::MakeAudioDecoder(
    const std::function<bool(VSAudioDecoder*)>& init) {
  bool wanted = false;
  VSAudioDecoder* decoder = As<VSAudioDecoder>(
      CreateByName(Name(kVSCAudioDecoderName), kVSAudioDecoderCategory, &wanted));
  if (!wanted)
    return true;
  if (!decoder)
    return false;
  if (!init(decoder)) {
    decoder->Destroy(true);
    return false;
  }
  WatchStatus(decoder);
  m_AudioDecoder = decoder;
  return true;
}

bool VideoStreamConsumerExtended::ConfigAudioDecoder(AudioConfigParameter& audio) {
  // The lambda captures by reference. That is valid because MakeAudioDecoder calls it before
  // returning.
  return MakeAudioDecoder([&](VSAudioDecoder* decoder) {
    VSAudioConfig config;
    FillAudioConfig(audio, &config);
    return decoder->Init(config);
  });
}

bool VideoStreamConsumerExtended::ConfigAudioDecoder(int sampleRate, int frameSize) {
  return MakeAudioDecoder(
      [&](VSAudioDecoder* decoder) { return decoder->Init(sampleRate, frameSize); });
}

bool VideoStreamConsumerExtended::ConfigRenderStage(uint32_t& mode,
                                                    uint32_t ability,
                                                    VSPipelineStage* videoIn,
                                                    VSPipelineStage* audioIn,
                                                    VSPipelineStage*& videoOut,
                                                    VSPipelineStage*& audioOut,
                                                    VideoConfigParameter& video,
                                                    AudioConfigParameter& audio) {
  videoOut = videoIn;
  audioOut = audioIn;
  // A muxed source goes entirely to the video render, and audioOut is null. A separate audio
  // render name is only logged, not refused.
  if (mode & kAVSourceMuxed) {
    if (Name(kVSCAudioRenderName) != kUsingSingle)
      LOG(LS_ERROR) << "Assign different audio render for mux stream";
    if (!ConfigVideoRender(video.frameRender))
      return false;
    // Set even when no render was wanted and m_VideoRender is null, unlike the video-only branch,
    // which keeps videoIn.
    videoOut = m_VideoRender;
    audioOut = nullptr;
    // No connection is made when the input is the consumer itself.
    if (videoIn != this)
      Feed(videoIn, m_VideoRender);
    return true;
  }
  if (mode & kAVSourceVideo) {
    if (!(ability & kRenderVideo)) {
      LOG(LS_ERROR) << kRenderAbilityFailed;
      return false;
    }
    if (!ConfigVideoRender(video.frameRender))
      return false;
    if (m_VideoRender) {
      videoOut = m_VideoRender;
      if (videoIn != this)
        Feed(videoIn, m_VideoRender);
    }
  }
  if (mode & kAVSourceAudio) {
    if (!(ability & kRenderAudio)) {
      LOG(LS_ERROR) << kAudioAbilityFailed;
      return false;
    }
    bool single = false;
    if (!ConfigAudioRender(audio, &single))
      return false;
    if (m_AudioRender)
      audioOut = m_AudioRender;
    if (audioIn) {
      // In single mode, audio data goes to the video render with no data-request link back. With a
      // separate render, the render pulls from the input and the input pushes to it.
      if (single) {
        if (m_VideoRender)
          audioIn->SignalDataReady.connect(Stage(m_VideoRender), &VSPipelineStage::OnDataReady);
      } else if (m_AudioRender) {
        m_AudioRender->SignalDataRequest.connect(Stage(audioIn), &VSPipelineStage::OnDataRequest);
        audioIn->SignalDataReady.connect(Stage(m_AudioRender), &VSPipelineStage::OnDataReady);
      }
      if (m_AudioRender)
        audioIn->SignalServiceRequest.connect(Stage(m_AudioRender),
                                              &VSPipelineStage::OnServiceRequest);
    }
  }
  return true;
}

bool VideoStreamConsumerExtended::ConfigVideoRender(VideoFrameRender* render) {
  uint32_t codec = kDefaultVideoCodec;
  // Must run after ConfigVideoDecoder and after the board size is set, because it reads
  // m_VideoDecoder and m_Board. The codec defaults to 5 when the sheet lacks it.
  VSNumericProperty(PlayerSheet(), kVSConfigVideoCodecID, &codec);
  bool wanted = false;
  VSVideoRender* stage =
      As<VSVideoRender>(CreateByName(Name(kVSCVideoRenderName), kVSVideoRenderCategory, &wanted));
  if (!wanted)
    return true;
  if (!stage)
    return false;
  if (!stage->Init(render)) {
    stage->Destroy(true);
    return false;
  }
  ImageData image;
  image.width = static_cast<float>(m_Board.m_VideoWidth);
  image.height = static_cast<float>(m_Board.m_VideoHeight);
  image.kind = VS_IMAGE_KIND_PICTURE;
  // With a decoder, the fallback format is 4, and without one it is 2. For example, codec 5 gives
  // 4 or 2, while codec 8 gives 7 either way.
  if (m_VideoDecoder) {
    // Pictures, not access units, reach this render.
    stage->SetInputRecord(VSVideoRender::kInputImageData);
    m_VideoDecoder->SetRenderingService(stage->GetRenderingService());
    ImageData* decoded = m_VideoDecoder->GetRenderingImage();
    if (decoded) {
      stage->SetRenderingImage(decoded);
    } else {
      image.pixelFormat = PixelFormat(codec, 4);
      stage->SetRenderingImage(&image);
    }
  } else {
    image.pixelFormat = PixelFormat(codec, 2);
    stage->SetRenderingImage(&image);
  }
  WatchStatus(stage);
  m_VideoRender = stage;
  return true;
}

bool VideoStreamConsumerExtended::MakeAudioRender(bool* single,
                                                  const std::function<bool(VSAudioRender*)>& init) {
  *single = false;
  const std::string name = Name(kVSCAudioRenderName);
  // Single mode creates nothing and leaves m_AudioRender as it was.
  if (name == kUsingSingle) {
    *single = true;
    return true;
  }
  bool wanted = false;
  VSAudioRender* stage = AsAudioRender(CreateByName(name, kVSAudioRenderCategory, &wanted));
  if (!wanted)
    return true;
  if (!stage)
    return false;
  if (!init(stage)) {
    stage->Destroy(true);
    return false;
  }
  WatchStatus(stage);
  m_AudioRender = stage;
  return true;
}

bool VideoStreamConsumerExtended::ConfigAudioRender(AudioConfigParameter& audio, bool* single) {
  return MakeAudioRender(single, [&](VSAudioRender* stage) {
    VSAudioConfig config;
    FillAudioConfig(audio, &config);
    // The render is told whether the consumer runs in pull mode, and the same flag reaches the
    // config's reserved field.
    return stage->Init(audio.render, config, m_PullMode);
  });
}

bool VideoStreamConsumerExtended::ConfigAudioRender(AudioRender* render,
                                                    int sampleRate,
                                                    int frameSize,
                                                    bool* single) {
  return MakeAudioRender(single, [&](VSAudioRender* stage) {
    return stage->Init(render, sampleRate, frameSize, m_PullMode);
  });
}

bool VideoStreamConsumerExtended::ConfigOthersForWholeStages(uint32_t&,
                                                             uint32_t,
                                                             VSPipelineStage*,
                                                             VSPipelineStage*,
                                                             VSPipelineStage*&,
                                                             VSPipelineStage*&,
                                                             VideoConfigParameter&,
                                                             AudioConfigParameter&) {
  // Every argument is ignored, and only the recorder is configured here.
  return ConfigRecorder();
}

bool VideoStreamConsumerExtended::ConfigRecorder() {
  const std::string value = Name(kVSCEnableRecord);
  // Recording is off for the default name or an empty value. Any other value turns it on.
  if (value == kVSCDefaultName || value.empty())
    return true;
  VSRecorder* recorder =
      As<VSRecorder>(FacilityManager::GetFacilityManager()->CreateFacility(kPacketFileRender));
  if (!recorder)
    return false;
  if (!recorder->Init(static_cast<void*>(nullptr))) {
    recorder->Destroy(true);
    return false;
  }
  WatchStatus(recorder);
  m_Recorder = recorder;
  // The recorder takes packets straight from the receivers, before any decoding. It gets data and
  // service requests but sends no data requests. Null receivers are skipped, so this must run
  // after the receivers exist.
  for (VSPipelineStage* source : {static_cast<VSPipelineStage*>(m_AudioReceiver),
                                  static_cast<VSPipelineStage*>(m_VideoReceiver)}) {
    if (!source)
      continue;
    source->SignalDataReady.connect(Stage(recorder), &VSPipelineStage::OnDataReady);
    source->SignalServiceRequest.connect(Stage(recorder), &VSPipelineStage::OnServiceRequest);
  }
  return true;
}
