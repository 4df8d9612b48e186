// The media road on one machine: the producer as the transmitter application builds it, over the
// HDMI capture doubles, and the consumer as the receiver builds it, over the native render
// stand-ins, joined by video channel 0 and the audio channel opened through a listening channel
// creator on 127.0.0.1 between two LAN stream hubs. Each side has its own feature thread with
// its own feature and player boards, as two devices would.
//
// The road's tests judge what arrives against the capture stand-in and by ffprobe and ffmpeg,
// disturb the road, and run it once over the decoder stand-in (Decoder/).
#ifndef TESTS_PMVIDEOSTREAM_MEDIAROAD_MEDIAROAD_H_
#define TESTS_PMVIDEOSTREAM_MEDIAROAD_MEDIAROAD_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "LanDomain/PMLanStreamHub.h"
#include "PMVideoStream/VideoStreamConsumer/VideoStreamConsumerExtended.h"
#include "PMVideoStream/VideoStreamProducer/AudioReader.h"
#include "PMVideoStream/VideoStreamProducer/VideoFrameReader.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerEx.h"
#include "base/messagehandler.h"
#include "base/thread.h"
#include "platform/native_render/native_audio_output.h"
#include "platform/native_render/native_frame_render.h"
#include "tests/support/lan/ChannelTestSupport.h"
#include "tests/support/videostream/ConsumerTestSupport.h"
#include "tests/support/videostream/ProducerTestSupport.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/lan/ChannelTestSupport.h"
#include "tests/support/media/CaptureDoublesRegistration.h"
#include "tests/support/media/QueuedAudioReader.h"
#include "tests/support/media/RawPictureFrameReader.h"
#include "tests/support/media/StandInSetup.h"
#include "tests/support/media/TestVideoEncoderStage.h"
#include "tests/support/media/WatchedStream.h"
#include "tests/support/videostream/ConsumerTestSupport.h"
#include "tests/support/videostream/ProducerTestSupport.h"

namespace mediaroad {

// CLOCK_MONOTONIC microseconds, the clock of the stand-ins' records.
int64_t MonotonicUs();

// Runs one function at a time on a started thread of its own; Run waits until it has run.
// Made, used and destroyed on the test's thread.
class SideThread : public talk_base::MessageHandler {
 public:
  explicit SideThread(const char* name);
  ~SideThread() override;
  void Run(const std::function<void()>& task);
  void OnMessage(talk_base::Message*) override;

 private:
  talk_base::Thread thread_;
  const std::function<void()>* task_;
};

// Two LAN stream hubs, one per side: the transmitter's registered with a listening channel
// creator under a session token, the receiver's asking that creator for video channel 0 and the
// audio channel, both blocking, which the transmitter's hub accepts (the receiver's hub keeps
// them; it is not registered itself, the token being the transmitter's in this one process).
class MediaChannels : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  MediaChannels();
  ~MediaChannels() override;
  // The test's thread. Opens both channels and waits until the transmitter's hub keeps them.
  bool Open(std::string* error);
  // The test's thread, after the streamer of that side stopped. Deletes the side's channels,
  // closing their sockets, as the session does when it ends: the far side's reads end at once.
  static void Drop(PMLanStreamHub* hub);
  PMLanStreamHub* transmitter() { return &transmitter_; }
  PMLanStreamHub* receiver() { return &receiver_; }

 private:
  // The channel creator's thread.
  void OnBefore(PMStreamTypeFlag type, bool* ok, PMStream::OperationMode* mode, int reason);
  void OnAfter(PMStream* stream, PMStreamTypeFlag type, int reason);

  channeltest::ListeningCreator creator_;
  PMLanStreamHub transmitter_;
  PMLanStreamHub receiver_;
  std::unique_ptr<talk_base::Thread> session_;
  talk_base::CriticalSection crit_;
  int accepted_;  // guarded by crit_
  talk_base::Event allAccepted_;
};

// What a road is built with.
struct RoadSettings {
  int width = 320;
  int height = 180;
  int gop = 30;
  int fps = 30;
  // The stand-in's back end: live encoding where the build has it, else replay.
  rkmedia_test::Backend backend = pmtest::AvailableBackends()[0];
  // Whether the renders write what they get to out.h264 and out.pcm.
  bool files = true;
  // The consumer's stage names: with |decoder| true its defaults (the software H.264 decoder and
  // the default renders), else no video decoder, the packet render and the audio render; never
  // an audio decoder.
  bool decoder = false;
  // "PM_VS_PaceControl_Mode" of both sides.
  uint32_t paceMode = 0;
  // The raw-picture road instead of the HDMI one: the raw frame reader and a queued audio source
  // (stereo, 16 bits, 48 kHz, 1024 frames a packet, filled by the test) feed the generic readers
  // and the test encoder, which run at the board's frame rate; Play does not apply.
  bool raw = false;
  // The consumer's audio receiver pushes to the render instead of the render pulling.
  bool pushAudio = false;
  // The transmitter's feature asks for a video configuration packet before the first frame
  // ("PM_VS_CONFIG_SendVideoConfigAtStart").
  bool sendVideoConfigAtStart = false;
  // Whether the producer reads its pace words through paceRead(), over the transmitter hub's
  // own stream, so that a test knows when the gate waits for one.
  bool watchPace = false;
  // Without it only the producer is built: nothing reads the channels or sends a pace word.
  bool consumer = true;
};

