/*
 * Implements a scripted frame reader. Queue appends frames, CaptureFrameToFrameBuffer moves the
 * oldest into the buffer it is given and marks it full, and GetPacketData exposes that buffer's
 * bytes and time. Calls the stage makes are recorded as strings under the reader's mutex and
 * signalled through |called|, which WaitCall waits on between checks. The list keeps its own mutex
 * over the buffers and the current index, so it can be rebuilt by SetupBuffers while another
 * thread steps through it. Flags can refuse either SetupBuffers path.
 */
#include "tests/support/videostream/ScriptedFrameReader.h"

namespace vstest {

VSFramePacketData* ScriptedFrameReader::Buffer::GetPacketData() {
  // A buffer never captured into has no packet.
  if (!full)
    return nullptr;
  packet.size = static_cast<uint32_t>(bytes.size());
  // The packet points into |bytes| and |time|, so it stays valid only until the buffer is captured
  // into again or destroyed.
  packet.data = reinterpret_cast<unsigned char*>(&bytes[0]);
  packet.timestamp = &time;
  return &packet;
}

bool ScriptedFrameReader::List::Init() {
  return true;
}

bool ScriptedFrameReader::List::SetupBuffers(int count, PMSRect, PMSRect output) {
  // Recorded before the refusal check, so a refused setup still appears in Calls.
  owner_->Record("ListSetupBuffers " + Size(output));
  if (owner_->refuseListSetup)
    return false;
  std::lock_guard<std::mutex> lock(mu_);
  // The old buffers are destroyed, so pointers returned by earlier GetFirst or GetCurrent calls no
  // longer refer to live buffers.
  buffers_.clear();
  for (int i = 0; i < count; ++i)
    buffers_.emplace_back(new Buffer());
  current_ = 0;
  return true;
}

VSFrameBuffer* ScriptedFrameReader::List::GetFirst() {
  std::lock_guard<std::mutex> lock(mu_);
  current_ = 0;
  return buffers_.empty() ? nullptr : buffers_[0].get();
}

VSFrameBuffer* ScriptedFrameReader::List::GetCurrent() {
  std::lock_guard<std::mutex> lock(mu_);
  // current_ stays below the size, because setup resets it and Next wraps it.
  return buffers_.empty() ? nullptr : buffers_[current_].get();
}

void ScriptedFrameReader::List::Next() {
  std::lock_guard<std::mutex> lock(mu_);
  // Wraps around: with three buffers, current goes 0, 1, 2, 0.
  if (!buffers_.empty())
    current_ = (current_ + 1) % buffers_.size();
}

bool ScriptedFrameReader::Init() {
  return true;
}

void ScriptedFrameReader::Start() {
  Record("Start");
}

void ScriptedFrameReader::Stop() {
  Record("Stop");
}

void ScriptedFrameReader::Suspend() {}

void ScriptedFrameReader::Resume() {}

PMSRect ScriptedFrameReader::GetFrameSize() {
  return PMSRect();
}

VSFrameBufferList* ScriptedFrameReader::GetFrameBufferList() {
  return &list_;
}

VSFrameBufferList* ScriptedFrameReader::SetupBuffers(int count, PMSRect output) {
  Record("SetupBuffers " + Size(output));
  if (refuseSetup)
    return nullptr;
  // Output is passed as both rectangles, and the list's result is not checked. A list refusal is
  // still recorded by the list itself.
  list_.SetupBuffers(count, output, output);
  return &list_;
}

bool ScriptedFrameReader::CaptureFrameToFrameBuffer(VSFrameBuffer* buffer) {
  std::lock_guard<std::mutex> lock(mu_);
  // Returns false without touching the buffer when nothing is queued.
  if (frames_.empty() || !buffer)
    return false;
  // The buffer must come from this reader's list, because the cast assumes a Buffer.
  Buffer* b = static_cast<Buffer*>(buffer);
  b->bytes = frames_.front().first;
  b->time = frames_.front().second;
  b->full = true;
  frames_.pop_front();
  ++taken_;
  return true;
}

void ScriptedFrameReader::Reconfigure(unsigned int, int) {}

void ScriptedFrameReader::Reconfigure(int code) {
  Record("Reconfigure " + std::to_string(code));
}

bool ScriptedFrameReader::AnnouncesFrames() const {
  return announce;
}

void ScriptedFrameReader::Queue(const std::string& bytes, uint32_t time) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    frames_.emplace_back(bytes, time);
  }
  // The signal is raised after the lock is released, so a slot that captures at once can take mu_.
  if (announce)
    SignalFrameReady();
}

int ScriptedFrameReader::Taken() {
  std::lock_guard<std::mutex> lock(mu_);
  return taken_;
}

std::vector<std::string> ScriptedFrameReader::Calls() {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

bool ScriptedFrameReader::WaitCall(const std::string& call, int ms) {
  // Between checks it waits on |called| for the pause WaitUntil offers, so a newly recorded call
  // wakes it early.
  return pmtest::WaitUntil(
      [&] {
        const std::vector<std::string> made = Calls();
        return std::find(made.begin(), made.end(), call) != made.end();
      },
      ms, [this](int pause) { called.Wait(pause); });
}

std::string ScriptedFrameReader::Size(PMSRect r) {
  // Gives text such as "1280x720", as used in the recorded call strings.
  return std::to_string(static_cast<int>(r.width)) + "x" +
         std::to_string(static_cast<int>(r.height));
}

void ScriptedFrameReader::Record(const std::string& call) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(call);
  }
  // |called| is auto-reset, so one wait consumes one set.
  called.Set();
}

}  // namespace vstest
