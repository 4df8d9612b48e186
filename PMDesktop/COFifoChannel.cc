/*
 * Implements a byte channel over a fixed-size FifoBuffer. Writers push blocks with SendData, and
 * one reader pulls them with SyncRead or SyncReadAll, sleeping on m_WaitEvent while the cache is
 * empty. m_Lock makes the reader's empty check and its registering in m_Waiter one step against
 * SendData's write and wake-up, so a block written in between is not missed. Init must create the
 * cache before any read or send. Stop or AbortWait clear m_KeepWaiting and set the event, so a
 * sleeping reader returns SR_BLOCK.
 */
#include "PMDesktop/COFifoChannel.h"

#include <atomic>

#include "PMVideoStream/VideoStreamCommon/VSSleep.h"
#include "PMVideoStream/VideoStreamProducer/COVideoPumper.h"
#include "RERireza/PMComponentState.h"
#include "base/logging.h"

using talk_base::SR_BLOCK;
using talk_base::SR_EOS;
using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

namespace {

const int kNoCacheLogEvery = 1000;

// Shared by every channel of the process: thins out the "no cache" line.
std::atomic<int> g_NoCacheWaits(0);

}  // namespace

COFifoChannel::COFifoChannel(const std::string& name)
    : m_Name(name),
      m_CacheSize(0),
      m_State(PMCOMPONENT_STATE_CREATED),
      m_KeepWaiting(true),
      m_WaitEvent(false, false),
      m_Waiter(nullptr) {}

COFifoChannel::~COFifoChannel() {}

bool COFifoChannel::Init(int size) {
  // A zero or negative size gives a zero-byte cache, after which SendData accepts only empty
  // blocks.
  m_CacheSize = size > 0 ? static_cast<size_t>(size) : 0;
  m_Cache.reset(new talk_base::FifoBuffer(m_CacheSize));
  m_State = PMCOMPONENT_STATE_INITIALISED;
  return true;
}

bool COFifoChannel::Start() {
  m_State = PMCOMPONENT_STATE_RUNNING;
  return true;
}

void COFifoChannel::Stop() {
  // exchange makes Stop idempotent: only the first caller, from any thread, wakes the reader, and
  // later calls (Close included) return at once.
  if (m_State.exchange(PMCOMPONENT_STATE_STOPPED) == PMCOMPONENT_STATE_STOPPED)
    return;
  m_KeepWaiting = false;
  m_WaitEvent.Set();
}

void COFifoChannel::Close() {
  Stop();
}

void COFifoChannel::AbortWait() {
  m_KeepWaiting = false;
  m_WaitEvent.Set();
}

talk_base::StreamState COFifoChannel::GetState() const {
  return COStreamState(m_State.load());
}

StreamResult COFifoChannel::Read(void* buffer, size_t len, size_t* read, int* error) {
  if (m_State.load() == PMCOMPONENT_STATE_STOPPED || !m_Cache) {
    if (error)
      *error = PMSTREAM_ERROR_CLOSED;
    return SR_ERROR;
  }
  return m_Cache->Read(buffer, len, read, error);
}

StreamResult COFifoChannel::SyncRead(void* buffer, size_t len, size_t* read, int* error, int, int) {
  if (m_State.load() == PMCOMPONENT_STATE_STOPPED || !m_Cache) {
    if (error)
      *error = PMSTREAM_ERROR_CLOSED;
    return SR_ERROR;
  }
  StreamResult result = SR_SUCCESS;
  if (read)
    *read = 0;
  if (error)
    *error = 0;
  size_t remaining = len;
  char* cursor = static_cast<char*>(buffer);
  // Each pass copies what the cache holds and, on SR_BLOCK, registers as waiter and sleeps, then
  // reads again unless the channel left the running state or the wait was aborted. Example: len
  // 100 with 40 bytes cached moves the cursor by 40, then blocks and reports *read 40 before
  // sleeping.
  while (remaining >= 1) {
    bool wait = false;
    {
      // Finding the cache empty and becoming the waiter are one step against SendData.
      talk_base::CritScope cs(&m_Lock);
      size_t got = 0;
      int cacheError = 0;
      const StreamResult r = m_Cache->Read(cursor, remaining, &got, &cacheError);
      if (r == SR_SUCCESS) {
        cursor += got;
        remaining -= got;
        continue;
      }
      if (r != SR_BLOCK) {
        if (error)
          *error = cacheError;
        result = r;
        break;
      }
      if (read)
        *read = len - remaining;
      if (error)
        *error = PMSTREAM_ERROR_TRY_AGAIN;
      m_Waiter = &m_WaitEvent;
      // fetch_add returns the old count, so the line is logged on the 1001st empty-cache wait
      // since the last reset, counted across every channel, and the counter restarts at 0.
      if (g_NoCacheWaits.fetch_add(1) >= kNoCacheLogEvery) {
        g_NoCacheWaits = 0;
        LOG(LS_VERBOSE) << "channel, " << m_Name << " no cache. wait...";
      }
      // The flag is re-armed for every wait, so an AbortWait that comes before this line in the
      // same pass is overridden.
      m_KeepWaiting = true;
      wait = true;
    }
    if (wait)
      m_WaitEvent.Wait(-1);
    talk_base::CritScope cs(&m_Lock);
    m_Waiter = nullptr;
    if (m_State.load() != PMCOMPONENT_STATE_RUNNING || !m_KeepWaiting.load()) {
      if (read)
        *read = len - remaining;
      if (error)
        *error = PMSTREAM_ERROR_TRY_AGAIN;
      return SR_BLOCK;
    }
  }
  if (result == SR_SUCCESS && read)
    *read = len;
  return result;
}

