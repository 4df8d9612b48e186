/*
 * Reads one framed packet off a PMStream in two parts, header then body, each through ReadPart,
 * which picks one of three ways of waiting: SyncReadAll counted in tries, one tick-measured window
 * (ReadWithin), or a plain SyncRead time-out. PMReadPacketInto holds the caller's lock over both
 * parts, asks the caller's room for the body only after a whole header, and maps the stream's
 * results to how far the read got. PMReadPacket wraps it with a room that allocates the packet's
 * own zero-terminated buffer.
 */
#include "RERireza/PMPacketReader.h"

#include <cstring>
#include <new>

#include "RERireza/PMLockScope.h"
#include "common/PMSystemTick.h"

namespace {

// |length| bytes within one window of |window| ms on the system tick: what has arrived is taken
// without waiting, and each wait for more lasts what is left of the window. Bytes taken once the
// window is over do not count: they may belong to what the peer sent next.
talk_base::StreamResult ReadWithin(PMStream* stream,
                                   char* buffer,
                                   size_t length,
                                   uint32_t window,
                                   size_t* got,
                                   int* error) {
  // Elapsed time is a difference of unsigned ticks, so it stays right when the tick counter wraps.
  const uint32_t start = PMGetTicks();
  for (;;) {
    size_t n = 0;
    talk_base::StreamResult res = talk_base::SR_SUCCESS;
    // Read takes what has already arrived; SR_BLOCK only means nothing more is there yet, so the
    // loop goes on to wait.
    if (*got < length) {
      res = stream->Read(buffer + *got, length - *got, &n, error);
      *got += n;
      if (res != talk_base::SR_SUCCESS && res != talk_base::SR_BLOCK)
        return res;
    }
    // Checked before completion, so a part that became whole only after the window closed still
    // reports a time-out.
    const uint32_t elapsed = PMGetTicks() - start;
    if (elapsed >= window) {
      *error = PMSTREAM_ERROR_TRY_AGAIN;
      return talk_base::SR_BLOCK;
    }
    if (*got == length)
      return talk_base::SR_SUCCESS;
    // The rest of the window, split as SyncRead takes it: 2300 ms left gives 2 s and 300000 µs.
    // Waiting for a single byte wakes the loop as soon as anything arrives, and the next Read
    // takes the rest.
    const uint32_t left = window - elapsed;
    n = 0;
    res = stream->SyncRead(buffer + *got, 1, &n, error, static_cast<int>(left / 1000),
                           static_cast<int>(left % 1000) * 1000);
    *got += n;
    if (res != talk_base::SR_SUCCESS)
      return res;
  }
}

// One part of a packet, read whole or not at all as the waits say.
talk_base::StreamResult ReadPart(PMStream* stream,
                                 void* buffer,
                                 size_t length,
                                 int seconds,
                                 int microseconds,
                                 const PMPacketReadWaits& waits,
                                 size_t* got,
                                 int* error) {
  *got = 0;
  *error = 0;
  // A count of tries takes precedence over every time-out.
  if (waits.tries > 0)
    return stream->SyncReadAll(buffer, length, got, error, waits.tries, 0, 0);
  // Example: 2 s and 500000 µs make a window of 2500 ms. No limit (negative seconds), or 0 s with
  // under 1000 µs, which gives a window of 0, falls through to one SyncRead.
  if (waits.whole && seconds >= 0 && (seconds > 0 || microseconds > 0)) {
    const uint32_t window =
        static_cast<uint32_t>(seconds) * 1000 + static_cast<uint32_t>(microseconds) / 1000;
    if (window > 0)
      return ReadWithin(stream, static_cast<char*>(buffer), length, window, got, error);
  }
  return stream->SyncRead(buffer, length, got, error, seconds, microseconds);
}

}  // namespace

PMPacketReadResult PMReadPacketInto(PMStream* stream,
                                    const PMPacketReadWaits& waits,
                                    const PMPacketRoom& room,
                                    PMPacketHeader* header,
                                    int* error) {
  // |error| may be null; a local then takes the stream's error.
  int ignored = 0;
  if (!error)
    error = &ignored;
  *error = 0;
  // Held over header and body together, so readers sharing the lock never interleave parts of
  // different packets.
  PMLockScope lock(waits.lock);

  // Zeroed before the read so a partial header leaves no stale bytes, and again on failure so the
  // caller sees type and length 0.
  std::memset(header, 0, sizeof(*header));
  size_t got = 0;
  talk_base::StreamResult res = ReadPart(stream, header, sizeof(*header), waits.headerSeconds,
                                         waits.headerMicroseconds, waits, &got, error);
  if (res != talk_base::SR_SUCCESS || got != sizeof(*header)) {
    std::memset(header, 0, sizeof(*header));
    // A stream error or end is FAILED; a time-out or wake-up is NOTHING when no byte was taken and
    // SHORT_HEADER after 1 to 5 bytes.
    if (res == talk_base::SR_ERROR || res == talk_base::SR_EOS)
      return PMPACKET_READ_FAILED;
    return got == 0 ? PMPACKET_READ_NOTHING : PMPACKET_READ_SHORT_HEADER;
  }
  const uint16_t length = header->GetLength();
  // The room is asked even for a length of 0; a null room fails the read with the body still on
  // the stream.
  char* body = room(*header);
  if (!body)
    return PMPACKET_READ_NO_MEMORY;
  if (length == 0)
    return PMPACKET_READ_COMPLETE;
  res =
      ReadPart(stream, body, length, waits.bodySeconds, waits.bodyMicroseconds, waits, &got, error);
  // Every failure of the body, an end of stream included, reports SHORT_BODY.
  if (res != talk_base::SR_SUCCESS || got != length)
    return PMPACKET_READ_SHORT_BODY;
  return PMPACKET_READ_COMPLETE;
}

PMPacketReadResult PMReadPacket(PMStream* stream,
                                const PMPacketReadWaits& waits,
                                PMPacket* packet) {
  // Cleared first so nothing of an earlier packet survives a failed read.
  packet->type = 0;
  packet->length = 0;
  packet->body.reset();
  packet->error = 0;
  PMPacketHeader header;
  // The room allocates length + 1 bytes, value-initialised to zero, so the body always ends with a
  // zero byte; a failed allocation returns null and gives NO_MEMORY.
  const PMPacketReadResult result = PMReadPacketInto(
      stream, waits,
      [packet](const PMPacketHeader& h) -> char* {
        // The announced length is at most 65535 bytes, whatever the peer wrote.
        packet->body.reset(new (std::nothrow) char[h.GetLength() + 1]());
        return packet->body.get();
      },
      &header, &packet->error);
  // Nothing or a partial header leaves no stream error for the caller.
  if (result == PMPACKET_READ_NOTHING || result == PMPACKET_READ_SHORT_HEADER)
    packet->error = 0;
  // Type and length stay set for NO_MEMORY and SHORT_BODY too, so a caller can tell which packet
  // failed.
  if (result != PMPACKET_READ_FAILED && result != PMPACKET_READ_NOTHING &&
      result != PMPACKET_READ_SHORT_HEADER) {
    packet->type = header.GetType();
    packet->length = header.GetLength();
  }
  // Only a complete packet keeps its body.
  if (result != PMPACKET_READ_COMPLETE)
    packet->body.reset();
  return result;
}

// 2, 3, 5, 7 and 11 count as commands; returns of type 4, PING, data and every other type do not.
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
