/*
 * Presents a list of member streams as one stream: each read or write runs the same call on every
 * member in list order through FanOutRead or FanOutWrite, which stop at the first SR_ERROR and
 * pass back the last call's result and count. An empty list answers every read and write with
 * SR_ERROR and PMSTREAM_ERROR_CLOSED. A counted stream takes its member references in the
 * constructor and drops them in the destructor, which also frees the list.
 */
#include "LanDomain/PMLanUnicastStream.h"

#include <string.h>

#include <vector>

using talk_base::SR_ERROR;
using talk_base::StreamResult;

namespace {

// What a fan-out over no member reports: the stream has nothing behind it.
StreamResult NoMember(int* error) {
  if (error)
    *error = PMSTREAM_ERROR_CLOSED;
  return SR_ERROR;
}

}  // namespace

// A null |members| becomes an empty list of the stream's own, so members_ is never null and every
// read or write goes to NoMember.
PMLanUnicastStream::PMLanUnicastStream(PMStreamList* members, bool counted)
    : members_(members ? members : new PMStreamList), counted_(counted) {
  if (counted_) {
    for (PMStream* member : *members_)
      member->AddRef();
  }
}

PMLanUnicastStream::~PMLanUnicastStream() {
  if (counted_) {
    for (PMStream* member : *members_)
      member->Release();
  }
  delete members_;
}

talk_base::StreamState PMLanUnicastStream::GetState() const {
  return talk_base::SS_OPEN;
}

StreamResult PMLanUnicastStream::FanOutRead(void* buffer,
                                            size_t len,
                                            size_t* read,
                                            const ReadCall& call) {
  // With one member, its call reads straight into the caller's buffer, and its count and result
  // come back unchanged, with no scratch copy.
  if (members_->size() == 1) {
    return call(members_->front(), buffer, read);
  }
  // Each member reads into a scratch buffer; only the bytes of the call whose result is
  // returned reach the caller's buffer.
  std::vector<char> scratch(len);
  StreamResult result = SR_ERROR;
  // count keeps only the last call's byte count. Two members reading 10 then 4 bytes leave 4 here,
  // so the caller gets the second member's 4 bytes and *read is 4. If the first member fails, its
  // count is reported and the second is never called.
  size_t count = 0;
  for (PMStream* member : *members_) {
    count = 0;
    result = call(member, scratch.data(), &count);
    if (result == SR_ERROR)
      break;
  }
  // A member that reports more than |len| bytes is clamped here, so the copy never runs past the
  // caller's buffer or the scratch.
  if (count > len)
    count = len;
  if (count)
    memcpy(buffer, scratch.data(), count);
  if (read)
    *read = count;
  return result;
}

StreamResult PMLanUnicastStream::FanOutWrite(const WriteCall& call, size_t* written) {
  // |written| goes to each member in turn, so it ends with the count of the last call made; a
  // failing member's count wins because the loop stops there.
  StreamResult result = SR_ERROR;
  for (PMStream* member : *members_) {
    result = call(member, written);
    if (result == SR_ERROR)
      break;
  }
  return result;
}

StreamResult PMLanUnicastStream::Read(void* buffer, size_t len, size_t* read, int* error) {
  if (members_->empty())
    return NoMember(error);
  // |error| is shared by every member call, so it keeps whatever the last call wrote.
  return FanOutRead(buffer, len, read, [&](PMStream* member, void* to, size_t* count) {
    return member->Read(to, len, count, error);
  });
}

StreamResult PMLanUnicastStream::Write(const void* data, size_t len, size_t* written, int* error) {
  if (members_->empty())
    return NoMember(error);
  return FanOutWrite(
      [&](PMStream* member, size_t* count) { return member->Write(data, len, count, error); },
      written);
}

// Close goes to every member without checking any result, and GetState still answers SS_OPEN
// afterwards.
void PMLanUnicastStream::Close() {
  for (PMStream* member : *members_)
    member->Close();
}

StreamResult PMLanUnicastStream::SyncRead(void* buffer,
                                          size_t len,
                                          size_t* read,
                                          int* error,
                                          int seconds,
                                          int microseconds) {
  if (members_->empty())
    return NoMember(error);
  return FanOutRead(buffer, len, read, [&](PMStream* member, void* to, size_t* count) {
    return member->SyncRead(to, len, count, error, seconds, microseconds);
  });
}

StreamResult PMLanUnicastStream::SyncWrite(const void* data,
                                           size_t len,
                                           size_t* written,
                                           int* error,
                                           int seconds,
                                           int microseconds) {
  if (members_->empty())
    return NoMember(error);
  return FanOutWrite(
      [&](PMStream* member, size_t* count) {
        return member->SyncWrite(data, len, count, error, seconds, microseconds);
      },
      written);
}

void PMLanUnicastStream::SetTimeoutInterval(int seconds) {
  PMStream::SetTimeoutInterval(seconds);
}

StreamResult PMLanUnicastStream::SyncReadAll(void* buffer,
                                             size_t len,
                                             size_t* read,
                                             int* error,
                                             int tries,
                                             int seconds,
                                             int microseconds) {
  if (members_->empty())
    return NoMember(error);
  return FanOutRead(buffer, len, read, [&](PMStream* member, void* to, size_t* count) {
    return member->SyncReadAll(to, len, count, error, tries, seconds, microseconds);
  });
}

StreamResult PMLanUnicastStream::SyncWriteAll(const void* data,
                                              size_t len,
                                              size_t* written,
                                              int* error) {
  if (members_->empty())
    return NoMember(error);
  return FanOutWrite([&](PMStream* member,
                         size_t* count) { return member->SyncWriteAll(data, len, count, error); },
                     written);
}

// The member list is fixed at construction; a channel change neither adds nor drops entries.
void PMLanUnicastStream::OnChannelChange(int /*reason*/,
                                         PMStreamTypeFlag /*type*/,
                                         PMStream* /*stream*/) {}
