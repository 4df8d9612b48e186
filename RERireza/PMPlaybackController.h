// The base of every playback controller: one session with one peer around one feature. It owns
// the feature and a copy of the player board with a property sheet of its own, takes part in the
// authentication exchange (filling the request, adopting the answer, or, on the answering side,
// checking a request), starts the feature and reports through SignalStatusChanged (1007) when
// the session has ended. The concrete controllers are created by facility name; a factory returns
// one as a PMPlaybackController* converted to void*.
//
// Threads: a controller and its feature run on the controller's thread (GetExecThread); the
// authentication hooks run on the thread that authenticates, before the feature starts. Unless
// an operation says otherwise it does not block. A feature may report its end on any thread:
// the base then ends it on the controller's thread, after the report has returned.
#ifndef RERIREZA_PMPLAYBACKCONTROLLER_H_
#define RERIREZA_PMPLAYBACKCONTROLLER_H_

#include <cstdint>
#include <map>
#include <string>

#include "RERireza/Broker_MSG_Auth.h"
#include "RERireza/PMFeatureTable.h"
#include "base/criticalsection.h"
#include "base/messagehandler.h"
#include "base/sigslot.h"
#include "common/PMDictionary.h"

namespace talk_base {
class Thread;
}
class BelongingsRecord;
class PMCommandHandler;
class PMJob;
class PMJobEventHandler;
class PMPBCGUIDelegate;
class PMStreamHub;
class RERirezaBulletinBoard;
class RERirezaFeature;

