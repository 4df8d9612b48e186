/*
 * Builds and takes apart the six-byte packet header without the system's own packet code, and
 * reads whole packets from a PMStream or from a raw socket. Both ReadPacket forms read the header
 * first and take the body length from its last two bytes. They then read exactly that many body
 * bytes and return header and body together.
 */
#include "tests/support/Packets.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

namespace pmtest {

std::string PacketHeader(uint16_t type, size_t bodyLength, uint8_t major, uint8_t minor) {
  std::string h;
  h += static_cast<char>(type >> 8);                 // type, high byte
  h += static_cast<char>(type & 0xFF);               // type, low byte
  h += static_cast<char>(major);                     // protocol major
  h += static_cast<char>(minor);                     // protocol minor
  // A |bodyLength| above 65535 keeps only its low 16 bits: 65541 writes a length of 5.
  h += static_cast<char>((bodyLength >> 8) & 0xFF);  // body length, high byte
  h += static_cast<char>(bodyLength & 0xFF);         // body length, low byte
  return h;
}

uint16_t PacketType(const std::string& packet) {
  // A packet under two bytes gives type 0.
  return packet.size() < 2 ? 0
                           : static_cast<uint16_t>((static_cast<unsigned char>(packet[0]) << 8) |
                                                   static_cast<unsigned char>(packet[1]));
}

std::string PacketBody(const std::string& packet) {
  // The body is everything after the header, whatever the length field says; under six bytes it is
  // empty.
  return packet.size() < 6 ? std::string() : packet.substr(6);
}

bool ReadPacket(PMStream* s, std::string* packet, int seconds) {
  unsigned char header[6];
  size_t got = 0;
  int err = 0;
  // Checking |got| as well catches a short read reported as success.
  if (s->SyncRead(header, 6, &got, &err, seconds, 0) != talk_base::SR_SUCCESS || got != 6)
    return false;
  // Header bytes 4 and 5 of 0x01 and 0x02 give 258.
  const size_t length = (static_cast<size_t>(header[4]) << 8) | header[5];
  std::string body(length, '\0');
  // A zero length skips the body read entirely.
  if (length > 0 &&
      (s->SyncRead(&body[0], length, &got, &err, seconds, 0) != talk_base::SR_SUCCESS ||
       got != length))
    return false;
  *packet = std::string(reinterpret_cast<char*>(header), 6) + body;
  return true;
}

bool RecvAll(int fd, char* out, size_t len, int ms) {
  size_t done = 0;
  while (done < len) {
    pollfd p = {fd, POLLIN, 0};
    // Each poll waits up to |ms|, so several slow pieces can take longer than |ms| in total.
    int r = poll(&p, 1, ms);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return false;
    ssize_t n = recv(fd, out + done, len - done, 0);
    if (n < 0 && errno == EINTR)
      continue;
    // recv returning 0 means the peer closed before |len| bytes came.
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadPacket(int fd, std::string* packet, int ms) {
  char header[6];
  if (!RecvAll(fd, header, sizeof(header), ms))
    return false;
  // Going through unsigned char keeps bytes of 0x80 and up from sign-extending into the length.
  const size_t length = (static_cast<size_t>(static_cast<unsigned char>(header[4])) << 8) |
                        static_cast<unsigned char>(header[5]);
  std::string body(length, '\0');
  if (length > 0 && !RecvAll(fd, &body[0], length, ms))
    return false;
  *packet = std::string(header, sizeof(header)) + body;
  return true;
}

}  // namespace pmtest
