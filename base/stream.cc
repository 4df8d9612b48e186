/*
 * Implements three pieces: the delivery of events posted with StreamInterface::PostEvent,
 * FifoBuffer as a lock-guarded circular byte buffer, and FileStream over a stdio FILE. FifoBuffer
 * stores only the read position and the count of buffered bytes, and works out the write position
 * from them. Copies that cross the end of the array are split in two. FileStream treats a null
 * file_ as closed, and every operation checks for that first.
 */
#include "base/stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace talk_base {

void StreamInterface::OnMessage(Message* msg) {
  if (msg->message_id == kMsgPostEvent) {
    TypedMessageData<std::pair<int, int> >* pe =
        static_cast<TypedMessageData<std::pair<int, int> >*>(msg->pdata);
    SignalEvent(this, pe->data().first, pe->data().second);
  }
  // The data is deleted whatever the message id, because the message owns the pair that PostEvent
  // allocated.
  delete msg->pdata;
  msg->pdata = NULL;
}

// FifoBuffer ---------------------------------------------------------------

FifoBuffer::FifoBuffer(size_t length)
    : state_(SS_OPEN),
      buffer_(new char[length]),
      buffer_length_(length),
      data_length_(0),
      read_position_(0) {}

FifoBuffer::~FifoBuffer() {}

bool FifoBuffer::GetBuffered(size_t* data_len) const {
  CritScope cs(&crit_);
  *data_len = data_length_;
  return true;
}

StreamState FifoBuffer::GetState() const {
  CritScope cs(&crit_);
  return state_;
}

StreamResult FifoBuffer::Read(void* buffer, size_t bytes, size_t* bytes_read, int* /*error*/) {
  CritScope cs(&crit_);
  if (data_length_ == 0)
    return state_ == SS_CLOSED ? SR_EOS : SR_BLOCK;
  // Example: capacity 8, read position 6, 5 bytes buffered, 4 requested. copy=4 and
  // tail=min(4,2)=2, so bytes 6–7 are copied, then bytes 0–1. The read position becomes (6+4)%8=2
  // and 1 byte remains.
  const size_t copy = std::min(bytes, data_length_);
  const size_t tail = std::min(copy, buffer_length_ - read_position_);
  memcpy(buffer, &buffer_[read_position_], tail);
  memcpy(static_cast<char*>(buffer) + tail, &buffer_[0], copy - tail);
  read_position_ = (read_position_ + copy) % buffer_length_;
  data_length_ -= copy;
  if (bytes_read)
    *bytes_read = copy;
  return SR_SUCCESS;
}

StreamResult FifoBuffer::Write(const void* buffer,
                               size_t bytes,
                               size_t* bytes_written,
                               int* /*error*/) {
  CritScope cs(&crit_);
  if (state_ == SS_CLOSED)
    return SR_EOS;
  const size_t space = buffer_length_ - data_length_;
  if (space == 0)
    return SR_BLOCK;
  const size_t copy = std::min(bytes, space);
  // The write slot follows the last buffered byte, modulo capacity. With read position 6 and 5
  // bytes buffered in 8, it is 11%8=3.
  const size_t write_position = (read_position_ + data_length_) % buffer_length_;
  const size_t tail = std::min(copy, buffer_length_ - write_position);
  memcpy(&buffer_[write_position], buffer, tail);
  memcpy(&buffer_[0], static_cast<const char*>(buffer) + tail, copy - tail);
  data_length_ += copy;
  if (bytes_written)
    *bytes_written = copy;
  return SR_SUCCESS;
}

void FifoBuffer::Close() {
  CritScope cs(&crit_);
  state_ = SS_CLOSED;
}

const void* FifoBuffer::GetReadData(size_t* data_len) {
  CritScope cs(&crit_);
  *data_len = std::min(data_length_, buffer_length_ - read_position_);
  return &buffer_[read_position_];
}

