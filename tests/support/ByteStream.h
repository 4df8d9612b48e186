// A stream whose peer is a script of bytes held in memory, for tests and fuzz targets that feed
// a reader through the stream interface without sockets or threads.
#ifndef TESTS_SUPPORT_BYTESTREAM_H_
#define TESTS_SUPPORT_BYTESTREAM_H_

#include <cstddef>
#include <functional>
#include <string>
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
  explicit ByteStream(std::vector<std::string> pieces, bool closeAtEnd = true);

  // Called at the start of every synchronous read, on the reading thread.
  std::function<void()> onRead;
  std::string written;
  int syncReads = 0;

  // Bytes taken by reads so far.
  size_t consumed() const { return consumed_; }

  talk_base::StreamState GetState() const override;
  talk_base::StreamResult Read(void* buffer, size_t len, size_t* read, int* error) override;
  talk_base::StreamResult Write(const void* data, size_t len, size_t* count, int* error) override;
  void Close() override;

  talk_base::StreamResult SyncRead(void* buffer, size_t len, size_t* read, int* error, int, int)
      override;
  talk_base::StreamResult SyncWrite(const void* data,
                                    size_t len,
                                    size_t* count,
                                    int* error,
                                    int,
                                    int) override;
  // As the system's streams: repeats SyncRead until |len| bytes came, giving up (SR_ERROR,
  // error -1) after |tries| reads in a row that brought nothing.
  talk_base::StreamResult SyncReadAll(void* buffer,
                                      size_t len,
                                      size_t* read,
                                      int* error,
                                      int tries,
                                      int seconds,
                                      int microseconds) override;
  talk_base::StreamResult SyncWriteAll(const void* data,
                                       size_t len,
                                       size_t* count,
                                       int* error) override;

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
