#include "RERireza/PMPacketReader.h"

#include <cstring>
#include <new>

#include "RERireza/PMLockScope.h"

namespace {

// One part of a packet, read whole or not at all as the waits say.
talk_base::StreamResult ReadPart(PMStream* stream,
                                 void* buffer,
                                 size_t length,
                                 int seconds,
                                 int tries,
                                 size_t* got,
                                 int* error) {
  *got = 0;
  *error = 0;
  if (tries > 0)
    return stream->SyncReadAll(buffer, length, got, error, tries, 0, 0);
  return stream->SyncRead(buffer, length, got, error, seconds, 0);
}

}  // namespace

PMPacketReadResult PMReadPacket(PMStream* stream,
                                const PMPacketReadWaits& waits,
                                PMPacket* packet) {
  packet->type = 0;
  packet->length = 0;
  packet->body.reset();
  packet->error = 0;
  PMLockScope lock(waits.lock);

  PMPacketHeader header;
  std::memset(&header, 0, sizeof(header));
  size_t got = 0;
  int error = 0;
  talk_base::StreamResult res =
      ReadPart(stream, &header, sizeof(header), waits.headerSeconds, waits.tries, &got, &error);
  if (res != talk_base::SR_SUCCESS || got != sizeof(header)) {
    if (res == talk_base::SR_ERROR || res == talk_base::SR_EOS) {
      packet->error = error;
      return PMPACKET_READ_FAILED;
    }
    return got == 0 ? PMPACKET_READ_NOTHING : PMPACKET_READ_SHORT_HEADER;
  }
  packet->type = header.GetType();
  packet->length = header.GetLength();

  // The announced length is at most 65535 bytes, whatever the peer wrote.
  packet->body.reset(new (std::nothrow) char[packet->length + 1]());
  if (!packet->body)
    return PMPACKET_READ_NO_MEMORY;
  if (packet->length == 0)
    return PMPACKET_READ_COMPLETE;
  res = ReadPart(stream, packet->body.get(), packet->length, waits.bodySeconds, waits.tries, &got,
                 &error);
  if (res != talk_base::SR_SUCCESS || got != packet->length) {
    packet->body.reset();
    packet->error = error;
    return PMPACKET_READ_SHORT_BODY;
  }
  return PMPACKET_READ_COMPLETE;
}

bool PMIsCommandPacketType(uint16_t type) {
  switch (type) {
    case PMMSG_TYPE_DIRECT_COMMAND:
    case PMMSG_TYPE_COMMAND:
    case PMMSG_TYPE_COMMAND_RETURN:
    case PMMSG_TYPE_DELIVER_MESSAGE:
    case PMMSG_TYPE_JOB:
      return true;
    default:
      return false;
  }
}