// The whole road. Made, used and destroyed on the test's thread; the producer's and consumer's
// owner calls run on their sides' threads.
class MediaRoad {
 public:
  explicit MediaRoad(const RoadSettings& settings);
  ~MediaRoad();

  // Prepares the capture doubles, opens the channels, builds both streamers and starts them
  // (producer first: the consumer's Init reads the audio setting the producer writes).
  bool Start(const std::string& outDir, std::string* error);
  // The test's thread. Lets |frames| frames and the tone buffers of the same span go at the
  // source's pace (the stand-in's stepped delivery, stepped by the clock), as a capture device
  // would deliver them; the counts let go so far in |*framesOut| and |*buffersOut|. Waits first
  // (up to two minutes) until the capture road is whole and paced by acknowledgements: the reader
  // builds it on the producer's thread, and frames let go before that leave at once. False, with
  // nothing let go, when it did not come to be.
  bool Play(int frames, int* framesOut, int* buffersOut);
  // Stops the consumer, then the producer (each once; a streamer stopped by the test is left
  // alone).
  void StopAll();
  // As a session ends: the producer stops, the receiver's channels close, the consumer (which
  // may report their failure) stops.
  void EndSession();
  // Stops one side from its feature thread.
  void StopProducer();
  void StopConsumer();
  // The host's restart: stops the producer and starts a new one over the same channels and
  // sources, while the consumer goes on reading.
  bool RestartProducer(std::string* error);

  VideoStreamProducerEx* producer() { return producer_; }
  // The transmitter's feature sheet.
  PMPropertySheet* transmitterSheet() { return transmitterBoards_->sheet(); }
  AudioReader* audioSource() { return audioSource_.get(); }
  // The raw road's audio source.
  QueuedAudioReader* queuedAudio() { return queuedAudio_; }
  VideoStreamConsumerExtended* consumer() { return consumer_; }
  native_render::NativeFrameRender* frameRender() { return &frameRender_; }
  native_render::NativeAudioOutput* audioOutput() { return &audioOutput_; }
  MediaChannels* channels() { return &channels_; }
  producertest::ProducerRecorder* producerReports() { return &producerReports_; }
  vsctest::Reports* consumerReports() { return &consumerReports_; }
  SideThread* transmitterThread() { return &transmitterThread_; }
  SideThread* receiverThread() { return &receiverThread_; }
  // With RoadSettings::watchPace: the producer's pace stream; null otherwise.
  pmtest::WatchedStream* paceRead() { return paceRead_.get(); }

 private:
  // The transmitter's thread. A producer over the sources and the transmitter's hub, started.
  bool BuildProducer(std::string* error);

  const RoadSettings settings_;
  std::unique_ptr<CaptureDoublesRegistration> capture_;
  std::unique_ptr<TestVideoEncoderRegistration> encoders_;
  vsctest::ConsumerSettings consumerSettings_;
  MediaChannels channels_;
  SideThread transmitterThread_;
  SideThread receiverThread_;
  std::unique_ptr<producertest::FeatureBoards> transmitterBoards_;
  std::unique_ptr<producertest::FeatureBoards> receiverBoards_;
  std::unique_ptr<VideoFrameReader> frameReader_;
  std::unique_ptr<AudioReader> audioSource_;
  QueuedAudioReader* queuedAudio_;  // audioSource_ on the raw road
  native_render::NativeFrameRender frameRender_;
  native_render::NativeAudioOutput audioOutput_;
  producertest::ProducerRecorder producerReports_;
  vsctest::Reports consumerReports_;
  VideoStreamProducerEx* producer_;
  VideoStreamConsumerExtended* consumer_;
  // With RoadSettings::watchPace: the producer's hub, the transmitter hub's streams but for the
  // watched pace stream.
  std::unique_ptr<pmtest::WatchedStream> paceRead_;
  pmtest::MapStreamHub watchedHub_;
};

}  // namespace mediaroad

#endif  // TESTS_PMVIDEOSTREAM_MEDIAROAD_MEDIAROAD_H_
