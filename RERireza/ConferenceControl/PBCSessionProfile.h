// The table of what distinguishes one session controller from the other (PBCSessionController.h):
// the values of its mode sheets, the peer commands it serves and its message ids. Each
// controller defines one static profile and gives it to the base's constructor.
#ifndef RERIREZA_CONFERENCECONTROL_PBCSESSIONPROFILE_H_
#define RERIREZA_CONFERENCECONTROL_PBCSESSIONPROFILE_H_

#include <cstddef>
#include <cstdint>

#include "common/PMDictionary.h"

class PBCSessionController;

// One peer command a controller serves: its name, the procedure that answers it (on the thread
// that delivers it, with the peer's arguments, never null, and the answer to fill), and whether
// the controller also sends it to its peer and waits for the return.
struct PBCPeerCommand {
  typedef void (PBCSessionController::*Procedure)(PMDictionary* args, PMDictionary* result);
  const char* name;
  Procedure procedure;
  bool return_awaited;
};

// A controller's procedure as a table entry: |procedure| is a member of |Controller|, which
// derives from PBCSessionController.
template <class Controller>
constexpr PBCPeerCommand::Procedure PeerProcedure(void (Controller::*procedure)(PMDictionary*,
                                                                                PMDictionary*)) {
  return static_cast<PBCPeerCommand::Procedure>(procedure);
}

// The values in which the two controllers differ: their mode sheets, their peer commands and
// their message ids. One static table per controller, given to the base's constructor.
struct PBCSessionProfile {
  // "PM_VSP_VSMainTransmitter_Name" in video mode (the controller's video-mode adapter) and in
  // presentation mode (null: the key is removed).
  const char* video_transmitter;
  const char* presentation_transmitter;
  // "PM_VS_AudioReader_Option_SilencePacket" in presentation mode (video mode: always true).
  bool presentation_silence_packets;
  // The peer commands, in the order they are registered with the command service.
  const PBCPeerCommand* peer_commands;
  size_t peer_command_count;
  // The id of the message that carries a feature's status to the controller's thread.
  uint32_t feature_status_message;
  // Whether the data service dispatches on the controller's thread.
  bool data_service_on_own_thread;
  // Whether the waits log their slices (ProcessMessagesUntil, the serving loop).
  bool logs_waits;
};

#endif  // RERIREZA_CONFERENCECONTROL_PBCSESSIONPROFILE_H_
