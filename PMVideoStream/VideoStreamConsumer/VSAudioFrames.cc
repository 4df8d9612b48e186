/*
 * Reads audio frames from the stream into one owned buffer and hands them out one at a time. Bind
 * attaches the stream, the board and the keep-reading test and builds the VSFrameReads that does
 * all reads. TakeFrame refills the buffer when it is empty, choosing the transport-stream queue,
 * the several-frame path, the packet-typed read or the plain read from the board's source and
 * frames-per-packet values. A fill writes a 4-byte little-endian length word at the buffer's
 * start, then the payload, and stores the frame's time stamp into the board's audio clock.
 * Configuration packets found among frames go to a caller-supplied handler or are discarded.
 */
#include "PMVideoStream/VideoStreamConsumer/VSAudioFrames.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSMediaWire.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "PMVideoStream/VideoStreamConsumer/VSReceiverBoards.h"
#include "PMVideoStream/VideoStreamConsumer/VSTSAudioBuffer.h"
#include "RERireza/VSConfigKeys.h"
#include "base/logging.h"
#include "common/PMPropertySheet.h"

// While this is null, ReceiveTransportStream logs on every pass and keeps waiting.
std::atomic<PMFifo2<VideoData*>*> TSAudioBuffer(nullptr);

namespace {

// The length word that leads each filled frame, so a payload may take the buffer size less 4:
// 10236 bytes of a 10240-byte buffer.
const uint32_t kLengthWord = 4;

}  // namespace

// The buffer starts zeroed. Until Bind there is one frame per packet, no reader and an unbounded
// wait count.
VSAudioFrames::VSAudioFrames(uint32_t size, VSAudioFillMode mode)
    : m_FrameBuffer(static_cast<uint8_t*>(calloc(size, 1))),
      m_FrameBufferSize(size),
      m_FrameBufferOffset(0),
      m_FrameBufferCount(0),
      m_FramesPerPacket(1),
      m_AudioSource(0),
      m_Mode(mode),
      m_Stream(nullptr),
      m_Board(nullptr),
      m_MaxWaits(-1),
      m_LastFillEmpty(false),
      m_MultipleLogged(false),
      m_OversizeLogged(false) {}

VSAudioFrames::~VSAudioFrames() {
  free(m_FrameBuffer);
}

// Rebuilds the reader and resets the per-stream state; the fills use m_Reads, so Bind must come
// before any fill. Frames per packet and source are read from the board once here.
void VSAudioFrames::Bind(PMStream* stream,
                         VSBulletinBoard* board,
                         std::function<bool()> keepReading,
                         int maxWaits) {
  m_Stream = stream;
  m_Board = board;
  m_KeepReading = std::move(keepReading);
  m_MaxWaits = maxWaits;
  m_Reads.reset(new VSFrameReads(stream, m_KeepReading, maxWaits));
  m_FrameBufferCount = 0;
  m_OversizeLogged = false;
  m_FramesPerPacket = VSFramesPerPacket(board);
  m_AudioSource = VSAudioSource(board);
}

// Pull-mode read failures are not logged.
void VSAudioFrames::LogReadFailed(int code) {
  if (m_Mode == VS_AUDIO_FILL_PUSH)
    LOG(LS_ERROR) << "audio channel read packet failed, error code:" << code;
}

// A payload larger than limit is read past and returns false, setting error only when the discard
// itself fails. Example: with limit 10236, a 10237-byte payload is skipped. A zero length reads
// nothing and writes only the word.
bool VSAudioFrames::ReadPayload(uint8_t* buffer, uint32_t length, uint32_t limit, int& error) {
  if (length > limit) {
    // A sender that sends one oversize frame usually sends more: once per stream is enough.
    if (!m_OversizeLogged) {
      m_OversizeLogged = true;
      LOG(LS_ERROR) << "audio buffer smaller than audio data!!!"
                    << " length:" << length << " limit:" << limit;
    }
    // The payload is read past, so the next header is found where the sender put it.
    int code = 0;
    if (m_Reads->Discard(length, &code) != VS_READ_OK) {
      LogReadFailed(code);
      error = -1;
    }
    return false;
  }
  size_t got = 0;
  int code = 0;
  if (length > 0 &&
      m_Reads->Read(buffer + kLengthWord, length, 0, 0, 0, true, &got, &code) != VS_READ_OK) {
    LogReadFailed(code);
    error = -1;
    return false;
  }
  // The word goes in front of the payload, where TakeFrame reads it.
  VSWriteLE32(length, buffer);
  return true;
}

