// Writing one whole packet to a command or data channel.
#ifndef RERIREZA_PMPACKETWRITER_H_
#define RERIREZA_PMPACKETWRITER_H_

#include <stddef.h>

#include "common/PMStream.h"

// How long the rest of a packet that one Write left may take, in seconds.
const int kPMPacketWriteTimeoutSeconds = 10;

// The writer's thread, with the channel's send lock held by the caller.
// Hands |packet| (header and body, |length| bytes; not taken) to |stream| in
// one Write; whatever that Write leaves is finished with SyncWrite waits of at
// most kPMPacketWriteTimeoutSeconds, so the peer never reads a cut packet
// followed by the next one. False when the stream refused or stalled; a
// stream that stops part way through closes itself.
bool PMWriteWholePacket(PMStream* stream, const unsigned char* packet, size_t length);

#endif  // RERIREZA_PMPACKETWRITER_H_
