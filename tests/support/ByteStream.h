// A stream whose peer is a script of bytes held in memory, for tests and fuzz targets that feed
// a reader through the stream interface without sockets or threads.
#ifndef TESTS_SUPPORT_BYTESTREAM_H_
#define TESTS_SUPPORT_BYTESTREAM_H_

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/PMStream.h"

namespace pmtest {

// The peer sends |pieces| one after another, falling silent between two pieces for longer than
// any wait: a synchronous read that needs more than the current piece holds takes what there is
// and returns SR_BLOCK (error 11) as on a time-out, and the next read goes on with the next
// piece. After the last piece the peer closes (reads give SR_ERROR, error 32), or, when
// |closeAtEnd| is false, stays silent. What is written is kept in |written|. One thread uses it.
class ByteStream : public PMStream {
 public:
  explicit ByteStream(std::vector<std::string> pieces, bool closeAtEnd = true)
      : pieces_(std::move(pieces)), closeAtEnd_(closeAtEnd) {}

  // Called at the start of every synchronous read, on the reading thread.
  std::function<void()> onRead;
  std::string written;
  int syncReads = 0;

  // Bytes taken by reads so far.
  size_t consumed() const { return consumed_; }

  talk_base::StreamState GetState() const override {
    return closed_ ? talk_base::SS_CLOSED : talk_base::SS_OPEN;
  }
  talk_base::StreamResult Read(void* buffer, size_t len, size_t* read, int* error) override {
    return SyncRead(buffer, len, read, error, 0, 0);
  }
  talk_base::StreamResult Write(const void* data, size_t len, size_t* count, int* error) override {
    if (closed_) {
      if (error)
        *error = 88;
      return talk_base::SR_ERROR;
    }
    written.append(static_cast<const char*>(data), len);
    if (count)
      *count = len;
    return talk_base::SR_SUCCESS;
  }
  void Close() override { closed_ = true; }

  talk_base::StreamResult SyncRead(void* buffer, size_t len, size_t* read, int* error, int, int)
      override {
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
      if (piece_ < pieces_.size() && offset_ < pieces_[piece_].size()) {
        const std::string& p = pieces_[piece_];
        size_t n = std::min(len - done, p.size() - offset_);
        std::memcpy(static_cast<char*>(buffer) + done, p.data() + offset_, n);
        offset_ += n;
        done += n;
        consumed_ += n;
        continue;
      }
      if (piece_ + 1 < pieces_.size()) {
        // The silence after this piece: this read times out, the next one goes on.
        ++piece_;
        offset_ = 0;
        result = talk_base::SR_BLOCK;
        err = 11;
        break;
      }
      result = closeAtEnd_ ? talk_base::SR_ERROR : talk_base::SR_BLOCK;
      err = closeAtEnd_ ? 32 : 11;
      break;
    }
    if (read)
      *read = done;
    if (error)
      *error = err;
    return result;
  }
  talk_base::StreamResult SyncWrite(const void* data,
                                    size_t len,
                                    size_t* count,
                                    int* error,
                                    int,
                                    int) override {
    return Write(data, len, count, error);
  }
  // As the system's streams: repeats SyncRead until |len| bytes came, giving up (SR_ERROR,
  // error -1) after |tries| reads in a row that brought nothing.
  talk_base::StreamResult SyncReadAll(void* buffer,
                                      size_t len,
                                      size_t* read,
                                      int* error,
                                      int tries,
                                      int seconds,
                                      int microseconds) override {
    size_t done = 0;
    int empty = 0;
    talk_base::StreamResult result = talk_base::SR_SUCCESS;
    int err = 0;
    while (done < len) {
      size_t got = 0;
      result = SyncRead(static_cast<char*>(buffer) + done, len - done, &got, &err, seconds,
                        microseconds);
      done += got;
      if (result == talk_base::SR_ERROR)
        break;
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
    return done < len ? result : talk_base::SR_SUCCESS;
  }
  talk_base::StreamResult SyncWriteAll(const void* data,
                                       size_t len,
                                       size_t* count,
                                       int* error) override {
    return Write(data, len, count, error);
  }

 private:
  std::vector<std::string> pieces_;
  bool closeAtEnd_;
  size_t piece_ = 0;
  size_t offset_ = 0;
  size_t consumed_ = 0;
  bool closed_ = false;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_BYTESTREAM_H_
