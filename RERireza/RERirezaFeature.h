// The base of every feature a session runs (desktop, push desktop, desktop original and copy,
// camera, push camera, conference info). A feature is created by facility name or category and
// handed to a playback controller, which owns it; the player drives it through this interface.
// The base carries what every feature shares: the feature board, the stream hub, the negotiated
// options and the accepted requirement, and answers "not supported" (false, null, -1) for what a
// feature leaves alone.
//
// A factory returns a feature as a RERirezaFeature* converted to void*, and sets Name and
// Category after construction.
//
// Threads: a feature runs on its controller's thread (the thread given to Init); unless an
// operation says otherwise, it is called there and does not block. The authentication hooks
// (SetRequirement, SetOptions, the dimension operations) run on the thread that authenticates,
// before the feature starts. The base takes no locks.
#ifndef RERIREZA_RERIREZAFEATURE_H_
#define RERIREZA_RERIREZAFEATURE_H_

#include <cstdint>
#include <string>

#include "RERireza/PMFeatureBulletinBoard.h"
#include "base/messagehandler.h"
#include "base/sigslot.h"
#include "common/PMDictionary.h"
#include "common/PMStream.h"

namespace talk_base {
class Thread;
}
class PMCommandHandler;
class RERirezaBulletinBoard;

class RERirezaFeature : public talk_base::MessageHandler,
                        public sigslot::has_slots<sigslot::single_threaded> {
 public:
  RERirezaFeature();
  // Releases the board, the name and the signal; holds nothing else.
  ~RERirezaFeature() override;

  // The feature's messages, on its thread.
  void OnMessage(talk_base::Message* msg) override = 0;
  // Binds the feature to |thread| (its controller's; not owned). |host| is true on the answering
  // side. True on success.
  virtual bool Init(talk_base::Thread* thread, bool host) = 0;
  // The base does nothing.
  virtual void SetActAsHost(bool host);
  // Keeps |board| (the controller's copy, not owned) as the feature board's PlayerBoard; what
  // the feature publishes as properties goes to that board's sheet.
  virtual void SetBulletinBoard(RERirezaBulletinBoard* board);
  // Keeps the session's hub (not owned). A feature that overrides it to attach its channels
  // must still store the hub: the controllers close the channels through GetStreamHub.
  virtual void SetStreamHub(PMStreamHub* hub);
  virtual PMStreamHub* GetStreamHub();
  virtual void Play() = 0;
  // The base's suspend and resume do nothing.
  virtual void Suspend();
  virtual void Resume();
  virtual void Suspend(int what);
  virtual void Resume(int what);
  // True on success. A feature that has ended emits SignalStatusChanged (itself, 1007).
  virtual bool Start() = 0;
  // Ends the feature; true when it has stopped. Called on the controller's thread, also for a
  // feature that has already ended.
  virtual bool Stop() = 0;
  // The base cannot restart: false.
  virtual bool Restart();
  virtual bool Restart(talk_base::Thread* thread, bool host);
  // The base does nothing.
  virtual void SetRestartFlags(unsigned int flags);
  virtual std::string GetName();
  virtual uint32_t GetCategory();
  // Option bits the feature can use, and those it uses when the requester asks for the
  // answering side's defaults.
  virtual uint32_t GetSupportOptions() = 0;
  virtual uint32_t GetDefaultOptions() = 0;
  // The board's video size.
  virtual void GetDefaultVideoDimension(unsigned int* width, unsigned int* height);
  // Keeps |options| and sets the board flag of every option bit present (logging each); flags
  // of absent bits are left as they were. AudioReceiveMode is set either way.
  virtual void SetOptions(unsigned int options);
  virtual uint32_t GetOptions();
  // A width of 0 changes nothing.
  virtual void SetVideoDimension(unsigned int width, unsigned int height);
  // When |use_own| is true, overwrites both outputs with the board's video size. Returns
  // |use_own|.
  virtual bool MatchVideoDimension(bool use_own, unsigned int* width, unsigned int* height);
  // A width of 0 changes nothing.
  virtual void SetDisplayViewDimension(unsigned int width, unsigned int height);
  // With a display view set, fits the video size to it through MatchVideoDimension (false, ...);
  // without one nothing happens.
  virtual void RecalVideoDimension();
  // The feature's own requirement bits; the low 16 are negotiated: container 0xFF (0x2 the
  // "VS_Mux_ffmpeg" muxer, 0x4 the MJPEG video encoder), video codec 0xF00, audio 0xF000
  // (0x1000 no audio decoder, 0x2000 AAC encoder, 0x4000 raw AAC encoder, 0x8000).
  virtual uint32_t GetRequirement() = 0;
  // Negotiates the low 16 bits of the feature's and the peer's requirement; |accepted| receives
  // the settled value (the peer's when they do not fit). False when both ask for different
  // containers or different video codecs; where both ask for an audio choice, the feature's
  // stands. Writes pipeline choices into the PlayerBoard's property sheet
  // (nothing without one).
  virtual bool SetRequirement(unsigned int peer, unsigned int& accepted);
  // The services the feature asks the session for: PMSERVICE_COMMAND ("PMCom_CommandService")
  // and PMSERVICE_DATA ("PMCom_DataService"); the base needs none (0).
  virtual uint32_t GetRequiredServices();
  // Receives "PMCom_CommandService" (a CommandService*) and "PMCom_DataService" (a
  // DataService*) when asked for, not owned. The base ignores the provider: false.
  virtual bool SetServiceProvider(std::string name, void* provider);
  virtual bool IsStarted() = 0;
  virtual bool IsRunning() = 0;
  // False: the controller registers the feature as a live facility while it holds it.
  virtual bool SupportConcurrent();
  // The base: 0.
  virtual uint32_t GetUsedStreamType();
  // Before the session's channels are opened, on the connecting thread: the feature adds or
  // removes PMStreamTypeFlag bits.
  virtual void OnChannelSetupStart(unsigned int* stream_types) = 0;
  // With the stream types actually obtained.
  virtual void OnChannelSetupDone(unsigned int stream_types) = 0;
  // State reports of the feature's own components.
  virtual void OnComponentStateChanged(void* component, int state) = 0;
  // The base: null.
  virtual void* QueryInterface(std::string name);
  // The base: false.
  virtual bool GetProperty(std::string& name, PMObj& value);
  // A local command for the feature: 0 handled, 1 failed; the base does not handle it (-1).
  virtual int Command(const std::string& name, PMDictionary& args, PMCommandHandler* handler);

  // (feature, state): the feature reports its state (PMCOMPONENT_STATE_*), on whichever thread
  // the feature reports from. A controller connects when it starts the feature.
  sigslot::signal2<void*, int> SignalStatusChanged;

  std::string Name;                      // facility name; set by the factory
  uint32_t Category;                     // facility category; set by the factory
  PMFeatureBulletinBoard BulletinBoard;  // shared with the feature's pipeline
  PMStreamHub* StreamHub;                // the session's hub; not owned
  uint32_t Options;                      // the bits last given to SetOptions
  uint32_t Requirement;                  // the feature's current requirement
};

#endif  // RERIREZA_RERIREZAFEATURE_H_
