// The data-container audio receiver: a push audio receiver that takes its records from a
// container manager (one a downstream stage offers, or a default one) and reads each payload
// straight into the record, without a frame buffer and without a copy; it never drops a frame.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIORECEIVER_DATACONTAINER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIORECEIVER_DATACONTAINER_H_

#include <string>

#include "PMVideoStream/VideoStreamConsumer/VSAudioActiveReceiver.h"
#include "common/FacilityManager.h"

extern const char kVSAudioReceiverDataContainerName[];  // "VS_Audio_Receiver_DataContainer"

// Threads and handshakes as the push receiver's. The manager belongs to one run loop: it is asked
// for when the loop starts, and one the receiver made itself is deleted when the loop ends.
class VSAudioReceiver_DataContainer : public VSAudioActiveReceiver {
 public:
  // The largest payload taken: what the push receiver's frame buffer holds. A longer frame has
  // its payload read and dropped, so the framing holds.
  static constexpr uint32_t kPayloadMax = kFrameBufferSize - 4;

  VSAudioReceiver_DataContainer();

 protected:
  ~VSAudioReceiver_DataContainer() override;

  void DoWork() override;

 private:
  void AcquireManager();
  void ReleaseManager();
  // The iterations of both loops.
  void RunRecords(bool packetTyped, const char* signature);
  // One frame into |record|: false without one. |error| is the stream's code of a failed or
  // blocked read; a failure sets m_State to 1006.
  bool ReadFrame(VS_PipelineData* record, bool packetTyped, const char* signature, int& error);

  VSDataContainerManager* m_Manager;
  bool m_OwnsManager;
};

// Registered under kVSAudioReceiverDataContainerName (no category) while it lives.
class VSAudioReceiver_DataContainerFactory : public FacilityFactory {
 public:
  static VSAudioReceiver_DataContainerFactory g_Factory;
  VSAudioReceiver_DataContainerFactory();
  ~VSAudioReceiver_DataContainerFactory() override;
  // Any thread. A new VSAudioReceiver_DataContainer for exactly that name; null otherwise.
  void* CreateFacility(const std::string& name) override;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSAUDIORECEIVER_DATACONTAINER_H_
