/*
 * Drives libavformat's MPEG-TS muxer from the AVWriter calls. Open creates the output context.
 * When no file name is given it also creates an in-memory AVIO whose write callback appends to
 * pending_; with a name, the file is opened later in BeginFile. The Set*Header calls add one
 * stream each, and WriteHeader writes the header once, with whatever streams exist by then. Every
 * packet goes through Write, which builds an AVPacket from the recorded length, key bit and time
 * and flushes it; the Mux* calls then hand the collected bytes to the caller, and Stop writes the
 * trailer before Close frees everything.
 */
#include "tests/support/tswriter/TsAVWriter.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace pmtest {

namespace {

const int kIoBufferSize = 4096;
// Samples in one AAC frame, the step between audio timestamps.
const int kAacFrameSamples = 1024;
// Indexed by the ADTS sampling-frequency index read in SetAudioHeader; index 3 gives 48000.
const int kAdtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                          22050, 16000, 12000, 11025, 8000,  7350};

// Packet words: the length with the key flag in bit 31, and the time in ms (video) or the frame
// count (audio).
const uintptr_t kKeyBit = static_cast<uintptr_t>(1) << 31;

}  // namespace

TsAVWriter::TsAVWriter() {}

TsAVWriter::~TsAVWriter() {
  Close();
}

// Appends every byte and reports all of them taken, so libavformat never sees a short write; the
// bytes wait in pending_ until TakeMuxed.
int TsAVWriter::OnWrite(void* opaque, const uint8_t* data, int size) {
  TsAVWriter* self = static_cast<TsAVWriter*>(opaque);
  self->pending_.insert(self->pending_.end(), data, data + size);
  return size;
}

namespace {

// The write callback's buffer became const in libavformat 61.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
int WriteMemory(void* opaque, const uint8_t* data, int size) {
  return TsAVWriter::OnWrite(opaque, data, size);
}
#else
int WriteMemory(void* opaque, uint8_t* data, int size) {
  return TsAVWriter::OnWrite(opaque, data, size);
}
#endif

}  // namespace

// The bulletin board is unused. With an empty name, output goes to memory and pb is set here; with
// a name, pb stays null until BeginFile opens the file.
bool TsAVWriter::Open(VSBulletinBoard*, const std::string& file_name) {
  file_name_ = file_name;
  if (avformat_alloc_output_context2(&context_, nullptr, "mpegts", nullptr) < 0 || !context_)
    return false;
  if (file_name.empty()) {
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    memory_ = avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &WriteMemory, nullptr);
    if (!memory_) {
      av_free(buffer);
      return false;
    }
    context_->pb = memory_;
  }
  return true;
}

bool TsAVWriter::Start(bool, bool) {
  return context_ != nullptr;
}

// The header bytes are ignored; the video stream is declared once, with a millisecond time base.
void TsAVWriter::SetVideoHeader(const uint8_t*, uint32_t) {
  if (!context_ || video_index_ >= 0)
    return;
  AVStream* stream = avformat_new_stream(context_, nullptr);
  if (!stream)
    return;
  stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  stream->codecpar->codec_id = AV_CODEC_ID_H264;
  stream->time_base = AVRational{1, 1000};
  video_index_ = stream->index;
}

void TsAVWriter::SetAudioHeader(const uint8_t* data, uint32_t length) {
  // Needs at least the 7-byte ADTS header, and only the first accepted header declares the audio
  // stream.
  if (!context_ || audio_index_ >= 0 || length < 7)
    return;
  // Example: data[2] = 0x4C and data[3] = 0x80 give rate index 3 (48000) and 2 channels; an index
  // of 13 or more falls back to 48000, and 0 channels to a default stereo layout.
  const int rate_index = (data[2] >> 2) & 0x0F;
  const int channels = ((data[2] & 0x01) << 2) | (data[3] >> 6);
  sample_rate_ = rate_index < 13 ? kAdtsRates[rate_index] : 48000;
  AVStream* stream = avformat_new_stream(context_, nullptr);
  if (!stream)
    return;
  stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  stream->codecpar->codec_id = AV_CODEC_ID_AAC;
  stream->codecpar->sample_rate = sample_rate_;
  av_channel_layout_default(&stream->codecpar->ch_layout, channels ? channels : 2);
  stream->time_base = AVRational{1, sample_rate_};
  audio_index_ = stream->index;
}

bool TsAVWriter::WriteHeader() {
  if (header_written_ || !context_)
    return header_written_;
  AVDictionary* options = nullptr;
  // Every packet its own PES, so that each Mux call hands out what that packet produced.
  av_dict_set(&options, "pes_payload_size", "0", 0);
  header_written_ = avformat_write_header(context_, &options) >= 0;
  av_dict_free(&options);
  return header_written_;
}

void TsAVWriter::BeginFile() {
  // Stream mode already has pb, and a second call finds the file open, so either case returns
  // here.
  if (!context_ || context_->pb)
    return;
  if (avio_open(&context_->pb, file_name_.c_str(), AVIO_FLAG_WRITE) < 0)
    return;
  WriteHeader();
}

void TsAVWriter::BeginStream(int*) {
  // The flush pushes PAT and PMT into pending_, so the first Mux call hands them out together with
  // its packet.
  WriteHeader();
  if (memory_)
    avio_flush(memory_);
}

