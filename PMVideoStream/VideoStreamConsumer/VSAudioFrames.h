// The frame buffer of an audio receiver and the fills that put frames into it: one frame of the
// plain or the packet-typed framing from the audio channel, or one frame of the transport-stream
// audio queue. The push and the pull receiver share it, and so can a receiver that takes its
// records elsewhere.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIOFRAMES_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIOFRAMES_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "PMVideoStream/VideoStreamConsumer/VSFrameReads.h"
#include "common/PMDictionary.h"

class PMStream;
class VSBulletinBoard;

// How a fill reads: the push receiver fails a read that blocks at a header boundary; the pull
// receiver takes it as an empty frame.
enum VSAudioFillMode {
  VS_AUDIO_FILL_PUSH = 0,
  VS_AUDIO_FILL_PULL = 1,
};

// The thread that takes frames (the push worker, or the pull receiver's caller); one at a time.
// The buffer holds length-prefixed frames: [u32 length][payload].
class VSAudioFrames {
 public:
  // The configuration packet handler of the packet-typed fill: (type, length) -> 0 or -1.
  typedef std::function<int(int, int)> ConfigHandler;

  VSAudioFrames(uint32_t size, VSAudioFillMode mode);
  ~VSAudioFrames();

  // The owner's thread, in the receiver's Init. |keepReading| tells the reads and the
  // transport-stream wait whether to go on; with |maxWaits| >= 0 both also give up after that
  // many empty waits (the pull receiver, which no stop reaches).
  void Bind(PMStream* stream,
            VSBulletinBoard* board,
            std::function<bool()> keepReading,
            int maxWaits);

  // One plain-framed frame into |buffer|; the time stamp goes to |timestamp|. False without a
  // frame, with |error| -1 when the channel failed. The producer also sends its audio
  // configuration packets on a plain stream: one goes to |config| (read past without one); the
  // push fill then ends without a frame, so that a receiver that parks does so first, and the
  // pull fill goes on with the frame that follows.
  bool ReceiveSingleFrame(void* buffer,
                          unsigned int size,
                          std::atomic<uint32_t>* timestamp,
                          int& error,
                          const ConfigHandler& config = ConfigHandler());
  // One packet-typed frame; a packet of another type goes to |config| and gives no frame.
  bool ReceiveSingleFramePacketType(void* buffer,
                                    unsigned int size,
                                    std::atomic<uint32_t>* timestamp,
                                    int& error,
                                    const ConfigHandler& config);
  // Several frames per packet are not carried: reads nothing, false.
  bool ReceiveMutipleFrames(void* buffer,
                            unsigned int size,
                            std::atomic<uint32_t>* timestamp,
                            int& error);
  // One frame of the transport-stream audio queue, waiting for one while keepReading says so.
  bool ReceiveTransportStream(void* buffer,
                              unsigned int size,
                              std::atomic<uint32_t>* timestamp,
                              int& error,
                              const char* signature);

  // Takes the next frame, filling the buffer first when it is used up: the fill by the framing
  // (|packetTyped|; configuration packets go to |config| in both), the multiple-frame fill with two
  // frames per packet, the transport-stream fill for the source 1024. False without a frame.
  bool TakeFrame(bool packetTyped,
                 const ConfigHandler& config,
                 const char* signature,
                 const uint8_t** payload,
                 uint32_t* length,
                 int& error);

  // The drop rule: audio time stamp |a| more than 200 ms behind video time stamp |v|, in
  // unsigned 32-bit arithmetic; never while |a| is 0.
  static bool Late(uint32_t a, uint32_t v) { return a != 0 && a + 200u < v; }

  // One 8-byte head with 0 tries, past any audio client setting (logged): a producer started
  // again over the channel writes one between frames. |code| gets the stream's error code.
  VSReadOutcome ReadHead(uint8_t* head, int* code);
  // Reads the 32-byte body of an audio configuration packet whose head said |size| and applies it
  // to a copy of the board's "PM_VS_AudioStreamConfig" in |config| (a new frame size alone is no
  // change). -1 when the body did not arrive whole (logged with |signature|), else 0; |changed|
  // says whether the caller is to publish |config|.
  int ReadAudioConfig(int size, const char* signature, PMDictionary* config, bool* changed);

  // Whether the last fill was an empty frame made of a header read that brought nothing (pull).
  bool LastFillEmpty() const { return m_LastFillEmpty; }
  VSFrameReads* Reads() { return m_Reads.get(); }

  uint8_t* m_FrameBuffer;
  uint32_t m_FrameBufferSize;
  uint32_t m_FrameBufferOffset;
  uint32_t m_FrameBufferCount;
  uint32_t m_FramesPerPacket;
  uint32_t m_AudioSource;

 private:
  // One 8-byte header with 0 tries; a failed channel is logged and sets |error| to -1.
  VSReadOutcome ReadHeader(uint8_t* header, int& error);
  // Whether |word|, a plain frame's length, is an audio configuration packet's head; the packet
  // then goes to |config| (or is read past), and |error| is -1 when it was not read whole.
  bool ConfigPacket(uint32_t word, const ConfigHandler& config, int& error);
  // Reads the payload of a frame whose header said |length|; |limit| is what the buffer takes.
  bool ReadPayload(uint8_t* buffer, uint32_t length, uint32_t limit, int& error);
  void LogReadFailed(int code);

  const VSAudioFillMode m_Mode;
  PMStream* m_Stream;
  VSBulletinBoard* m_Board;
  std::function<bool()> m_KeepReading;
  int m_MaxWaits;
  std::unique_ptr<VSFrameReads> m_Reads;
  bool m_LastFillEmpty;
  bool m_MultipleLogged;
  // Whether this stream's first oversize frame was logged.
  bool m_OversizeLogged;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIOFRAMES_H_
