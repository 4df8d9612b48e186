// Feeds a transport stream to the demultiplexer in chunks, as a demuxer stage would take them
// from its queue: every record it emits is checked against the buffers it came from.
//
// Input: one byte n (mod 8, plus 1), then n bytes of chunk sizes (each byte x gives x * 8 + 1
// bytes, used in turn), then the stream.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "PMVideoStream/VideoStreamConsumer/DemuxClass.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "base/logging.h"
#include "fuzz/FuzzSupport.h"

namespace {

class Checker : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  void OnVideo(int type, VideoData* r) {
    pmfuzz::Check(type == 0);
    pmfuzz::Check(r->length < static_cast<uint32_t>(DemuxClass::kVideoBufferSize));
    Touch(r);
  }
  void OnAudio(int type, VideoData* r) {
    pmfuzz::Check(type == 0);
    pmfuzz::Check(r->length <= static_cast<uint32_t>(DemuxClass::kAudioBufferSize));
    Touch(r);
  }

 private:
  // Reads the whole buffer, so that a record longer than its allocation shows.
  static void Touch(VideoData* r) {
    pmfuzz::Check(r->GetRefCount() == 1);
    pmfuzz::Check(r->length == 0 || r->buffer);
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < r->length; ++i)
      sum = sum + r->buffer[i];
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
  if (size < 1)
    return 0;
  const size_t n = (data[0] % 8) + 1;
  if (size < 1 + n)
    return 0;
  std::vector<size_t> chunks;
  for (size_t i = 0; i < n; ++i)
    chunks.push_back(static_cast<size_t>(data[1 + i]) * 8 + 1);
  const uint8_t* stream = data + 1 + n;
  const size_t length = size - 1 - n;

  std::unique_ptr<DemuxClass> demux(new DemuxClass());
  Checker checker;
  demux->SignalVideoData.connect(&checker, &Checker::OnVideo);
  demux->SignalAudioData.connect(&checker, &Checker::OnAudio);
  size_t at = 0;
  for (size_t k = 0; at < length; ++k) {
    const size_t chunk = std::min(chunks[k % n], length - at);
    // A chunk of its own, so that a read past it shows.
    std::vector<uint8_t> piece(stream + at, stream + at + chunk);
    demux->packetBufferToAnalyzeTS(piece.data(), static_cast<int>(piece.size()));
    at += chunk;
  }
  return 0;
}