void FifoBuffer::ConsumeReadData(size_t used) {
  CritScope cs(&crit_);
  // Clamped, so consuming more than is buffered only empties the buffer.
  used = std::min(used, data_length_);
  read_position_ = (read_position_ + used) % buffer_length_;
  data_length_ -= used;
}

void* FifoBuffer::GetWriteBuffer(size_t* buf_len) {
  CritScope cs(&crit_);
  if (state_ == SS_CLOSED) {
    *buf_len = 0;
    return NULL;
  }
  const size_t write_position = (read_position_ + data_length_) % buffer_length_;
  // When the buffer is full, the write position equals the read position, just as it does when
  // empty, so the count must be tested first. When empty, the space offered runs to the end of the
  // array.
  if (data_length_ == buffer_length_)
    *buf_len = 0;
  else if (write_position >= read_position_)
    *buf_len = buffer_length_ - write_position;
  else
    *buf_len = read_position_ - write_position;
  return &buffer_[write_position];
}

void FifoBuffer::ConsumeWriteBuffer(size_t used) {
  CritScope cs(&crit_);
  // Clamped to the free space, so data_length_ never exceeds the capacity.
  data_length_ += std::min(used, buffer_length_ - data_length_);
}

bool FifoBuffer::GetWriteRemaining(size_t* size) const {
  CritScope cs(&crit_);
  *size = buffer_length_ - data_length_;
  return true;
}

// FileStream ---------------------------------------------------------------

FileStream::FileStream() : file_(NULL) {}

FileStream::~FileStream() {
  Close();
}

bool FileStream::Open(const std::string& filename, const char* mode, int* error) {
  // Any earlier file is closed first, so reopening does not leak it.
  Close();
  file_ = fopen(filename.c_str(), mode);
  if (!file_ && error)
    *error = errno;
  return file_ != NULL;
}

StreamState FileStream::GetState() const {
  return file_ ? SS_OPEN : SS_CLOSED;
}

StreamResult FileStream::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  if (!file_)
    return SR_EOS;
  size_t result = fread(buffer, 1, buffer_len, file_);
  // Only a zero-byte result is an error or end of file; feof tells the two apart. A short nonzero
  // read is SR_SUCCESS, and a zero-length request succeeds with 0.
  if (result == 0 && buffer_len > 0) {
    if (feof(file_))
      return SR_EOS;
    if (error)
      *error = errno;
    return SR_ERROR;
  }
  if (read)
    *read = result;
  return SR_SUCCESS;
}

StreamResult FileStream::Write(const void* data, size_t data_len, size_t* written, int* error) {
  if (!file_)
    return SR_EOS;
  size_t result = fwrite(data, 1, data_len, file_);
  if (result == 0 && data_len > 0) {
    if (error)
      *error = errno;
    return SR_ERROR;
  }
  if (written)
    *written = result;
  return SR_SUCCESS;
}

void FileStream::Close() {
  if (file_) {
    fclose(file_);
    file_ = NULL;
  }
}

bool FileStream::SetPosition(size_t position) {
  return file_ && fseeko(file_, static_cast<off_t>(position), SEEK_SET) == 0;
}

bool FileStream::GetPosition(size_t* position) const {
  if (!file_)
    return false;
  off_t result = ftello(file_);
  if (result < 0)
    return false;
  if (position)
    *position = static_cast<size_t>(result);
  return true;
}

bool FileStream::GetSize(size_t* size) const {
  if (!file_)
    return false;
  struct stat st;
  // fstat sees only what has reached the descriptor, so stdio's pending bytes are flushed first.
  fflush(file_);  // buffered writes count
  if (fstat(fileno(file_), &st) != 0)
    return false;
  if (size)
    *size = static_cast<size_t>(st.st_size);
  return true;
}

bool FileStream::GetAvailable(size_t* size) const {
  size_t total = 0, position = 0;
  if (!GetSize(&total) || !GetPosition(&position))
    return false;
  if (size)
    *size = total > position ? total - position : 0;
  return true;
}

bool FileStream::Flush() {
  return file_ && fflush(file_) == 0;
}

}  // namespace talk_base