// Audio client setting headers between frames are logged and skipped. The loop returns the first
// header of another kind, or any outcome other than VS_READ_OK.
VSReadOutcome VSAudioFrames::ReadHead(uint8_t* head, int* code) {
  for (;;) {
    const VSReadOutcome r = m_Reads->Read(head, kVSFrameHeaderSize, 0, 0, 0, false, nullptr, code);
    if (r != VS_READ_OK || !VSIsAudioClientSetting(head))
      return r;
    const tAudioClientSetting setting = VSReadAudioClientSetting(head);
    LOG(LS_INFO) << "audio client setting between frames (the producer started again), "
                 << "SamplesPerSec:" << setting.SamplesPerSec
                 << ", BitsPerSample:" << setting.BitsPerSample
                 << ", FrameRate:" << setting.FrameRate;
  }
}

// The body buffer is zeroed and capped at kVSConfigPacketBody bytes. The five fields go to
// VSApplyConfigFields with the board's sheet, which is null without a board, and the result is
// written to config and changed.
int VSAudioFrames::ReadAudioConfig(int size,
                                   const char* signature,
                                   PMDictionary* config,
                                   bool* changed) {
  *changed = false;
  uint8_t body[kVSConfigPacketBody] = {0};
  size_t got = 0;
  if (m_Reads->ReadBody(static_cast<uint32_t>(size), body, sizeof(body), &got) != VS_READ_OK) {
    LOG(LS_ERROR) << signature << ": "
                  << "Audio receiver - receive config data failed, size to read:"
                  << kVSConfigPacketBody << ", size read:" << got;
    // The caller treats -1 as a failed channel.
    return -1;
  }
  const VSAudioConfigBody c = VSReadAudioConfigBody(body);
  const VSConfigField fields[] = {
      {kVSConfigAudioCodecID, c.codec, true},
      {kVSConfigAudioChannels, c.channels, true},
      {kVSConfigAudioSampleRate, c.sampleRate, true},
      {kVSConfigAudioFrameSize, c.frameSize, false},
      {kVSConfigAudioBitRate, c.bitRate, true},
  };
  PMPropertySheet* sheet = m_Board ? m_Board->m_PropertySheet : nullptr;
  VSApplyConfigFields(sheet, kVSAudioStreamConfig, fields, 5, false, config, changed);
  return 0;
}

// Clears error and the empty-frame flag for each header; only VS_READ_ERROR sets error, so a
// blocked read leaves it at 0.
VSReadOutcome VSAudioFrames::ReadHeader(uint8_t* header, int& error) {
  error = 0;
  m_LastFillEmpty = false;
  int code = 0;
  const VSReadOutcome r = ReadHead(header, &code);
  if (r == VS_READ_ERROR) {
    LogReadFailed(code);
    error = -1;
  }
  return r;
}

// In push mode, a blocked read or a configuration packet ends the call with false, and the
// receiver's loop reads again. In pull mode it reads on past configuration packets, and a blocked
// read yields an empty frame and true.
bool VSAudioFrames::ReceiveSingleFrame(void* buffer,
                                       unsigned int size,
                                       std::atomic<uint32_t>* timestamp,
                                       int& error,
                                       const ConfigHandler& config) {
  uint8_t* const out = static_cast<uint8_t*>(buffer);
  for (;;) {
    uint8_t header[kVSFrameHeaderSize] = {0};
    const VSReadOutcome r = ReadHeader(header, error);
    if (r == VS_READ_ERROR)
      return false;
    if (r == VS_READ_BLOCK) {
      if (m_Mode == VS_AUDIO_FILL_PUSH)
        return false;
      // The pull caller gets an empty frame and the audio clock stays as it was.
      m_LastFillEmpty = true;
      VSWriteLE32(0, out);
      return true;
    }
    const VSFrameHeader h = VSReadFrameHeader(header);
    if (!ConfigPacket(h.length, config, error)) {
      // The clock is stored before the payload is read, so it moves even when an oversize payload
      // is then skipped.
      if (timestamp)
        *timestamp = h.timestamp;
      return ReadPayload(out, h.length, size - kLengthWord, error);
    }
    // A failed configuration read ends the call in either mode.
    if (error < 0 || m_Mode == VS_AUDIO_FILL_PUSH)
      return false;
  }
}

// Returns true for any configuration word, whether it was handled or failed, and false for a media
// frame. Without a handler, the body is discarded.
bool VSAudioFrames::ConfigPacket(uint32_t word, const ConfigHandler& config, int& error) {
  // No frame is long enough to carry a packet type: the word is a configuration packet's.
  if (VSPacketTypeOf(word) != VS_PACKET_TYPE_AUDIO_CONFIG)
    return false;
  const uint32_t length = VSPacketLengthOf(word);
  const int handled =
      config ? config(static_cast<int>(VS_PACKET_TYPE_AUDIO_CONFIG), static_cast<int>(length))
             : (m_Reads->Discard(length, nullptr) == VS_READ_OK ? 0 : -1);
  // A packet that could not be read whole leaves the framing unknown: the channel fails.
  if (handled < 0)
    error = -1;
  return true;
}

