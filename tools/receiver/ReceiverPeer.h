// The receiver peer: the other end of a transmitter's mirroring session, made of the system's own
// parts so that the transmitter can be tested against something that behaves as a receiver does.
//
// What the transmitter relies on, and how this peer gives it:
// - discovery and login: the serving half (the player's Linux front logged in to the LAN domain,
//   its service started) advertises the configured name and lets the configured account in;
// - the session: the serving half hosts "PBC_ConferenceService" sessions, whose hosting service
//   registers the transmitter as a joiner of the process's conference host;
// - the job "TQ_CMD_Transfer": a first job event {"ErrorCode": 0}, then the conference host's
//   "PM_PBC_CMD_StartFeature" for the joiner, which makes the hosting service send
//   "HostStartFeature" and host the feature's channels;
// - the job "TVX_CMD_StopFeature": a first job event {"ErrorCode": 0}, then the host's
//   "PM_PBC_CMD_StopFeature" for the joiner, which makes the hosting service send "StopFeature";
// - the commands "ChangeToConfCtrl" and "ChangeToNormal", sent when SendCommand is asked to;
// - answers to the administration and camera commands of the session model (AdminAnswers.h),
//   and its administrator notifications, sent when SendCommand is asked to.
//
// What it does beyond that (ours; the transmitter relies on none of it):
// - each job is answered by a script (JobScript): accepted, refused with a given code, answered
//   after a delay or never, accepted without the start or stop that should follow, or answered
//   by ending the session or by dropping its link instead;
// - it reports what happens as short lines to the sink it is given: "joined:<id>", "left:<id>",
//   "job:<name>:arrived", "job:<name>:args:<key>=<type>:<value>,..." (the job's dictionary as
//   the peer got it, in key order, before the answer; the type is s32, u32, s64, u64, f32, f64,
//   str or bln, and a pointer, dictionary, wide string or byte value gives its type alone: ptr,
//   dic, wstr, bytes), "job:<name>:event:<code>" (":unsent" appended when the event did not
//   go out), "job:<name>:held", "job:<name>:end-session:<yes|no>",
//   "job:<name>:drop-link:<yes|no>", "job:<name>:no-joiner", "command:<host command>:<Command's
//   result>", "return:<reply name>:<ErrorCode>";
// - without media (the default) it registers, when the process has none, a desktop feature of
//   its own under "PM_Feature_Desktop" that carries only the session's signalling: it takes the
//   channels a desktop joiner takes (video, video channel 0, pace control, HID, audio) so that
//   the transmitter's start completes, reads nothing from them and renders nothing; with media
//   the program's desktop feature joins for real, over display views the peer hands out and
//   with no audio decoder (MediaJoiner.h);
// - a job is stopped here once its first event went out: the transmitter reads no later event;
// - the feature operations of its hosting services run on a thread of its own
//   ("receiver-operations"), where a receiver's GUI would run them on its main thread.
//
// Threads: Start and Stop on the owner's thread, which dispatches its messages (the serving
// half's front runs its operations on it). The jobs are answered on a thread of the peer's own;
// the script setters, SendCommand, EndSession, DropLink and Joiners from any thread but a
// session's service thread. The sink is called from any thread, one call at a time.
//
// Library pm_receiver_peer, a receiver made of the system's own serving half and hosting conference
// service. The receiver program (receiver_main.cc, its own pieces in program/, library
// pm_receiver_program), which `make run` and the product road run, serves it under a name; it also
// plays a HID script on each `h` line of its input and prints its heap in use ("rx: heap in use <n>
// bytes", what its allocator has handed out and not had back) on each `m` line, by which the
// product road judges what a cut session leaves behind.
#ifndef TOOLS_RECEIVER_RECEIVERPEER_H_
#define TOOLS_RECEIVER_RECEIVERPEER_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RERireza/CommandManager_Job.h"
#include "RERireza/CommandService.h"
#include "base/messagehandler.h"
#include "base/sigslot.h"
#include "base/thread.h"
#include "common/FacilityManager.h"
#include "common/PMDictionary.h"
#include "session-control/ConferenceControl/PMConferenceHost.h"

class PMThreadExecutor;
class RERirezaLinuxTranslator;

