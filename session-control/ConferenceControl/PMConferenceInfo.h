// The session feature of a conference: the feature that the player hands to the conference
// service (feature id 0x80) when it connects to a peer. It carries no media and opens no channels;
// it is there so that the session asks for the command and data services, reports its options
// and requirement to the peer during authentication, and ends the session with its status 1007,
// on which the conference service quits its thread.
#ifndef SESSION_CONTROL_CONFERENCECONTROL_PMCONFERENCEINFO_H_
#define SESSION_CONTROL_CONFERENCECONTROL_PMCONFERENCEINFO_H_

#include <cstdint>
#include <string>

#include "RERireza/RERirezaFeature.h"

namespace talk_base {
class Thread;
}

// Threads: the conference service calls the feature on its own thread, the feature thread given
// to Init (Init itself runs there too). OnComponentStateChanged may come from any thread; it only
// posts to the feature thread, where OnMessage emits the status. No lock is taken: everything but
// the post is read and written on the feature thread.
class PMConferenceInfo : public RERirezaFeature {
 public:
  // The message that carries an end report to the feature thread; it has no payload.
  enum { MSG_CONFERENCEINFO_EXIT = 1007 };

  // State 1000, not leaving, no thread, no providers, no used stream types.
  PMConferenceInfo();
  // Drops an end report still queued for the feature thread.
  ~PMConferenceInfo() override;

  // Feature thread. An end report (MSG_CONFERENCEINFO_EXIT), the first time only: logs
  // "PMConferenceInfo prepare to leave!", marks the feature leaving and emits SignalStatusChanged
  // (this, 1007). Any other message, and a later end report, only frees its payload.
  void OnMessage(talk_base::Message* msg) override;
  // Keeps |thread| (not owned; it must outlive the feature's reports) as the feature thread;
  // publishes the feature board as the calling thread's "PMFeature_BulletinBoard" while
  // InitWithBoardPublished runs, then withdraws it. A board that the thread already has stays
  // published and is not withdrawn. The role is not used. True.
  bool Init(talk_base::Thread* thread, bool host) override;
  // Keeps |hub| (not owned) as the base does; the feature attaches nothing to it.
  void SetStreamHub(PMStreamHub* hub) override;
  // Start.
  void Play() override;
  // State 1002. True.
  bool Start() override;
  // Logs "Feature ConferenceInfo exited!" at informational level; state 1004. Reports nothing.
  // True.
  bool Stop() override;
  // 0x36.
  uint32_t GetSupportOptions() override;
  // 2.
  uint32_t GetDefaultOptions() override;
  // 0.
  uint32_t GetRequirement() override;
  // PMSERVICE_COMMAND | PMSERVICE_DATA (0x3000000).
  uint32_t GetRequiredServices() override;
  // Keeps the provider given for "PMCom_CommandService" or "PMCom_DataService" (not owned, not
  // used further); ignores other names. Always true.
  bool SetServiceProvider(std::string name, void* provider) override;
  // State 1002.
  bool IsStarted() override;
  // State 1002 and the end not yet reported: false from the end report on, although the state
  // stays 1002.
  bool IsRunning() override;
  // True: the controller does not register the feature as a live facility.
  bool SupportConcurrent() override;
  // Sets |*stream_types| to 0: the session's channels are those of its other features.
  void OnChannelSetupStart(unsigned int* stream_types) override;
  // Keeps |stream_types| as the used stream types.
  void OnChannelSetupDone(unsigned int stream_types) override;
  // Any thread; never blocks. 1007 posts MSG_CONFERENCEINFO_EXIT (handler this feature) to the
  // feature thread; dropped when Init has not given one or that thread is gone. Other states
  // are ignored.
  void OnComponentStateChanged(void* component, int state) override;

 protected:
  // Called by Init on the calling thread with the feature board published there: sets state 1001.
  // Nothing of this feature is built in between.
  virtual void InitWithBoardPublished();

 private:
  talk_base::Thread* feature_thread_;  // given to Init; not owned; end reports go there
  uint64_t feature_thread_serial_;     // that thread's queue serial, to post only while it lives
  uint32_t state_;                     // PMCOMPONENT_STATE_*; 1007 leaves it unchanged
  bool leaving_;                       // the end has been reported
  uint32_t used_stream_types_;         // as OnChannelSetupDone gave them
  void* command_service_;              // "PMCom_CommandService"; not owned
  void* data_service_;                 // "PMCom_DataService"; not owned

  PMConferenceInfo(const PMConferenceInfo&) = delete;
  PMConferenceInfo& operator=(const PMConferenceInfo&) = delete;
};

#endif  // SESSION_CONTROL_CONFERENCECONTROL_PMCONFERENCEINFO_H_
