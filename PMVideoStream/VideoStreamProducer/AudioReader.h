// A platform source of audio packets that the producer's audio reader stages take their sound
// from.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_AUDIOREADER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_AUDIOREADER_H_

#include <string>

#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "base/sigslot.h"

// A push source emits its packets from a capture thread of its own; a pull source hands out its
// queued packets when polled through Read. The stage connects the three signals before it calls
// Init, and calls Start and Stop on its worker thread. Connections may be made and dropped on
// another thread than the one that emits.
class AudioReader {
 public:
  // The source's audio, filled by Init; GetAudioConfig hands out its address.
  VSAudioConfig m_AudioConfig;
  // (kind 1, AudioPackage*) per packet. The package and its bytes are valid only during the
  // emission; every receiver copies what it keeps.
  sigslot::signal2<int, void*, sigslot::multi_threaded_local> SignalAudioDataReady;
  // (source, state): a component state; 1007 tells the stage that the source failed.
  sigslot::signal2<void*, int, sigslot::multi_threaded_local> SignalAudioReaderStatus;
  // (event, record): the source's audio changed.
  sigslot::signal2<int, void*, sigslot::multi_threaded_local> SignalAudioReconfig;
  // A package an implementation may fill for its emissions; zeroed at construction.
  AudioPackage m_AudioPackage;

  AudioReader();
  virtual ~AudioReader();

  // Fills the configuration; true when the source can be read.
  virtual bool Init() = 0;
  // Start and stop handing out packets.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
  // The size a consumer's buffer must hold for one packet.
  virtual unsigned int GetBufferSize() = 0;
  // Pull sources: emits every queued packet on SignalAudioDataReady.
  virtual int Read(void* unused) = 0;
  // Pull sources: the size of the next queued packet, 0 when none.
  virtual unsigned int GetNextPacketSize() = 0;
  // The address of m_AudioConfig by default; owned by the reader.
  virtual VSAudioConfig* GetAudioConfig();
  virtual void SelectSource(int id, std::string name) = 0;

 private:
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_AUDIOREADER_H_
