/*
 * Writes a packet with one Write and finishes any remainder with SyncWrite waits of
 * kPMPacketWriteTimeoutSeconds each.
 */
#include "RERireza/PMPacketWriter.h"

bool PMWriteWholePacket(PMStream* stream, const unsigned char* packet, size_t length) {
  size_t written = 0;
  int error = 0;
  talk_base::StreamResult res = stream->Write(packet, length, &written, &error);
  // SR_BLOCK means nothing was taken; any other failure ends at once. Later, a SyncWrite failure
  // counts only while bytes are still missing.
  if (res == talk_base::SR_BLOCK)
    written = 0;
  else if (res != talk_base::SR_SUCCESS)
    return false;
  while (written < length) {
    size_t more = 0;
    res = stream->SyncWrite(packet + written, length - written, &more, &error,
                            kPMPacketWriteTimeoutSeconds, 0);
    written += more;
    if (res != talk_base::SR_SUCCESS && written < length)
      return false;
  }
  return true;
}