class PMPlaybackController : public talk_base::MessageHandler,
                             public sigslot::has_slots<sigslot::single_threaded> {
 public:
  typedef Broker_MSG_Auth::PayloadType::AuthRequestType AuthRequestType;
  typedef Broker_MSG_Auth::PayloadType::AuthResponseType AuthResponseType;

  PMPlaybackController();
  // The thread that deletes the controller (the player's, after its 1007), with the
  // controller's thread no longer running this controller's work. Withdraws the feature's live
  // registration and deletes the feature, then the board copy.
  ~PMPlaybackController() override;

  void OnMessage(talk_base::Message* msg) override = 0;
  // Creator's thread. Keeps |thread| (not owned), |feature| (owned from now on, also when Init
  // fails) and |featureId|; makes the board copy from |board| (identity fields only, with a new
  // empty property sheet). Asks the GUI delegate whether the feature may start (yes without
  // one): on no, logs and returns false. On yes, registers the feature as a live facility under
  // its category and name unless it supports concurrent instances, and returns true.
  virtual bool Init(talk_base::Thread* thread,
                    RERirezaFeature* feature,
                    unsigned int featureId,
                    RERirezaBulletinBoard* board,
                    bool isHoster);
  // Derived controllers override both and call the base. Start connects the feature's status
  // signal and starts the feature; true. Stop closes every channel of the feature's hub and
  // stops the feature, returning the feature's answer (false without a feature).
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  // Prepares |feature| for a peer reached without authentication.
  virtual bool SetupFeature(BelongingsRecord* record, RERirezaFeature* feature) = 0;
  virtual RERirezaFeature* GetFeature();
  // The feature when |name| is its name, else null.
  virtual RERirezaFeature* GetFeature(std::string name);
  // Adopts the hub from channel set-up (null when there was none); returns the hub the feature
  // is to use, null on failure.
  virtual PMStreamHub* SetupStreamHub(PMStreamHub* hub) = 0;
  // The hub handed to the feature.
  virtual PMStreamHub* GetStreamHub() = 0;
  // The hub obtained from channel set-up, returned to the broker when the session ends.
  virtual PMStreamHub* GetOuterStreamHub() = 0;
  // The base keeps no provider: false, nothing written.
  virtual bool SetServiceProvider(std::string name, void* provider);
  virtual bool GetServiceProvider(std::string name, void** provider);
  virtual talk_base::Thread* GetExecThread();
  // The controller's board copy (owned by the controller), or null before Init.
  virtual RERirezaBulletinBoard* GetBulletinBoard();
  // Authenticating thread. Fills |request| from the feature, the record and the board copy;
  // user name and password are the broker's.
  virtual void OnAuthStart(BelongingsRecord* record, AuthRequestType* request);
  // Authenticating thread. Adopts the peer's answer: video size, requirement, options, and the
  // record's display settings into the board copy's sheet.
  virtual void OnAuthDone(BelongingsRecord* record, AuthResponseType* response);
  // Answering side, on the thread that serves the request. Fills |response| and sets |*accept|
  // to false when the requirements do not fit.
  virtual void OnPeerRequestCheck(AuthRequestType* request,
                                  AuthResponseType* response,
                                  bool* accept);
  // Derived controllers override it and call the base, which hands the command to each feature
  // of Features in key order until one handles it: true when it succeeded, false when it failed
  // or none handled it.
  virtual bool Command(const std::string& name, PMDictionary& args, PMCommandHandler* handler) = 0;
  // The base has no command service: nothing issued, false and null.
  virtual bool IssueCommand2Peer(const std::string& name,
                                 PMDictionary& args,
                                 PMCommandHandler* handler,
                                 unsigned int exchangeId);
  virtual PMJob* IssueJob2Peer(const std::string& name,
                               PMDictionary& args,
                               PMJobEventHandler* handler);
  // The base keeps no handlers: false, nothing.
  virtual bool AddCommandHandler(const std::string& name, PMCommandHandler* handler);
  virtual void RemoveCommandHandler(const std::string& name, PMCommandHandler* handler);
  // Keeps |delegate| (not owned; null for none); true.
  virtual bool SetGUIDelegate(PMPBCGUIDelegate* delegate);
  // The base: false.
  virtual bool GetProperty(std::string& name, PMObj& value);
  // Slot of the feature's status signal, on the thread the feature reports from. Only 1007
  // counts: the base then ends the feature on the controller's thread, once this report has
  // returned (channels closed, feature stopped, the GUI delegate told 1004, the check point 6
  // posted, the live registration withdrawn, the feature disconnected and deleted), and then
  // emits SignalStatusChanged (this, 1007) there. A report that arrives after the feature is gone
  // is ignored.
  virtual void OnFeatureStatusChanged(void* feature, int status);

  // Creator's thread.
  void SetName(std::string name);
  std::string GetName();
  bool isHoster();
  // For derived controllers: the base hooks behind untyped payloads.
  void OnAuthStart(BelongingsRecord* record, void* request);
  void OnAuthDone(BelongingsRecord* record, void* response);
  void OnPeerRequestCheck(void* request, void* response, bool* accept);

  // (streamTypes in/out): a derived controller is about to open channels itself.
  sigslot::signal1<unsigned int*> SignalChannelSetupStart;
  // (streamTypes obtained): after such a set-up.
  sigslot::signal1<unsigned int> SignalChannelSetupDone;
  // (controller, status): the controller's own state; 1007 when the session has ended, emitted
  // on the controller's thread.
  sigslot::signal2<void*, int> SignalStatusChanged;

 protected:
  talk_base::Thread* ExecThread;            // not owned
  RERirezaFeature* Feature;                 // owned
  uint32_t FeatureID;                       // the feature id the controller was created for
  RERirezaBulletinBoard* m_pBulletinBoard;  // owned, with its property sheet
  bool IsHoster;
  PMPBCGUIDelegate* GUIDelegate;  // not owned
  std::string Name;               // the facility name the controller was created under
  // Features by name, with the lock that guards them, filled by derived controllers on the
  // controller's thread. The features' owner is the derived controller.
  PMFeatureTable Features;

 private:
  // Receives the deferred end of the feature on the controller's thread, whatever a derived
  // controller does with its own messages.
  class FeatureEndHandler : public talk_base::MessageHandler {
   public:
    explicit FeatureEndHandler(PMPlaybackController* owner) : owner_(owner) {}
    void OnMessage(talk_base::Message* msg) override;

   private:
    PMPlaybackController* owner_;
  };

  // Controller's thread: releases |feature| when it is still the controller's.
  void EndFeature(void* feature);
  // Withdraws the feature's live registration when the registry holds this very feature.
  void UnregisterFeature();

  bool registered_;  // the feature holds its live registration through this controller
  FeatureEndHandler feature_end_handler_;
};

#endif  // RERIREZA_PMPLAYBACKCONTROLLER_H_
