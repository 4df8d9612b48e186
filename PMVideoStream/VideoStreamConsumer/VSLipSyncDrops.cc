/*
 * Counts one stream's lip-sync audio drops in a single atomic: Note logs only the drop that finds
 * the count at 0, and End logs and clears the total.
 */
#include "PMVideoStream/VideoStreamConsumer/VSLipSyncDrops.h"

#include "base/logging.h"

void VSLipSyncDrops::Note(uint32_t a, uint32_t v) {
  if (m_Count.fetch_add(1) != 0)
    return;
  // Unsigned difference: the rule itself compares in wrapping 32-bit arithmetic.
  LOG(LS_WARNING) << "audio frame dropped by the lip-sync rule: " << (v - a)
                  << " ms behind video (audio TS:" << a << ", video TS:" << v
                  << "); the stream's further drops are counted";
}

void VSLipSyncDrops::End() {
  // Reading and clearing happen in one step, so a Note that lands just after End is kept as the
  // next stream's first drop.
  const uint32_t n = m_Count.exchange(0);
  if (n != 0)
    LOG(LS_WARNING) << "audio frames dropped by the lip-sync rule in this stream: " << n;
}
