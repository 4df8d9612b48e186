#include "RERireza/ThreadedDataTransport.h"

#include <cstdlib>
#include <cstring>

#include "RERireza/DataService.h"
#include "RERireza/PMPacketHeader.h"
#include "base/logging.h"
#include "common/MessageArg.h"
#include "common/PMThreadUtils.h"

namespace {

// Consecutive waits of the stream's default read time-out that may bring nothing while a body
// is read.
const int kBodyReadTries = 3;

// The owning thread. Raises the running flag and starts the component's thread.
void StartThread(std::atomic<bool>* running, talk_base::Thread* thread) {
  *running = true;
  thread->Start();
}

// The owning thread; blocks until the component's thread has ended. A read or write blocked on
// the channel is woken; the wake-up is kept until a wait consumes it, so one that arrives before
// the wait blocks still ends it. Quit wakes a wait for work.
void StopThread(std::atomic<bool>* running, PMStream* channel, talk_base::Thread* thread) {
  *running = false;
  if (channel && thread->started())
    channel->AbortWait();
  thread->talk_base::Thread::Stop();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ThreadedDataSender

ThreadedDataSender::ThreadedDataSender() : running_(false) {}

ThreadedDataSender::~ThreadedDataSender() {
  // The thread must be gone before the queue it reads.
  Stop();
}

bool ThreadedDataSender::SetDataChannel(PMStream* stream) {
  return BindChannel(stream);
}

void ThreadedDataSender::Start() {
  StartThread(&running_, this);
}

void ThreadedDataSender::Stop() {
  // A write blocked on a peer that takes nothing is woken and fails.
  StopThread(&running_, channel_, this);
}

int ThreadedDataSender::SendData(unsigned int admission,
                                 unsigned int receiver_ticket,
                                 unsigned char* data,
                                 unsigned int length,
                                 PMDataHandler* handler,
                                 unsigned int exchange_id) {
  if (length == 0)
    return 0;
  // The packet is queued ready to go, header and body, so the thread only writes it.
  size_t total = 0;
  unsigned char* packet = NewPacket(data, length, receiver_ticket, exchange_id, &total);
  if (!packet) {
    ReportFailure(handler, admission, 0, talk_base::SR_ERROR);
    return 0;
  }
  queue_.Push(new PMDataPacket(admission, receiver_ticket, packet, static_cast<unsigned int>(total),
                               handler, exchange_id));
  free(packet);
  socketserver()->WakeUp();
  return static_cast<int>(length);
}

void ThreadedDataSender::OnMessage(talk_base::Message* msg) {
  if (msg->message_id != kMsgInvalidate)
    return;
  MessageArg1<unsigned int>* arg = static_cast<MessageArg1<unsigned int>*>(msg->pdata);
  if (arg)
    Invalidate(arg->arg1);
  delete arg;
  msg->pdata = NULL;
}

void ThreadedDataSender::Run() {
  bool failed = false;
  while (running_) {
    if (!ProcessMessages(0) || !running_)
      break;
    PMDataPacket* p = queue_.Pop();
    if (!p) {
      // SendData and Stop (through Quit) wake this; a wake-up that came before the wait is kept.
      socketserver()->Wait(talk_base::kForever, true);
      continue;
    }
    if (!p->valid) {
      delete p;
      continue;
    }
    size_t written = 0;
    int error = 0;
    const talk_base::StreamResult result =
        channel_->SyncWriteAll(p->data, p->length, &written, &error);
    if (result == talk_base::SR_SUCCESS) {
      Tell(p, PMDATA_EVENT_COMPLETE, talk_base::SR_SUCCESS);
      delete p;
      continue;
    }
    ReportFailure(p->valid ? p->handler : NULL, p->admission, written, result);
    delete p;
    // A write cut short by Stop is no failure of the channel.
    failed = running_;
    break;
  }
  DropQueued();
  if (failed)
    SignalComponentExit(this);
}

// ---------------------------------------------------------------------------------------------
// ThreadedDataReceiver

ThreadedDataReceiver::ThreadedDataReceiver() : running_(false) {}

ThreadedDataReceiver::~ThreadedDataReceiver() {
  Stop();
}

bool ThreadedDataReceiver::SetDataChannel(PMStream* stream) {
  return BindChannel(stream);
}

void ThreadedDataReceiver::Start() {
  StartThread(&running_, this);
}

void ThreadedDataReceiver::Stop() {
  // Wakes the read under way (the header read has no time limit).
  StopThread(&running_, channel_, this);
}

talk_base::StreamResult ThreadedDataReceiver::ReadBody(unsigned char* body,
                                                       size_t length,
                                                       int* error) {
  size_t pos = 0;
  int empty = 0;
  while (pos < length) {
    size_t got = 0;
    int e = 0;
    const talk_base::StreamResult result =
        channel_->SyncRead(body + pos, length - pos, &got, &e, 0, 0);  // the default time-out
    pos += got;
    if (result == talk_base::SR_SUCCESS)
      continue;
    if (result == talk_base::SR_ERROR || !running_) {
      *error = e;
      return result == talk_base::SR_ERROR ? result : talk_base::SR_BLOCK;
    }
    empty = got > 0 ? 0 : empty + 1;
    if (empty >= kBodyReadTries) {
      *error = -1;
      return talk_base::SR_ERROR;
    }
  }
  return talk_base::SR_SUCCESS;
}

void ThreadedDataReceiver::Run() {
  LOG(LS_INFO) << "Thread ID for Data Receiver:" << PMGetCurrentThreadID();
  bool failed = false;
  while (running_) {
    unsigned char header[PMDATA_HEADER_SIZE];
    memset(header, 0, sizeof(header));
    size_t read = 0;
    int error = 0;
    talk_base::StreamResult result =
        channel_->SyncRead(header, sizeof(header), &read, &error, -1, 0);
    if (result == talk_base::SR_ERROR) {
      LOG_F(LS_ERROR) << "Data received error! Error code:" << error;
      service_->NotifyException(talk_base::SR_ERROR);
      break;
    }
    if (result == talk_base::SR_BLOCK)
      continue;  // woken: Stop, or another wake-up of the stream
    if (read < sizeof(header)) {
      LOG(LS_ERROR) << "Data header read error!!!";
      service_->NotifyException(talk_base::SR_ERROR);
      return;
    }
    const PMDataHeader h = PMReadDataHeader(header);
    if (h.type != PMMSG_TYPE_DATA)
      continue;
    unsigned int body_length = 0;
    unsigned char* body = NULL;
    if (PMDataBodyLength(h, &body_length))
      body = static_cast<unsigned char*>(malloc(body_length > 0 ? body_length : 1));
    if (!body) {
      LOG_F(LS_ERROR) << "Data packet - allocate buffer error!";
      service_->DispatchData(h.ticket, NULL, 0, talk_base::SR_ERROR);
      // The body is still on the wire: what follows can no longer be framed.
      failed = true;
      break;
    }
    memset(body, 0, body_length > 0 ? body_length : 1);
    result = ReadBody(body, body_length, &error);
    if (result == talk_base::SR_BLOCK) {
      free(body);  // stopped half-way: dropped
      break;
    }
    if (result != talk_base::SR_SUCCESS) {
      LOG_F(LS_ERROR) << "Read Data packet error!";
      service_->DispatchData(h.ticket, NULL, 0, result);
      free(body);
      // Part of the body may have been consumed: what follows can no longer be framed.
      failed = true;
      break;
    }
    if (h.exchange_id != 0)
      service_->ExchangeData(h.exchange_id, h.ticket, body, body_length);
    else
      service_->DispatchData(h.ticket, body, body_length, talk_base::SR_SUCCESS);
    free(body);
  }
  LOG(LS_INFO) << "Data Receiver WorkDone!";
  if (failed)
    SignalComponentExit(this);
}