StreamResult COFifoChannel::SyncReadAll(void* buffer,
                                        size_t len,
                                        size_t* read,
                                        int* error,
                                        int tries,
                                        int,
                                        int) {
  if (m_State.load() == PMCOMPONENT_STATE_STOPPED || !m_Cache) {
    if (error)
      *error = PMSTREAM_ERROR_CLOSED;
    return SR_ERROR;
  }
  // tries 0 makes count -1, which never changes, so the loop runs until len bytes arrive. A
  // negative tries fails count < tries at once, giving the tries-out error without reading.
  int count = tries == 0 ? -1 : 0;
  StreamResult result = SR_SUCCESS;
  size_t remaining = len;
  char* cursor = static_cast<char*>(buffer);
  while (remaining != 0 && count < tries) {
    size_t n = 0;
    int e = 0;
    result = SyncRead(cursor, remaining, &n, &e, 10, 0);
    if (result == SR_ERROR && e != PMSTREAM_ERROR_INTERRUPTED) {
      if (error)
        *error = e;
      return SR_ERROR;
    }
    cursor += n;
    remaining -= n;
    if (result == SR_EOS)
      LOG(LS_INFO) << "channel, " << m_Name << " socket eos!!!";
    // Only passes that bring nothing count toward tries, and any progress resets the count.
    // Example: tries 3 with passes of 0, 0, 8, 0, 0 and 0 bytes ends after the sixth pass with the
    // tries-out error.
    if (n == 0) {
      if (result == SR_BLOCK)
        LOG(LS_INFO) << "channel, " << m_Name << " socket block and retry!!!";
      if (count != -1)
        ++count;
    } else if (count != -1) {
      count = 0;
    }
  }
  if (count < tries) {
    if (read)
      *read = len;
    return result;
  }
  if (error)
    *error = PMSTREAM_ERROR_TRIES_OUT;
  LOG(LS_ERROR) << "channel, " << m_Name << " Try to read data over max try time - failed";
  return SR_ERROR;
}

StreamResult COFifoChannel::SendData(const void* data, size_t len) {
  if (!m_Cache || len > m_CacheSize) {
    LOG(LS_ERROR) << "channel, " << m_Name << " Write data to cache failed!!!";
    return SR_ERROR;
  }
  // Polls for room every millisecond without the lock. Room is checked before state, so a block
  // that fits is written even when the channel is not running.
  for (;;) {
    size_t room = 0;
    m_Cache->GetWriteRemaining(&room);
    if (room >= len)
      break;
    VSSleepMs(1);
    if (m_State.load() != PMCOMPONENT_STATE_RUNNING)
      return SR_ERROR;
  }
  talk_base::CritScope cs(&m_Lock);
  size_t written = 0;
  const StreamResult result = m_Cache->Write(data, len, &written, nullptr);
  if (result != SR_SUCCESS || written != len)
    LOG(LS_ERROR) << "channel, " << m_Name << " Write data to cache failed!!!";
  if (m_Waiter)
    m_Waiter->Set();
  return result;
}

StreamResult COFifoChannel::Write(const void*, size_t, size_t*, int*) {
  return SR_ERROR;
}

StreamResult COFifoChannel::SyncWrite(const void*, size_t, size_t*, int*, int, int) {
  return SR_ERROR;
}

StreamResult COFifoChannel::SyncWriteAll(const void*, size_t, size_t*, int*) {
  return SR_ERROR;
}

bool COFifoChannel::HasWaiter() {
  talk_base::CritScope cs(&m_Lock);
  return m_Waiter != nullptr;
}
