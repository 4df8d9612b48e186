/*
 * Plays pieces_ back through the PMStream read calls, with piece_ and offset_ as the cursor, and
 * appends writes to written. Read, SyncRead and SyncReadAll all end in SyncRead, so onRead and
 * syncReads see every read; every kind of write ends in Write. After Close, reads and writes fail
 * with error 88. The wait arguments are ignored, so no call sleeps.
 */
#include "tests/support/ByteStream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace pmtest {

ByteStream::ByteStream(std::vector<std::string> pieces, bool closeAtEnd)
    : pieces_(std::move(pieces)), closeAtEnd_(closeAtEnd) {}

talk_base::StreamState ByteStream::GetState() const {
  return closed_ ? talk_base::SS_CLOSED : talk_base::SS_OPEN;
}

talk_base::StreamResult ByteStream::Read(void* buffer, size_t len, size_t* read, int* error) {
  return SyncRead(buffer, len, read, error, 0, 0);
}

talk_base::StreamResult ByteStream::Write(const void* data, size_t len, size_t* count, int* error) {
  if (closed_) {
    // Once closed, a write appends nothing and reports no count.
    if (error)
      *error = 88;
    return talk_base::SR_ERROR;
  }
  written.append(static_cast<const char*>(data), len);
  if (count)
    *count = len;
  return talk_base::SR_SUCCESS;
}

void ByteStream::Close() {
  closed_ = true;
}

talk_base::StreamResult ByteStream::SyncRead(void* buffer,
                                             size_t len,
                                             size_t* read,
                                             int* error,
                                             int,
                                             int) {
  // Counted and reported before anything else, so even a zero-length read or a read of a closed
  // stream is seen; with len 0 the loop never runs and SR_SUCCESS with 0 bytes comes back.
  ++syncReads;
  if (onRead)
    onRead();
  size_t done = 0;
  talk_base::StreamResult result = talk_base::SR_SUCCESS;
  int err = 0;
  while (done < len) {
    if (closed_) {
      result = talk_base::SR_ERROR;
      err = 88;
      break;
    }
    // E.g. pieces {"abc","de"}, read of 5: copies "abc", then the next branch moves to "de" and
    // returns SR_BLOCK with 3 read; the next read of 5 copies "de" and hits the end.
    if (piece_ < pieces_.size() && offset_ < pieces_[piece_].size()) {
      const std::string& p = pieces_[piece_];
      size_t n = std::min(len - done, p.size() - offset_);
      std::memcpy(static_cast<char*>(buffer) + done, p.data() + offset_, n);
      offset_ += n;
      done += n;
      consumed_ += n;
      continue;
    }
    // An empty piece, or a read that ended exactly on a piece's end, still costs one blocked read
    // with 0 bytes here before the next piece is reached.
    if (piece_ + 1 < pieces_.size()) {
      // The silence after this piece: this read times out, the next one goes on.
      ++piece_;
      offset_ = 0;
      result = talk_base::SR_BLOCK;
      err = 11;
      break;
    }
    // The cursor stays at the end, so every later read repeats this result.
    result = closeAtEnd_ ? talk_base::SR_ERROR : talk_base::SR_BLOCK;
    err = closeAtEnd_ ? 32 : 11;
    break;
  }
  // The bytes copied are reported even with SR_BLOCK or SR_ERROR, and the caller must keep them.
  if (read)
    *read = done;
  if (error)
    *error = err;
  return result;
}

talk_base::StreamResult ByteStream::SyncWrite(const void* data,
                                              size_t len,
                                              size_t* count,
                                              int* error,
                                              int,
                                              int) {
  return Write(data, len, count, error);
}

talk_base::StreamResult ByteStream::SyncReadAll(void* buffer,
                                                size_t len,
                                                size_t* read,
                                                int* error,
                                                int tries,
                                                int seconds,
                                                int microseconds) {
  size_t done = 0;
  int empty = 0;
  talk_base::StreamResult result = talk_base::SR_SUCCESS;
  int err = 0;
  while (done < len) {
    size_t got = 0;
    result =
        SyncRead(static_cast<char*>(buffer) + done, len - done, &got, &err, seconds, microseconds);
    done += got;
    if (result == talk_base::SR_ERROR)
      break;
    // |empty| counts empty reads in a row and any bytes reset it; e.g. with tries 2, pieces
    // {"ab","cd"} and len 4 the blocked read brought 2 bytes, so the next read completes it. With
    // tries 1 or less the first empty read fails.
    if (got > 0) {
      empty = 0;
    } else if (++empty >= tries) {
      result = talk_base::SR_ERROR;
      err = -1;
      break;
    }
  }
  if (read)
    *read = done;
  if (error)
    *error = done < len ? err : 0;
  // When all |len| bytes arrived, success and error 0 are reported whatever the last read
  // returned.
  return done < len ? result : talk_base::SR_SUCCESS;
}

talk_base::StreamResult ByteStream::SyncWriteAll(const void* data,
                                                 size_t len,
                                                 size_t* count,
                                                 int* error) {
  // Write always takes every byte at once, so no loop is needed.
  return Write(data, len, count, error);
}

}  // namespace pmtest