namespace receiverpeer {

class AdminAnswers;
class MediaJoiner;

// How a job is answered.
struct JobScript {
  enum Answer {
    kAccept,      // event {"ErrorCode": 0}, then the start or stop
    kRefuse,      // event {"ErrorCode": code}, nothing else
    kNever,       // no event at all; the job is held until the peer stops
    kAcceptOnly,  // event {"ErrorCode": 0}, and no start or stop follows
    kEndSession,  // no event: the joiner's session is ended
    kDropLink,    // no event: the link is dropped under the session (DropLink)
  };
  Answer answer = kAccept;
  int code = 0;   // the refusal's "ErrorCode"
  int delay_ms = 0;  // before the answer
};

struct ReceiverConfig {
  std::string name = "Receiver";  // the advertised host name
  std::string domain_user;        // the discovery login both ends share
  std::string domain_password;
  std::string user;  // the account the receiver lets in
  std::string password;
  // False: the signalling-only desktop feature described above. True: the program brings its
  // own "PM_Feature_Desktop" (the real desktop feature, which joins over the consumer and the
  // platform's renders), the peer registers none and sets up what that joiner needs of a
  // receiver (MediaJoiner.h) while it runs.
  bool media = false;
  // True: the peer registers the operation executor "GUIThreadExecutor" (which the hosting
  // service's feature starts run through) on a thread of its own; false when the program has
  // one (the operation manager refuses to choose between two).
  bool executor = true;
  // The administrator password of the process's conference host, which a transmitter asking
  // for conference control (role 2 or 3) must give. Empty: none is set, as a receiver that was
  // never given one.
  std::string admin_password;
};

class ReceiverPeer : public PMConferenceObserver,
                     public talk_base::MessageHandler,
                     public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  typedef std::function<void(const std::string&)> Sink;

  ReceiverPeer(const ReceiverConfig& config, Sink sink);
  // Stops first.
  ~ReceiverPeer() override;

  // Owner's thread. Brings the serving half up; false when it did not start within |ms|.
  bool Start(int ms);
  // Owner's thread. Drops held jobs, stops the job thread, ends the joiners' sessions (waiting
  // at most 5 s for them to leave, while the owner's thread dispatches its messages) and stops
  // the serving half.
  void Stop();

  // The scripts of the two jobs.
  void SetTransferScript(const JobScript& script);
  void SetStopScript(const JobScript& script);

  // Sends |name| (with no arguments) to the joiner's peer; false when it is not registered or
  // the command did not go out.
  bool SendCommand(const std::string& joiner, const std::string& name);
  // As above, with |args| (copied).
  bool SendCommand(const std::string& joiner, const std::string& name, const PMDictionary& args);
  // Asks the joiner's hosting service to end; false when it is not registered.
  bool EndSession(const std::string& joiner);
  // Drops the link of the joiner's session as a receiver gone from the network drops it: this
  // side takes its transport channel as lost (its session ends, and the replacement channel
  // the transmitter then asks for is refused, so the transmitter's session ends too), and
  // every connection of the session is cut, without the session's own end. Blocks while the
  // session's thread does it. False when the joiner is not registered or nothing was cut.
  bool DropLink(const std::string& joiner);
  // The registered joiners, in id order.
  std::vector<std::string> Joiners();

  void OnConferenceEvent(uint32_t event, PMDictionary* details) override;
  // The job thread's answers.
  void OnMessage(talk_base::Message* msg) override;

 private:
  class Returns;
  class SignallingFactory;
  struct PendingJob;

  // Receiving thread: the runner's new job, taken over here.
  void OnNewJob(const std::string& name, PMJob* job, bool* reject);
  void Answer(PendingJob* pending);
  // Owner's thread: ends every joiner's session and waits for them to leave.
  void EndSessions();
  // The joiner whose session's command service is |service|; empty when none.
  std::string JoinerOf(CommandService* service);
  void Say(const std::string& line);

  const ReceiverConfig config_;
  Sink sink_;
  std::mutex sink_lock_;
  std::mutex lock_;  // guards the scripts and held_
  JobScript transfer_;
  JobScript stop_;
  std::vector<std::unique_ptr<PMJob>> held_;
  std::unique_ptr<Returns> returns_;
  std::unique_ptr<SignallingFactory> desktop_;
  talk_base::Thread operations_;
  std::unique_ptr<PMThreadExecutor> executor_;
  std::unique_ptr<RERirezaLinuxTranslator> front_;
  std::unique_ptr<MediaJoiner> media_;  // with media, while the front exists
  std::unique_ptr<PMJobRunner> runner_;
  std::unique_ptr<AdminAnswers> admin_;  // registered while the front exists
  talk_base::Thread jobs_;
  bool observing_ = false;
};

}  // namespace receiverpeer

#endif  // TOOLS_RECEIVER_RECEIVERPEER_H_
