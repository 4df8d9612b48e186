/*
 * Runs a thread that joins the HDMI bridge driver's generic-netlink multicast group through the
 * event source and turns each input-change event into a signal check and, while mirroring runs, a
 * rebuild of the capture pipeline. Run performs the set-up strictly in order (allocate, connect,
 * resolve the group, turn off sequence checks, join, install the callback) and frees the source on
 * any later failure. It then calls Receive until m_bStop is set. The static handler gets the
 * controller back through the callback argument.
 */
#include "linux/RV1126/common/Lt7911NlHandler.h"

#include <netlink/attr.h>
#include <netlink/errno.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <stdio.h>

#include <cstdint>

#include "linux/RV1126/desktop/RV1126BridgeAttributes.h"
#include "linux/RV1126/desktop/VideoFrameReaderRV1126HDMI.h"

const char kLt7911Family[] = "lt6911c_nl";
const char kLt7911Group[] = "lt6911c_mcgrp";

void print_nl_error(int code, const char* step) {
  (void)step;
  printf("%s (%d)\n", nl_geterror(code), code);
}

Lt7911NlHandler::Lt7911NlHandler(ScreenStreamerCalls* streamer)
    : Lt7911NlHandler(streamer, std::unique_ptr<GenlEventSource>(new LibnlEventSource())) {}

Lt7911NlHandler::Lt7911NlHandler(ScreenStreamerCalls* streamer,
                                 std::unique_ptr<GenlEventSource> source)
    : m_pStreamer(streamer), m_bStop(false), source_(std::move(source)) {}

Lt7911NlHandler::~Lt7911NlHandler() {
  Stop();
}

void Lt7911NlHandler::Stop() {
  // The flag is set before the wake, so the Receive that Wake ends returns into a loop test that
  // already sees it; the base Stop then waits for Run to return.
  m_bStop = true;
  source_->Wake();
  talk_base::Thread::Stop();
}

void Lt7911NlHandler::Run() {
  if (source_->Allocate() < 0) {
    // Reported as out of memory whatever Allocate returned; nothing was allocated, so there is
    // nothing to free.
    print_nl_error(NLE_NOMEM, "nl_socket_alloc");
    return;
  }
  int rc = source_->Connect();
  if (rc < 0) {
    print_nl_error(rc, "genl_connect");
    source_->Free();
    return;
  }
  const int group = source_->ResolveGroup(kLt7911Family, kLt7911Group);
  if (group < 0) {
    print_nl_error(group, "genl_ctrl_resolve_grp");
    source_->Free();
    return;
  }
  // Multicast events are unsolicited, so their sequence numbers match no request and would
  // otherwise be dropped.
  source_->DisableSequenceCheck();
  rc = source_->AddMemberships({group});
  if (rc < 0) {
    print_nl_error(rc, "nl_socket_add_membership");
    source_->Free();
    return;
  }
  // m_pStreamer becomes the |arg| that handler casts back to the controller.
  rc = source_->SetValidCallback(&Lt7911NlHandler::handler, m_pStreamer);
  if (rc < 0) {
    print_nl_error(rc, "nl_socket_modify_cb");
    source_->Free();
    return;
  }
  while (!m_bStop)
    source_->Receive();
  source_->Free();
}

int Lt7911NlHandler::handler(nl_msg* msg, void* arg) {
  ScreenStreamerCalls* streamer = static_cast<ScreenStreamerCalls*>(arg);
  nlmsghdr* header = nlmsg_hdr(msg);
  // A message too short for the generic-netlink header carries no command.
  if (!genlmsg_valid_hdr(header, 0))
    return 0;
  genlmsghdr* generic = static_cast<genlmsghdr*>(nlmsg_data(header));
  // Commands above 1 are dropped before parsing; any other command except 1 is dropped at the
  // check below.
  if (generic->cmd > kLt7911EventCommand)
    return 0;
  // genlmsg_parse fills slots indexed by attribute type up to the given maximum, hence one more
  // slot than that maximum.
  nlattr* attrs[kLt7911EventIdAttribute + 1] = {};
  const int rc = genlmsg_parse(header, 0, attrs, kLt7911EventIdAttribute, nullptr);
  if (rc < 0) {
    print_nl_error(rc, "genlmsg_parse");
    return 0;
  }
  nlattr* id_attribute = attrs[kLt7911EventIdAttribute];
  // Without a policy libnl does not check the attribute's size.
  if (generic->cmd != kLt7911EventCommand || !id_attribute ||
      nla_len(id_attribute) < static_cast<int>(sizeof(uint32_t)))
    return 0;
  // For example, id 1800 goes on to the signal check, and any other id is printed and ignored.
  const uint32_t event_id = nla_get_u32(id_attribute);
  printf("lt6911 eventid received: %d\n", static_cast<int>(event_id));
  if (event_id != kLt7911InputChanged)
    return 0;

  // Asked for on every input-change event, whether or not mirroring runs.
  streamer->SendMsgCheckSignal();
  if (streamer->Get_CurrentFeatureState() != kMirrorFeatureStarted)
    return 0;
  int width = 0;
  int height = 0;
  float fps = 0.0f;
  RV1126_Get_Src_Resolution_FPS(width, height, fps);
  // Held, not under the reader lock: restartRk waits for the SDK's callback, which takes that
  // lock. The producer may destroy the reader meanwhile (mirroring stops); it waits for the hold.
  RV1126FrameReaderHold reader;
  // The hold yields null when no reader exists, and the pipeline is restarted only when the reader
  // reports that the source format differs from the one it captures.
  if (reader.get() && reader->isRkSourceChanged(width, height, fps)) {
    printf("%s: resolution is changed, restart rkmedia\r\n", "handler");
    reader->restartRk();
  }
  return 0;
}
