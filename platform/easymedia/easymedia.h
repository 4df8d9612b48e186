// The calls of the device's media flow library that capture and encode HDMI sound: flows made by
// type and parameter text, chained below one another, the last one handing each packet to the
// program. Our own declarations of the calls the system makes.
//
// Parameter texts are lines of "key=value", each ended by a line feed. A flow of type
// "source_stream" starts producing as soon as it is made, on a thread of its own (the SDK's
// thread); what it produces goes down the chain synchronously on that thread, so the link flow's
// audio handler runs there. Every call may be made from any thread but the SDK's, unless its
// comment says otherwise.
//
// Library pm_easymedia, over pm_rkmedia: this PC's stand-in, through which Quenlow captures and
// encodes HDMI sound. Its flows: ALSA capture, AAC encoder, and the link flow that hands each
// access unit to the program on the SDK's thread. The sound is the media SDK stand-in's tone,
// encoded to AAC by libavcodec where that back end is built, or its recorded AAC frames. Tests pace
// it, make creations fail and hand packets down through easymedia_test_seam.h.
#ifndef PLATFORM_EASYMEDIA_EASYMEDIA_H_
#define PLATFORM_EASYMEDIA_EASYMEDIA_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace easymedia {

// Sample formats, numbered as the SDK numbers them.
enum SampleFormat {
  SAMPLE_FMT_NONE = -1,
  SAMPLE_FMT_S16 = 1,   // signed 16-bit, interleaved
  SAMPLE_FMT_FLTP = 7,  // 32-bit float, planar
};

// Codec numbers, as the SDK numbers them.
enum CodecType {
  CODEC_TYPE_AAC = 0,
  CODEC_TYPE_MP2 = 1,
  CODEC_TYPE_VORBIS = 2,
  CODEC_TYPE_G711A = 3,
  CODEC_TYPE_G711U = 4,
  CODEC_TYPE_G726 = 5,
  CODEC_TYPE_H264 = 6,
  CODEC_TYPE_H265 = 7,
  CODEC_TYPE_JPEG = 8,
};

struct SampleInfo {
  SampleFormat fmt = SAMPLE_FMT_NONE;
  int channels = 0;
  int sample_rate = 0;
  int nb_samples = 0;  // samples per channel in one frame
};

struct AudioConfig {
  SampleInfo sample_info;
  int bit_rate = 0;  // bit/s
  float quality = 0;
};

// Receives each packet of a link flow: its bytes (the flow's until the call returns), its length
// and its time stamp in microseconds from the start of the capture.
typedef std::function<void(unsigned char* data, unsigned int size, int64_t timestampUs)>
    AudioHandler;

class Flow {
 public:
  virtual ~Flow();
  Flow(const Flow&) = delete;
  Flow& operator=(const Flow&) = delete;

  // What this flow puts out goes to |down| too, from the next packet on. Only slot 0 exists on
  // either side; false for another slot, a null flow or a flow already below this one.
  bool AddDownFlow(std::shared_ptr<Flow> down, int outSlot, int inSlot);
  // This flow hands |down| nothing more once the call returns (it waits for a packet that is on
  // its way down, handler included). Nothing happens when |down| is not below this flow.
  void RemoveDownFlow(std::shared_ptr<Flow> down);
  // Link flows only: |handler| receives every packet that reaches this flow (an empty handler:
  // none). False on any other flow.
  bool SetAudioHandler(AudioHandler handler);

  // The type and the "name" parameter it was made with.
  const std::string& type() const { return type_; }
  const std::string& name() const { return name_; }

 protected:
  Flow(const std::string& type, const std::string& name);
  // A packet from the flow above; on that flow's thread.
  virtual void Input(const std::string& packet, int64_t timestampUs) = 0;
  // Hands |packet| to every flow below.
  void Output(const std::string& packet, int64_t timestampUs);
  virtual bool IsLink() const { return false; }
  virtual void SetHandler(AudioHandler handler) { (void)handler; }

 private:
  friend class FlowAccess;
  struct Downstream;
  const std::string type_;
  const std::string name_;
  std::unique_ptr<Downstream> down_;
};

// A flow of |type| made from the parameter text |param|; null when the type, its "name" or a
// parameter is unknown or the flow cannot start. Types: "source_stream" (name
// "alsa_capture_stream": device, sample_format, channel_num, frame_num, sample_rate), "audio_enc"
// (name "ffmpeg_aud": input_data_type, output_data_type "audio:aac", and the audio
// configuration's keys), "link_flow" (input_data_type).
std::shared_ptr<Flow> CreateFlow(const char* type, const char* param);

// The text of a flow's own parameters joined with the text of its stream's, as CreateFlow takes
// them: the flow's lines, then the stream's (a missing final line feed is added to each).
std::string JoinFlowParam(const std::string& flowParam, const std::string& streamParam);

// The SDK's name of |fmt| ("audio:pcm_s16", "audio:pcm_fltp"); empty for any other.
const char* SampleFmtToString(SampleFormat fmt);

// |config| as parameter lines, for an encoder of |codecType| (the codec's type name, such as
// "audio:aac"): "sample_format", "channel_num", "sample_rate", "frame_num", "bitrate", "quality"
// (six decimals) and "codec_type".
std::string AudioConfigToParam(const AudioConfig& config, const std::string& codecType);

}  // namespace easymedia

#endif  // PLATFORM_EASYMEDIA_EASYMEDIA_H_
