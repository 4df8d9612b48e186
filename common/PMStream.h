// Channels to a peer: the stream and stream-hub interfaces, and the stream
// types that name the channels throughout the system.
#ifndef COMMON_PMSTREAM_H_
#define COMMON_PMSTREAM_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/sigslot.h"
#include "base/stream.h"

namespace talk_base {
class SocketAddress;
}

// A bit set of channel types. One bit names one channel; several bits ask for
// several channels.
typedef uint32_t PMStreamTypeFlag;

enum : PMStreamTypeFlag {
  // Video wanted; the highest of the four video-channel bits gives how many.
  PMSTREAM_TYPE_VIDEO = 0x1,
  PMSTREAM_TYPE_AUDIO = 0x2,
  PMSTREAM_TYPE_HID = 0x4,           // HID back channel (20-byte event records)
  PMSTREAM_TYPE_COMMAND_IN = 0x8,    // command stream this side reads (the peer's 0x10)
  PMSTREAM_TYPE_COMMAND_OUT = 0x10,  // command stream this side writes (the peer's 0x8)
  PMSTREAM_TYPE_DATA_IN = 0x20,      // data stream this side reads (the peer's 0x40)
  PMSTREAM_TYPE_DATA_OUT = 0x40,     // data stream this side writes (the peer's 0x20)
  PMSTREAM_TYPE_VIDEO_CHANNEL0 = 0x80,
  PMSTREAM_TYPE_VIDEO_CHANNEL1 = 0x100,
  PMSTREAM_TYPE_VIDEO_CHANNEL2 = 0x200,
  PMSTREAM_TYPE_VIDEO_CHANNEL3 = 0x400,
  PMSTREAM_TYPE_PACE_CONTROL = 0x800,   // carried on video channel 0
  PMSTREAM_TYPE_AUDIO_CONFIG = 0x1000,  // carried on the audio channel
  PMSTREAM_TYPE_BITRATE_REPORT = 0x2000,
  PMSTREAM_TYPE_TRANSPORTER = 0x4000,  // carries 0x8, 0x10, 0x20 and 0x40 as packets
  PMSTREAM_TYPE_EXTRA = 0x8000,        // opened and returned with HID, video and audio
  // Not stream types: the bits of a feature's required services.
  PMSERVICE_COMMAND = 0x1000000,  // the player sets up 0x8 and 0x10
  PMSERVICE_DATA = 0x2000000,     // the player sets up 0x20 and 0x40
};

const int kPMMaxVideoChannels = 4;

// The type of video channel `index` (0 to 3): 0x80 shifted left by the index.
inline PMStreamTypeFlag PMVideoChannelType(int index) {
  return static_cast<PMStreamTypeFlag>(PMSTREAM_TYPE_VIDEO_CHANNEL0) << index;
}

// 4, 3, 2 or 1 when the highest video-channel bit set is 0x400, 0x200, 0x100
// or 0x80; 0 when none is set. The count comes from the highest bit, not from
// how many bits are set; whether video is wanted at all (0x1) is the
// caller's test.
int PMVideoChannelCount(PMStreamTypeFlag types);

// The channels of a type set in the order in which they are set up and
// returned: HID (0x4); with 0x1 the video channels 0 to n-1; audio (0x2);
// 0x8000. Other bits add nothing.
std::vector<PMStreamTypeFlag> PMStreamChannelTypes(PMStreamTypeFlag types);

// The type of the channel that carries `type`: pace control (0x800) travels on
// video channel 0 (0x80) and the audio configuration (0x1000) on the audio
// channel (2); every other type is its own channel.
PMStreamTypeFlag PMCarrierStreamType(PMStreamTypeFlag type);

// The type under which the peer keeps the same channel: the command and data
// directions swap (0x8 <-> 0x10, 0x20 <-> 0x40); every other bit stays.
PMStreamTypeFlag PMPeerStreamType(PMStreamTypeFlag type);

