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

}  // namespace

// ---------------------------------------------------------------------------------------------
// ThreadedDataSender

ThreadedDataSender::ThreadedDataSender() : service_(NULL), running_(false), channel_(NULL) {}

ThreadedDataSender::~ThreadedDataSender() {
  // The thread must be gone before the queue it reads.
  Stop();
  while (PMDataPacket* p = queue_.Pop())
    delete p;
}

bool ThreadedDataSender::Init(DataServiceImp* service) {
  service_ = service;
  return true;
}

bool ThreadedDataSender::SetDataChannel(PMStream* stream) {
  if (channel_ || !stream)
    return false;
  channel_ = stream;
  return true;
}

void ThreadedDataSender::Start() {
  running_ = true;
  talk_base::Thread::Start();
}

void ThreadedDataSender::Stop() {
  running_ = false;
  // A write blocked on a peer that takes nothing is woken and fails; the wake-up is kept until
  // a wait consumes it, so one that arrives before the write blocks still ends it. Quit wakes
  // the wait for more packets.
  if (channel_ && started())
    channel_->AbortWait();
  talk_base::Thread::Stop();
}

int ThreadedDataSender::SendData(unsigned int admission,
                                 unsigned int receiver_ticket,
                                 unsigned char* data,
                                 unsigned int length,
                                 PMDataHandler* handler,
                                 unsigned int exchange_id) {
  if (length == 0)
    return 0;
  if (length > PMDATA_MAX_BODY || !channel_) {
    // A body the length field cannot describe would tear the peer's framing.
    LOG(LS_ERROR) << "  Send Data error";
    if (handler)
      handler->OnDataEvent(service_, admission, PMDATA_EVENT_FAILED, NULL, 0, talk_base::SR_ERROR);
    return 0;
  }
  // The packet is queued ready to go, header and body, so the thread only writes it.
  const size_t total = length + PMDATA_HEADER_SIZE;
  unsigned char* packet = static_cast<unsigned char*>(malloc(total));
  if (!packet) {
    LOG(LS_ERROR) << "  Send Data error";
    if (handler)
      handler->OnDataEvent(service_, admission, PMDATA_EVENT_FAILED, NULL, 0, talk_base::SR_ERROR);
    return 0;
  }
  PMWriteDataHeader(packet, length, receiver_ticket, exchange_id);
  memcpy(packet + PMDATA_HEADER_SIZE, data, length);
  queue_.Push(new PMDataPacket(admission, receiver_ticket, packet, static_cast<unsigned int>(total),
                               handler, exchange_id));
  free(packet);
  socketserver()->WakeUp();
  return static_cast<int>(length);
}

int ThreadedDataSender::Invalidate(unsigned int admission) {
  return queue_.Invalidate(admission);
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
      if (p->valid && p->handler) {
        p->handler->OnDataEvent(service_, p->admission, PMDATA_EVENT_COMPLETE, NULL, 0,
                                talk_base::SR_SUCCESS);
      }
      delete p;
      continue;
    }
    LOG(LS_ERROR) << "  Send Data error";
    if (p->valid && p->handler) {
      p->handler->OnDataEvent(service_, p->admission, PMDATA_EVENT_FAILED, NULL,
                              static_cast<unsigned int>(written), result);
    }
    delete p;
    // A write cut short by Stop is no failure of the channel.
    failed = running_;
    break;
  }
  while (PMDataPacket* p = queue_.Pop())
    delete p;
  if (failed)
    SignalComponentExit(this);
}

// ---------------------------------------------------------------------------------------------
// ThreadedDataReceiver

ThreadedDataReceiver::ThreadedDataReceiver() : service_(NULL), running_(false), channel_(NULL) {}

ThreadedDataReceiver::~ThreadedDataReceiver() {
  Stop();
}

bool ThreadedDataReceiver::Init(DataServiceImp* service) {
  service_ = service;
  return true;
}

bool ThreadedDataReceiver::SetDataChannel(PMStream* stream) {
  if (channel_ || !stream)
    return false;
  channel_ = stream;
  return true;
}

void ThreadedDataReceiver::Start() {
  running_ = true;
  talk_base::Thread::Start();
}

void ThreadedDataReceiver::Stop() {
  running_ = false;
  // Wakes the read under way (the header read has no time limit); the wake-up is kept until a
  // wait consumes it, so one that arrives before the read blocks still ends it.
  if (channel_ && started())
    channel_->AbortWait();
  talk_base::Thread::Stop();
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
