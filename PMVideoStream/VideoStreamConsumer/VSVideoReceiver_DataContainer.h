// The data-container video receiver: the generic receiver's three framings and handshakes, with
// its records taken from a container manager that a downstream stage may offer (a default one
// otherwise), every read error fatal, no part in the receiver synchronisation, and a recording
// name built from the local time and the video codec.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEORECEIVER_DATACONTAINER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEORECEIVER_DATACONTAINER_H_

#include <ctime>
#include <string>

#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverGeneric.h"

// Threads as the generic receiver's. The manager belongs to one run loop: it is asked for anew
// when every loop starts, and one the receiver made itself is deleted when the loop ends.
class VSVideoReceiver_DataContainer : public VSVideoReceiverGeneric {
 public:
  // Fills |now| with the local time; false when the clock cannot be read.
  typedef bool (*LocalTimeFunction)(struct tm* now);

  VSVideoReceiver_DataContainer();

  // Always true. Binds the channel, the boards and the player settings, without the
  // retry-forever setting and without the synchronisation mask.
  bool Init(unsigned char channel, PMStream* stream) override;
  void Start() override;
  void Destroy(bool wait) override;

  // The recording name of |codec| at |now|: "%Y%m%d_%H_%M_%S" with the codec's extension.
  static std::string RecordingName(uint32_t codec, const struct tm& now);
  // The name built when the last run loop started with recording on; empty otherwise. Worker
  // thread, or once the worker ended.
  const std::string& RecordFileName() const { return m_RecordFileName; }
  // Before Start: where the local time comes from.
  void SetLocalTimeFunction(LocalTimeFunction f) { m_LocalTime = f; }

 protected:
  ~VSVideoReceiver_DataContainer() override;

  PMConfigurable& Config() override;
  void AcquireContainers() override;
  void ReleaseContainers() override;

 private:
  VSDataContainerManager* m_Manager;
  bool m_OwnsManager;
  std::string m_RecordFileName;
  LocalTimeFunction m_LocalTime;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEORECEIVER_DATACONTAINER_H_
