// The conference service's local commands ("PM_PBC_CMD_..."), which the session's application
// sends: what each reads on the caller's thread and which message it posts to the service
// thread, where an exec procedure does the work and replies.
//
// Threads: any thread; a command only reads its arguments and posts. The table never changes.
#ifndef RERIREZA_CONFERENCECONTROL_PBCLOCALCOMMANDS_H_
#define RERIREZA_CONFERENCECONTROL_PBCLOCALCOMMANDS_H_

#include <cstdint>
#include <string>

#include "common/PMDictionary.h"

class PBCConferenceService;
class PMCommandHandler;

class PBCLocalCommands {
 public:
  // |service| (not owned) receives the messages and outlives the commands.
  explicit PBCLocalCommands(PBCConferenceService* service);

  // Any thread. |*known| tells whether |name| is a local command. A known command reads its
  // arguments and posts one message: true when it posted. A required argument that is absent
  // or of a kind its conversion refuses, or a feature that cannot be named, gives false with
  // nothing posted or written; nothing throws. |handler| (not owned) gets the reply on the
  // service thread and must live until it came.
  bool Run(const std::string& name, PMDictionary& args, PMCommandHandler* handler, bool* known);

  // Any thread. The facility name of one of the seven single-bit feature ids, else empty.
  static std::string FeatureID2Name(uint32_t featureId);

 private:
  typedef bool (PBCLocalCommands::*Handler)(const std::string& name,
                                            PMDictionary& args,
                                            PMCommandHandler* handler);
  struct Entry {
    const char* name;
    Handler handler;
  };
  // The command table, in the order the commands are listed.
  static const Entry kCommands[];

  bool SetAttributes(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  bool StartFeature(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  bool StopFeature(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  bool SuspendFeature(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  bool ResumeFeature(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  bool SetStreamMode(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  bool EnableBlankDesktop(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  bool SetFPS(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  bool SetBitrate(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  bool OpenExchange(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  bool OpenMsgDataExchange(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  bool OpenMultiMsgDataExchange(const std::string& name,
                                PMDictionary& args,
                                PMCommandHandler* handler);
  bool StartDocumentShare(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  bool StopDocumentShare(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  bool SuspendFeatureAudio(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  bool ResumeFeatureAudio(const std::string& name, PMDictionary& args, PMCommandHandler* handler);
  // The commands that name one feature, and the two document-share commands: each posts
  // |messageId| with its payload, or refuses (false) with nothing posted.
  bool PostFeatureCommand(const std::string& name,
                          PMDictionary& args,
                          PMCommandHandler* handler,
                          uint32_t messageId);
  bool PostDocumentShare(const std::string& name,
                         PMDictionary& args,
                         PMCommandHandler* handler,
                         uint32_t messageId);
  // A copy of the arguments, for the messages whose exec procedure reads them itself.
  bool PostExchangeCommand(const std::string& name,
                           PMDictionary& args,
                           PMCommandHandler* handler,
                           uint32_t messageId);

  PBCConferenceService* const service_;
};

#endif  // RERIREZA_CONFERENCECONTROL_PBCLOCALCOMMANDS_H_