PMAVPacket* TsAVWriter::MakeVideoPacket(uint8_t*, uint32_t length, const int32_t* key_and_time) {
  // key_and_time[0] is the key flag and [1] the millisecond stamp. Times count from the first
  // video packet in unsigned arithmetic: a stamp of 5040 after a first stamp of 5000 gives 40,
  // even across a 2^32 wrap.
  const uint32_t ms = static_cast<uint32_t>(key_and_time[1]);
  if (!have_first_video_) {
    have_first_video_ = true;
    first_video_ms_ = ms;
  }
  const uintptr_t word = (length & ~kKeyBit) | (key_and_time[0] ? kKeyBit : 0);
  return new PMAVPacket{word, static_cast<uintptr_t>(ms - first_video_ms_), 0, nullptr};
}

PMAVPacket* TsAVWriter::MakeAudioPacket(uint8_t*, uint32_t length, uint32_t) {
  // The adapter's time is ignored; the packet's time is its frame number, counted from 0 over all
  // audio packets.
  return new PMAVPacket{length, static_cast<uintptr_t>(audio_frames_++), 1, nullptr};
}

void TsAVWriter::Write(PMAVPacket* packet) {
  const bool video = packet->m_Type == 0;
  const int index = video ? video_index_ : audio_index_;
  if (!header_written_ || index < 0 || !packet->m_Data)
    return;
  const uint32_t length = static_cast<uint32_t>(packet->m_WriterWord1 & ~kKeyBit);
  AVPacket* av = av_packet_alloc();
  if (!av || av_new_packet(av, static_cast<int>(length)) < 0) {
    av_packet_free(&av);
    return;
  }
  memcpy(av->data, packet->m_Data, length);
  av->stream_index = index;
  const int64_t time = static_cast<int64_t>(packet->m_WriterWord2);
  if (video) {
    av->pts = av->dts = time;
    // avformat_write_header may change the stream's time base (the MPEG-TS muxer uses 1/90000), so
    // times are rescaled from milliseconds: 40 ms becomes 3600.
    av_packet_rescale_ts(av, AVRational{1, 1000}, context_->streams[index]->time_base);
    if (packet->m_WriterWord1 & kKeyBit)
      av->flags |= AV_PKT_FLAG_KEY;
  } else {
    // Every AAC frame is a key frame; frame 3 at 48 kHz gets pts 3072 before rescaling.
    av->pts = av->dts = time * kAacFrameSamples;
    av_packet_rescale_ts(av, AVRational{1, sample_rate_}, context_->streams[index]->time_base);
    av->flags |= AV_PKT_FLAG_KEY;
  }
  // av_write_frame does not interleave, so bytes follow the order in which packets are written.
  av_write_frame(context_, av);
  av_packet_free(&av);
  // Flushing after each packet makes its bytes reach pending_ (or the file) before a Mux call
  // takes them.
  if (context_->pb)
    avio_flush(context_->pb);
}

void TsAVWriter::WriteVideoPacket(PMAVPacket* packet) {
  Write(packet);
}

void TsAVWriter::WriteAudioPacket(PMAVPacket* packet) {
  Write(packet);
}

uint32_t TsAVWriter::TakeMuxed(uint8_t** out) {
  const uint32_t n = static_cast<uint32_t>(pending_.size());
  // At least one byte is allocated, so the caller always gets a buffer for ReleaseMuxed's
  // delete[], even when nothing was produced.
  uint8_t* buffer = new uint8_t[n ? n : 1];
  if (n)
    memcpy(buffer, pending_.data(), n);
  pending_.clear();
  *out = buffer;
  return n;
}

uint32_t TsAVWriter::MuxVideoPacket(PMAVPacket* packet, uint8_t** out) {
  Write(packet);
  return TakeMuxed(out);
}

uint32_t TsAVWriter::MuxAudioPacket(PMAVPacket* packet, uint8_t** out) {
  Write(packet);
  return TakeMuxed(out);
}

void TsAVWriter::ReleaseMuxed(uint8_t* data, uint32_t) {
  delete[] data;
}

void TsAVWriter::Stop() {
  // Clearing header_written_ keeps a second Stop from writing another trailer.
  if (header_written_ && context_) {
    av_write_trailer(context_);
    header_written_ = false;
  }
  Close();
}

void TsAVWriter::Close() {
  if (!context_)
    return;
  if (memory_) {
    // The buffer is freed through the context, since the AVIO context may have replaced the one
    // Open allocated.
    avio_flush(memory_);
    av_freep(&memory_->buffer);
    avio_context_free(&memory_);
    context_->pb = nullptr;
  } else if (context_->pb) {
    avio_closep(&context_->pb);
  }
  avformat_free_context(context_);
  context_ = nullptr;
}

TsAVWriterFactory::TsAVWriterFactory() {
  // Registers itself under kAVWriterFacility for its whole life; the destructor removes the entry.
  FacilityManager::GetFacilityManager()->RegisterFactory(kAVWriterFacility, this);
}

TsAVWriterFactory::~TsAVWriterFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(kAVWriterFacility);
}

void* TsAVWriterFactory::CreateFacility(const std::string& name) {
  if (name != kAVWriterFacility)
    return nullptr;
  // Cast to the AVWriter base before void*, so a caller that casts back to AVWriter* gets the
  // right address.
  return static_cast<AVWriter*>(new TsAVWriter());
}

}  // namespace pmtest
