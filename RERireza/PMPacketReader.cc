#include "RERireza/PMPacketReader.h"

#include <cstring>

PMPacketReadResult PMReadPacket(const void* data, size_t size, PMPacketView* view) {
  std::memset(view, 0, sizeof(*view));
  if (!data || size < PMPACKET_HEADER_SIZE)
    return PMPACKET_READ_SHORT_HEADER;
  // Into a zeroed header, exactly as a stream reader does; the accessors undo the byte order.
  PMPacketHeader header;
  std::memset(&header, 0, sizeof(header));
  std::memcpy(&header, data, PMPACKET_HEADER_SIZE);
  view->type = header.GetType();
  view->length = header.GetLength();
  view->packet_size = PMPACKET_HEADER_SIZE + view->length;
  const size_t behind = size - PMPACKET_HEADER_SIZE;
  if (behind < view->length) {
    view->body_available = behind;
    return PMPACKET_READ_SHORT_BODY;
  }
  view->body_available = view->length;
  view->body = static_cast<const unsigned char*>(data) + PMPACKET_HEADER_SIZE;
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
