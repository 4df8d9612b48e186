// Feeds peer bytes to the packet reader as the command receivers and the executors read a
// channel: packets one after another through the stream interface, with each of their waits, and
// for the types a command receiver accepts the body handed to the command document decoder. The
// reader must take exactly the packet the bytes announce, describe it as the bytes say, and stop
// where the bytes end; the decoder must survive any body.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "RERireza/CommandMsgTranslator.h"
#include "RERireza/PMPacketReader.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/ByteStream.h"

namespace {

XMLCommandMsgTranslator& Translator() {
  static XMLCommandMsgTranslator* translator = new XMLCommandMsgTranslator();
  return *translator;
}

using pmfuzz::Check;

// The receivers' event path, their blocking loops, and an executor on a shared channel.
const PMPacketReadWaits kWaits[] = {{10, 10, 0, NULL}, {-1, 10, 0, NULL}, {0, 0, 2, NULL}};

void ReadAll(const uint8_t* data, size_t size, const PMPacketReadWaits& waits) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  pmtest::ByteStream stream({bytes});
  size_t offset = 0;
  PMPacket packet;
  for (;;) {
    const PMPacketReadResult result = PMReadPacket(&stream, waits, &packet);
    const size_t left = size - offset;
    if (result != PMPACKET_READ_COMPLETE) {
      // The peer closed: a header cut short fails the read, a body cut short is reported so.
      if (left < PMPACKET_HEADER_SIZE) {
        Check(result == PMPACKET_READ_FAILED && packet.error == 32 && !packet.body);
      } else {
        Check(result == PMPACKET_READ_SHORT_BODY && !packet.body &&
              left < PMPACKET_HEADER_SIZE + packet.length);
      }
      Check(stream.consumed() == size);
      break;
    }
    // The fields are the big-endian numbers at offsets 0 and 4, whatever the version bytes hold.
    const uint8_t* head = data + offset;
    Check(left >= PMPACKET_HEADER_SIZE + packet.length);
    Check(packet.type == ((head[0] << 8) | head[1]));
    Check(packet.length == ((head[4] << 8) | head[5]));
    Check(packet.body && packet.body[packet.length] == '\0' &&
          std::memcmp(packet.body.get(), head + PMPACKET_HEADER_SIZE, packet.length) == 0);
    offset += PMPACKET_HEADER_SIZE + packet.length;
    Check(stream.consumed() == offset);
    if (PMIsCommandPacketType(packet.type)) {
      std::string name;
      PMDictionary args;
      bool want_return = false;
      const bool decoded =
          Translator().FromCommandMsg(0, packet.body.get(), packet.length, name, args, want_return);
      // An empty body never decodes.
      Check(packet.length > 0 || !decoded);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const PMPacketReadWaits& waits : kWaits)
    ReadAll(data, size, waits);
  return 0;
}
