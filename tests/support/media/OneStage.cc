/*
 * Drives one pipeline stage in isolation. Attach connects the stage's data, request and status
 * signals. OnData, OnRequest and OnStatus then run on the stage's threads, append to queues under
 * mu_ and wake cv_. Pull, WaitRequests and PumpUntilStatus wait on those queues from the test's
 * thread, with real-time limits. Records go in through Push or its video and audio helpers, and
 * the stage's timing runs on a held fake tick that only Step moves.
 */
#include "tests/support/media/OneStage.h"
#include "tests/support/time/WaitUntil.h"

#include <chrono>
#include <cstring>

#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "PMVideoStream/VideoStreamCommon/VSPipelineStage.h"
#include "PMVideoStream/VideoStreamCommon/VS_PipelineData.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "base/thread.h"

namespace pmtest {

namespace {

// The dispatching slice of PumpUntilStatus, in real milliseconds.
const int kPumpSliceMs = 10;

}  // namespace

OneStage::OneStage(Form form, uint32_t start)
    : form_(form),
      clock_(start, FakeTime::Mode::kHeld),
      wrapped_(nullptr),
      stage_(nullptr),
      answer_(false),
      status_(0),
      requests_(0) {
  // The thread is wrapped only when it is not a library thread yet, and |wrapped_| remembers this
  // so that the destructor unwraps only what was wrapped here.
  if (!talk_base::Thread::Current())
    wrapped_ = talk_base::ThreadManager::WrapCurrentThread();
}

OneStage::~OneStage() {
  // Slots are disconnected before anything else so that a stage that outlives the harness cannot
  // call back into it.
  disconnect_all();
  if (wrapped_)
    talk_base::ThreadManager::UnwrapCurrentThread();
}

void OneStage::Attach(VSPipelineStage* stage) {
  stage_ = stage;
  stage->SignalDataReady.connect(this, &OneStage::OnData);
  stage->SignalDataRequest.connect(this, &OneStage::OnRequest);
  stage->SignalComponentStatus.connect(this, &OneStage::OnStatus);
}

void OneStage::AnswerRequests(int status) {
  answer_ = true;
  status_ = status;
}

void OneStage::Push(int kind, void* record) {
  stage_->OnDataReady(kind, record);
}

void OneStage::PushVideo(const std::string& bytes, uint32_t timestamp, uint64_t wide) {
  VideoData* record = new VideoData();
  // With empty bytes, or when AllocBuffer fails, the record is pushed with no data copied.
  if (!bytes.empty() && record->AllocBuffer(static_cast<int>(bytes.size())))
    memcpy(record->buffer, bytes.data(), bytes.size());
  record->timestamp = timestamp;
  record->wideTimestamp = wide;
  // The harness holds its own reference across the push and releases it afterwards, as a receiver
  // hands a record on.
  record->AddRef();
  Push(VS_MEDIA_VIDEO, record);
  record->Release();
}

void OneStage::PushAudio(const std::string& bytes, uint32_t timestamp, uint64_t wide) {
  VS_PipelineData* record = new VS_PipelineData();
  if (!bytes.empty() && record->AllocBuffer(static_cast<int>(bytes.size())))
    memcpy(record->buffer, bytes.data(), bytes.size());
  record->timestamp = timestamp;
  record->wideTimestamp = wide;
  record->AddRef();
  Push(VS_MEDIA_AUDIO, record);
  record->Release();
}

void OneStage::OnData(int kind, void* record) {
  StageOutput out;
  out.kind = kind;
  out.at = clock()->Now();
  // The kind is masked so that bits outside the media kind do not affect the video test.
  const bool video = (kind & VS_MEDIA_KIND_MASK) == VS_MEDIA_VIDEO;
  // The reading depends on the form and the kind. A null record still yields an output that
  // carries only |kind| and |at|. A producer audio package fills only bytes and timestamp, so
  // wide, key and arrival stay 0.
  if (record && form_ == kConsumerRecords && video) {
    const VideoData* v = static_cast<const VideoData*>(record);
    if (v->buffer)
      out.bytes.assign(reinterpret_cast<const char*>(v->buffer), v->length);
    out.timestamp = v->timestamp;
    out.wide = v->wideTimestamp;
    out.key = v->keyFrame;
    out.arrival = v->arrivalTime;
  } else if (record && form_ == kConsumerRecords) {
    const VS_PipelineData* a = static_cast<const VS_PipelineData*>(record);
    if (a->buffer)
      out.bytes.assign(reinterpret_cast<const char*>(a->buffer), a->length);
    out.timestamp = a->timestamp;
    out.wide = a->wideTimestamp;
  } else if (record && video) {
    const VideoPackage* p = static_cast<const VideoPackage*>(record);
    if (p->data)
      out.bytes.assign(reinterpret_cast<const char*>(p->data), p->length);
    out.timestamp = p->timestamp;
    out.key = p->keyFrame;
  } else if (record) {
    const AudioPackage* p = static_cast<const AudioPackage*>(record);
    if (p->data)
      out.bytes.assign(reinterpret_cast<const char*>(p->data), p->length);
    out.timestamp = p->timestamp;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    outputs_.push_back(out);
  }
  // Waiters are woken after the lock is released, and the callback runs only once the output can
  // already be pulled.
  cv_.notify_all();
  if (onOutput_)
    onOutput_();
}

void OneStage::OnRequest(int, void* request) {
  // Only producer packages get an answer in their first word, but every request is counted.
  if (answer_ && request && form_ == kProducerPackages)
    *static_cast<int*>(request) = status_;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++requests_;
  }
  cv_.notify_all();
  if (onRequest_)
    onRequest_();
}

void OneStage::OnStatus(void*, int state) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    statuses_.push_back(state);
  }
  cv_.notify_all();
}

bool OneStage::Pull(StageOutput* out, int realMs) {
  std::unique_lock<std::mutex> lock(mu_);
  // On timeout |*out| is left untouched and nothing is removed.
  if (!cv_.wait_for(lock, std::chrono::milliseconds(realMs), [&] { return !outputs_.empty(); }))
    return false;
  *out = outputs_.front();
  outputs_.pop_front();
  return true;
}

size_t OneStage::Waiting() {
  std::lock_guard<std::mutex> lock(mu_);
  return outputs_.size();
}

bool OneStage::WaitRequests(int n, int realMs) {
  std::unique_lock<std::mutex> lock(mu_);
  // The count covers every request since construction, so after three requests WaitRequests(2)
  // returns true at once.
  return cv_.wait_for(lock, std::chrono::milliseconds(realMs), [&] { return requests_ >= n; });
}

int OneStage::Requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

bool OneStage::PumpUntilStatus(int state, int realMs) {
  talk_base::Thread* self = talk_base::Thread::Current();
  return WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(mu_);
        // Any matching state reported since construction satisfies the wait, including ones
        // reported before this call.
        return std::find(statuses_.begin(), statuses_.end(), state) != statuses_.end();
      },
      realMs,
      // The stage's end notice is a message to this thread; the status comes while it is handled.
      [self](int ms) { self->ProcessMessages(ms); });
}

std::vector<int> OneStage::Statuses() {
  std::lock_guard<std::mutex> lock(mu_);
  return statuses_;
}

}  // namespace pmtest