// The error numbers every stream reports through its error out-parameter,
// besides the system's own. Peers' streams and callers compare against these
// values: they never change.
enum PMStreamError {
  PMSTREAM_ERROR_NONE = 0,
  PMSTREAM_ERROR_TRIES_OUT = -1,    // SyncReadAll gave up after its empty attempts
  PMSTREAM_ERROR_INTERRUPTED = 4,   // an interrupted call: SyncReadAll tries again
  PMSTREAM_ERROR_TRY_AGAIN = 11,    // time-out, hold-on or wake-up: the call may be repeated
  PMSTREAM_ERROR_INVALID = 22,      // an argument the call cannot take (the system's EINVAL)
  PMSTREAM_ERROR_PEER_CLOSED = 32,  // the peer ended the connection
  PMSTREAM_ERROR_CLOSED = 88,       // closed (Close) before the call, or the channel stopped
};

// A byte stream to a peer: the library's non-blocking stream plus
// synchronous reads and writes bounded by time-outs, hold-on and continue, a
// wake-up, a reference count and the peer's protocol version.
//
// Synchronous calls take their time-out as (seconds, microseconds): (0, 0)
// is the stream's default for the direction, negative seconds waits without
// time-out, any other pair bounds each wait of the call. SR_SUCCESS: data
// moved (count out). SR_BLOCK: ended early by time-out, hold-on or (reads) a
// wake-up; the count holds what moved before; reads report
// PMSTREAM_ERROR_TRY_AGAIN. SR_ERROR: failure, the cause in the error
// out-parameter (one of PMStreamError, otherwise the system error). Count and
// error out-parameters may be null.
class PMStream : public talk_base::StreamInterface, public sigslot::has_slots<> {
 public:
  // How a hub serves a channel.
  enum OperationMode {
    OPERATION_MODE_SYNC = 0,   // read synchronously
    OPERATION_MODE_EVENT = 1,  // read through stream events
  };

  // Any thread. Reference count 0, peer version 0.0.
  PMStream();
  // Whoever holds the stream without counting (the hub that made it) may
  // delete it; counted users call Release instead.
  ~PMStream() override;

  // Any thread; never blocks. The count at the moment of the call.
  virtual int GetRef();
  // Any thread; never blocks. Adds one and returns the new count.
  virtual int AddRef();
  // Any thread; never blocks. Subtracts one; the call that brings the count
  // to 0 deletes the stream, exactly once however many threads release at
  // the same time. The caller must not touch the stream afterwards.
  virtual void Release();

  // The reading thread; blocks up to the time-out. Waits until `len` bytes
  // have been read, the time-out passes, the stream is held on or fails.
  virtual talk_base::StreamResult SyncRead(void* buffer,
                                           size_t len,
                                           size_t* read,
                                           int* error,
                                           int seconds,
                                           int microseconds) = 0;
  // The writing thread; blocks up to the time-out. As SyncRead, for writes.
  virtual talk_base::StreamResult SyncWrite(const void* data,
                                            size_t len,
                                            size_t* written,
                                            int* error,
                                            int seconds,
                                            int microseconds) = 0;
  // Owner's thread, before the stream is read or written. Sets both default
  // time-outs, in seconds.
  virtual void SetTimeoutInterval(int seconds);
  // The reading thread; blocks. Repeats SyncRead until `len` bytes arrived,
  // giving up after `tries` consecutive empty attempts.
  virtual talk_base::StreamResult SyncReadAll(void* buffer,
                                              size_t len,
                                              size_t* read,
                                              int* error,
                                              int tries,
                                              int seconds,
                                              int microseconds) = 0;
  // The writing thread; blocks. Repeats SyncWrite until `len` bytes are
  // written.
  virtual talk_base::StreamResult SyncWriteAll(const void* data,
                                               size_t len,
                                               size_t* written,
                                               int* error) = 0;
  // Any thread; never blocks. Synchronous calls return SR_BLOCK at once and
  // incoming data is dropped until Continue. The base cannot hold on: false.
  virtual bool HoldOn();
  // Any thread; never blocks. Ends a hold-on. The base does nothing.
  virtual void Continue();
  // Any thread; never blocks. Wakes a caller blocked in a synchronous call.
  // The base does nothing.
  virtual void AbortWait();
  // Any thread; never blocks.
  virtual void SetPeerVersion(unsigned char major, unsigned char minor);
  virtual void GetPeerVersion(unsigned char& major, unsigned char& minor);

 protected:
  // The defaults for a synchronous call with time-out (0, 0), in seconds.
  int read_timeout_;
  int write_timeout_;

 private:
  // Shared between the threads that hold the stream.
  std::atomic<int> ref_;
  unsigned char peer_major_;
  unsigned char peer_minor_;
};

