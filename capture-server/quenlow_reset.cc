/*
 * Calls each unit's own reset in turn, then marks the audio socket as unset, so a harness needs
 * one call.
 */
#include "capture-server/quenlow_reset.h"

#include "capture-server/hid_input.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/stream_control.h"
#include "capture-server/udp_server.h"

void reset_quenlow_state() {
  reset_shared_state();
  reset_hid_input();
  reset_command_server();
  quenlow::ResetVideoStream();
  quenlow::ResetVideoSender();
  audio_socket = -1;
}
