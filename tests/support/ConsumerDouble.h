// A streamer for tests, registered as "VideoStreamer_Consumer" (or another streamer's facility
// name, such as "VideoStreamer_Producer") for the life of a ConsumerDoubleRegistration: it records
// what the feature hands it and asks of it, and, like the real streamers, frees itself when it is
// stopped.
#ifndef TESTS_SUPPORT_CONSUMERDOUBLE_H_
#define TESTS_SUPPORT_CONSUMERDOUBLE_H_

#include <mutex>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamCommon/PMVideoStreamer.h"
#include "common/FacilityManager.h"

namespace pmtest {

class ConsumerDoubleRegistration;

class ConsumerDouble : public PMVideoStreamer {
 public:
  explicit ConsumerDouble(ConsumerDoubleRegistration* owner);

  bool Init(void* videoRender, void* audioRender) override;
  using PMVideoStreamer::Init;
  void AddStreamHub(PMStreamHub* hub) override;
  void Start() override;
  void Stop() override;
  bool IsSuspended() override { return false; }
  void HoldOn(int kind) override;
  void ResumeHoldOn(int kind) override;
  bool SetCommunicationServiceProvider(std::string name, void* service) override;
  void* GetComponent(std::string name) override;
  bool ConnectUpStream(void* upstream, void* data) override;
  int Command(const std::string& name, PMDictionary& args, PMCommandHandler* reply) override;

  // Whether audio counts as flowing (as a streamer's audio-only hold-on leaves it).
  void SetAudioFlowing(bool flowing) { m_AudioFlowing = flowing ? 1 : 0; }
  // The consumer ends: its status signal reports 1007 on the calling thread.
  void End() { SignalComponentStatus(this, 1007); }

 private:
  ~ConsumerDouble() override;
  ConsumerDoubleRegistration* owner_;
};

// Made and destroyed on the test's main thread while no consumer exists.
class ConsumerDoubleRegistration : public FacilityFactory {
 public:
  // Calls are written as "<prefix>.<call>".
  explicit ConsumerDoubleRegistration(const char* facility = "VideoStreamer_Consumer",
                                      const char* prefix = "consumer");
  ~ConsumerDoubleRegistration() override;
  void* CreateFacility(const std::string& name) override;

  bool initResult = true;
  int commandAnswer = -1;
  // "consumer.<call>" (or the prefix given) for each call, with the pointers it was given as "hub",
  // "service", "render", "audio" or "null".
  std::vector<std::string> Calls();
  void Add(const std::string& call);
  ConsumerDouble* Live();
  // How many were made.
  int Made();
  // What GetComponent answers for every name (a component of the double's own).
  int component = 0;

  // Named pointers the calls are written with.
  void* hub = nullptr;
  void* service = nullptr;
  void* render = nullptr;
  void* audio = nullptr;
  std::string Name(void* p) const;

 private:
  friend class ConsumerDouble;
  std::string facility_;
  std::string prefix_;
  FacilityFactory* previous_ = nullptr;  // the factory the double stands in for
  std::mutex mu_;
  std::vector<std::string> calls_;
  ConsumerDouble* live_ = nullptr;
  int made_ = 0;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_CONSUMERDOUBLE_H_
