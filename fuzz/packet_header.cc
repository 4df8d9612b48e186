// Feeds peer bytes to the packet reader as a command channel delivers them: packets one after
// another, each header taken apart and, for the types a command receiver accepts, the body
// handed to the command document decoder. The reader must stay inside the bytes it is given and
// describe every packet consistently; the decoder must survive any body.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "RERireza/CommandMsgTranslator.h"
#include "RERireza/PMPacketReader.h"

namespace {

XMLCommandMsgTranslator& Translator() {
  static XMLCommandMsgTranslator* translator = new XMLCommandMsgTranslator();
  return *translator;
}

void Check(bool ok) {
  if (!ok)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t offset = 0;
  for (;;) {
    const size_t left = size - offset;
    PMPacketView view;
    const PMPacketReadResult result = PMReadPacket(left ? data + offset : nullptr, left, &view);
    if (result == PMPACKET_READ_SHORT_HEADER) {
      Check(left < PMPACKET_HEADER_SIZE && view.packet_size == 0 && !view.body);
      break;
    }
    // The fields are the big-endian numbers at offsets 0 and 4, whatever the version bytes hold.
    const uint8_t* head = data + offset;
    Check(view.type == ((head[0] << 8) | head[1]));
    Check(view.length == ((head[4] << 8) | head[5]));
    Check(view.packet_size == PMPACKET_HEADER_SIZE + view.length);
    if (result == PMPACKET_READ_SHORT_BODY) {
      Check(view.body_available < view.length && !view.body &&
            view.body_available == left - PMPACKET_HEADER_SIZE);
      break;
    }
    Check(result == PMPACKET_READ_COMPLETE && view.body == head + PMPACKET_HEADER_SIZE &&
          view.body_available == view.length && view.packet_size <= left);
    if (PMIsCommandPacketType(view.type)) {
      // A copy of exactly |length| bytes, as a receiver reads into its own buffer, so that the
      // sanitizer sees any read past the body.
      char* body = static_cast<char*>(std::malloc(view.length ? view.length : 1));
      Check(body != nullptr);
      if (view.length)
        std::memcpy(body, view.body, view.length);
      std::string name;
      PMDictionary args;
      bool want_return = false;
      const bool decoded =
          Translator().FromCommandMsg(0, body, view.length, name, args, want_return);
      // An empty body never decodes.
      Check(view.length > 0 || !decoded);
      std::free(body);
    }
    offset += view.packet_size;
  }
  return 0;
}