// Reads one header per call. Any type other than media goes to config, which must be set here
// because it is called without a check, and then returns false with no frame.
bool VSAudioFrames::ReceiveSingleFramePacketType(void* buffer,
                                                 unsigned int size,
                                                 std::atomic<uint32_t>* timestamp,
                                                 int& error,
                                                 const ConfigHandler& config) {
  uint8_t* const out = static_cast<uint8_t*>(buffer);
  uint8_t header[kVSFrameHeaderSize] = {0};
  if (ReadHeader(header, error) != VS_READ_OK)
    return false;
  const VSFrameHeader h = VSReadFrameHeader(header);
  const uint32_t type = VSPacketTypeOf(h.length);
  const uint32_t length = VSPacketLengthOf(h.length);
  if (type != VS_PACKET_TYPE_MEDIA) {
    // A packet that could not be read whole leaves the framing unknown: the channel fails.
    if (config(static_cast<int>(type), static_cast<int>(length)) < 0)
      error = -1;
    return false;
  }
  if (timestamp)
    *timestamp = h.timestamp;
  return ReadPayload(out, length, size - kLengthWord, error);
}

// Always false with error untouched, so the caller gets no frame and no failure; the warning is
// given once per object, since Bind does not reset its flag.
bool VSAudioFrames::ReceiveMutipleFrames(void*, unsigned int, std::atomic<uint32_t>*, int&) {
  if (!m_MultipleLogged) {
    m_MultipleLogged = true;
    LOG(LS_WARNING) << "audio packets of several frames are not carried: no audio delivered";
  }
  return false;
}

bool VSAudioFrames::ReceiveTransportStream(void* buffer,
                                           unsigned int size,
                                           std::atomic<uint32_t>* timestamp,
                                           int& error,
                                           const char* signature) {
  uint8_t* const out = static_cast<uint8_t*>(buffer);
  int waits = 0;
  for (;;) {
    PMFifo2<VideoData*>* queue = TSAudioBuffer.load();
    VideoData* frame = queue ? queue->Pop() : nullptr;
    if (frame) {
      // A longer frame is cut to fit: a 12000-byte frame in a 10240-byte buffer keeps 10236 bytes.
      const uint32_t length = std::min<uint32_t>(frame->length, size - kLengthWord);
      VSWriteLE32(length, out);
      if (length > 0)
        memcpy(out + kLengthWord, frame->buffer, length);
      if (timestamp)
        *timestamp = frame->timestamp;
      frame->Release();
      error = 0;
      return true;
    }
    if (!queue)
      LOG(LS_INFO) << signature << ": "
                   << "TSAudioBuffer is NULL!!\n";
    // With m_MaxWaits at 3, the fourth empty pass returns false after three 1 ms sleeps; with -1
    // only the keep-reading test ends the wait.
    if (!m_KeepReading() || (m_MaxWaits >= 0 && ++waits > m_MaxWaits))
      return false;
    VSSleepMs(1);
  }
}

// Serves m_FramesPerPacket frames from one fill, each laid out as a length word followed by its
// payload. The offset moves past each frame, and after the last one the count and offset reset so
// that the next call refills.
bool VSAudioFrames::TakeFrame(bool packetTyped,
                              const ConfigHandler& config,
                              const char* signature,
                              const uint8_t** payload,
                              uint32_t* length,
                              int& error) {
  if (m_FrameBufferCount == 0) {
    std::atomic<uint32_t>* clock = m_Board ? &m_Board->m_AudioClock : nullptr;
    bool filled;
    if (m_AudioSource == kVSTransportStreamSource)
      filled = ReceiveTransportStream(m_FrameBuffer, m_FrameBufferSize, clock, error, signature);
    else if (m_FramesPerPacket > 1)
      filled = ReceiveMutipleFrames(m_FrameBuffer, m_FrameBufferSize, clock, error);
    else if (packetTyped)
      filled = ReceiveSingleFramePacketType(m_FrameBuffer, m_FrameBufferSize, clock, error, config);
    else
      filled = ReceiveSingleFrame(m_FrameBuffer, m_FrameBufferSize, clock, error, config);
    // A failed fill leaves the count at 0, so the next call tries to fill again.
    if (!filled)
      return false;
    m_FrameBufferOffset = 0;
  }
  *length = VSReadLE32(m_FrameBuffer + m_FrameBufferOffset);
  m_FrameBufferOffset += kLengthWord;
  *payload = m_FrameBuffer + m_FrameBufferOffset;
  m_FrameBufferCount += 1;
  // With one frame per packet, the count reaches 1 at once and resets, so every call fills the
  // buffer.
  if (m_FrameBufferCount >= m_FramesPerPacket) {
    m_FrameBufferCount = 0;
    m_FrameBufferOffset = 0;
  } else {
    m_FrameBufferOffset += *length;
  }
  return true;
}