// The streams to one peer: handed out by type, asked of the peer, and
// announced when the peer opens them. Signals are emitted on the thread that
// accepts the channel or runs the transport's alive check.
class PMStreamHub {
 public:
  // (type, accept out, mode out, the flag of the peer's request): before the
  // hub takes a channel that the peer opens; a slot sets *accept to true to
  // take it and may set *mode. Emitted on the accepting thread while the
  // session's thread may connect and disconnect slots: the two accept signals
  // lock (a slot holder of the multi-threaded kind), and a disconnect waits
  // for an emission in progress.
  sigslot::
      signal4<PMStreamTypeFlag, bool*, PMStream::OperationMode*, int, sigslot::multi_threaded_local>
          SignalBeforeChannelAccepted;
  // (stream, type, flag): after an accepted channel has been wrapped as a
  // stream and kept by the hub (which still holds it).
  sigslot::signal3<PMStream*, PMStreamTypeFlag, int, sigslot::multi_threaded_local>
      SignalAfterChannelAccepted;
  // True when the transport to the peer has been silent beyond the alive-check
  // threshold, false when it answers again.
  sigslot::signal1<bool> SignalOverAliveResponseThreshold;

  // `owner` (not owned) made the hub and takes it back in Dispose.
  explicit PMStreamHub(void* owner);
  virtual ~PMStreamHub();

  // Owner's thread. Gives the hub back to its owner; not used afterwards.
  virtual void Dispose() = 0;
  virtual void* GetOwnerHandle();
  virtual void SetOwnerHandle(void* owner);
  // The stream held for one type (still the hub's), or null.
  virtual PMStream* GetStream(PMStreamTypeFlag type) = 0;
  // The caller no longer needs a stream it obtained from the hub.
  virtual void ReturnConnectedStream(PMStream* stream) = 0;
  // Closes every stream of the hub. The base does nothing.
  virtual void CloseAll();
  // Holds every stream except those of the given types. The base: false.
  virtual bool HoldOnStreamExcept(unsigned int types_to_keep);
  // Ends the hold-on. The base does nothing.
  virtual void Continue();
  // Where the peer's channel creator listens and the token to present. The
  // base does nothing.
  virtual void SetChannelCreatorInfo(const talk_base::SocketAddress& address, int token);
  // A connected stream of the type: with flag 1 the one already held,
  // otherwise a new channel asked of the peer under `peer_type`. Blocks while
  // the channel is opened. Null on failure (*error set). The base: null.
  virtual PMStream* RequestConnectedStream(PMStream::OperationMode mode,
                                           PMStreamTypeFlag type,
                                           PMStreamTypeFlag peer_type,
                                           int flag,
                                           int* error);
  // A period in which the peer is expected to open channels. The base: false.
  virtual bool BeginWaitStreamConnected();
  virtual bool EndWaitStreamConnected();
  // Keeps a stream made elsewhere under a type; false when the pair is
  // already kept. The base: false.
  virtual bool AttachStream(unsigned int type, PMStream* stream);
  // Forgets the pair; false when it was not kept. The base: false.
  virtual bool DeattachStream(unsigned int type, PMStream* stream);

 private:
  void* owner_;

  PMStreamHub(const PMStreamHub&) = delete;
  PMStreamHub& operator=(const PMStreamHub&) = delete;
};

// Forwards look-ups to an inner hub (not owned) and follows its alive state;
// no channel can be returned or requested through it. Made, used and deleted
// on one thread, the one that emits the inner hub's signals.
class ProxyStreamHub : public PMStreamHub, public sigslot::has_slots<> {
 public:
  ProxyStreamHub(PMStreamHub* inner, void* owner);
  // Disconnects from the inner hub; never deletes it.
  ~ProxyStreamHub() override;

  void Dispose() override;                                // nothing
  PMStream* GetStream(PMStreamTypeFlag type) override;    // the inner hub's, or null
  void ReturnConnectedStream(PMStream* stream) override;  // nothing: the inner hub keeps it
  void CloseAll() override;                               // the inner hub's CloseAll

  // Slot of the inner hub's alive-threshold signal: re-emits the value.
  void OnOverAliveResponseThreshold(bool over);

 private:
  PMStreamHub* const inner_;
};

#endif  // COMMON_PMSTREAM_H_
