#include "common/PMScheduler.h"

#include <new>
#include <vector>

#include "base/logging.h"
#include "common/PMSystemTick.h"

PMScheduler::Schedule::Schedule()
    : id(0), handler(nullptr), data(nullptr), interval(0), due(0), canceled(true), next(nullptr) {}

void PMScheduler::Schedule::SetCanceled(bool value) {
  talk_base::CritScope cs(&lock);
  canceled = value;
}

bool PMScheduler::Schedule::GetCanceled() {
  talk_base::CritScope cs(&lock);
  return canceled;
}

unsigned int PMScheduler::Schedule::NotifyOnSchedule() {
  talk_base::CritScope cs(&lock);
  if (canceled)
    return 0;
  return handler->OnSchedule(interval, data);
}

PMScheduler::PMScheduler()
    : thread_(nullptr),
      next_id_(1),
      pending_(nullptr),
      free_(nullptr),
      running_(false),
      owns_thread_(false),
      due_(nullptr),
      tick_(nullptr) {}

PMScheduler::~PMScheduler() {
  // The own thread's loop only ends once it sees running cleared; deleting it
  // while running would wait for ever.
  Stop();
  if (owns_thread_)
    delete thread_;
  thread_ = nullptr;
  FreeChain(due_);
  FreeChain(free_);
  FreeChain(pending_);
}

void PMScheduler::FreeChain(Schedule* head) {
  while (head) {
    Schedule* next = head->next;
    delete head;
    head = next;
  }
}

bool PMScheduler::Init(talk_base::Thread* thread) {
  if (thread) {
    thread_ = thread;
    owns_thread_ = false;
  } else {
    // Waits in the thread's own socket server; posted messages wake it.
    thread_ = new talk_base::Thread();
    owns_thread_ = true;
  }
  tick_ = PMGetSystemTick();
  return true;
}

bool PMScheduler::Start() {
  if (running_.exchange(true))
    return false;
  // A Stop left the own thread's queue quit; its wake-ups must get through.
  if (owns_thread_)
    thread_->Restart();
  if (owns_thread_ && !thread_->Start(this)) {
    running_ = false;
    return false;
  }
  return true;
}

void PMScheduler::Stop() {
  if (!running_.exchange(false))
    return;
  if (owns_thread_) {
    // Wakes the loop so that it sees running cleared.
    thread_->Post(this);
    thread_->Stop();
  }
}

int PMScheduler::AddSchedule(unsigned int interval, PMScheduleEventHandler* handler, void* data) {
  Schedule* schedule = nullptr;
  {
    talk_base::CritScope cs(&list_lock_);
    if (free_) {
      schedule = free_;
      free_ = schedule->next;
      schedule->next = nullptr;
    }
  }
  if (schedule) {
    RemoveSchedule(schedule->id);  // drops the record's old map entry
  } else {
    schedule = new (std::nothrow) Schedule();
    if (!schedule) {
      LOG(LS_ERROR) << "Allocate schedule failed!!!";
      return 0;
    }
  }
  schedule->handler = handler;
  schedule->data = data;
  schedule->interval = interval;
  schedule->due = (tick_ ? tick_->GetTicks() : 0) + interval;

  int id;
  {
    talk_base::CritScope cs(&list_lock_);
    id = next_id_++;
  }
  {
    // The id changes and canceled clears together, so that a late
    // RemoveSchedule of the record's previous id cannot cancel this schedule.
    talk_base::CritScope cs(&schedule->lock);
    schedule->id = id;
    schedule->canceled = false;
  }
  {
    talk_base::CritScope cs(&list_lock_);
    schedule->next = pending_;
    pending_ = schedule;
  }
  {
    talk_base::CritScope cs(&map_lock_);
    schedules_[id] = schedule;
  }
  if (thread_)
    thread_->Post(this, 0);
  return id;
}

bool PMScheduler::CancelIfCurrent(Schedule* schedule, int id) {
  // Taking the record's lock waits for a running call of its handler.
  talk_base::CritScope cs(&schedule->lock);
  if (schedule->id != id || schedule->canceled)
    return false;
  schedule->canceled = true;
  return true;
}

bool PMScheduler::RemoveSchedule(int id) {
  Schedule* schedule = nullptr;
  {
    talk_base::CritScope cs(&map_lock_);
    std::map<int, Schedule*>::iterator it = schedules_.find(id);
    if (it != schedules_.end()) {
      schedule = it->second;
      schedules_.erase(it);
    }
  }
  return schedule && CancelIfCurrent(schedule, id);
}

void PMScheduler::RemoveSchedule(PMScheduleEventHandler* handler) {
  std::vector<std::pair<Schedule*, int> > found;
  {
    talk_base::CritScope cs(&map_lock_);
    for (std::map<int, Schedule*>::iterator it = schedules_.begin(); it != schedules_.end();) {
      if (it->second->handler == handler) {
        found.push_back(std::make_pair(it->second, it->first));
        schedules_.erase(it++);
      } else {
        ++it;
      }
    }
  }
  for (size_t i = 0; i < found.size(); ++i)
    CancelIfCurrent(found[i].first, found[i].second);
}

void PMScheduler::AddScheduleInternal(Schedule* schedule) {
  Schedule** link = &due_;
  while (*link && PMTickDiff((*link)->due, schedule->due) <= 0)
    link = &(*link)->next;
  schedule->next = *link;
  *link = schedule;
}

PMScheduler::Schedule* PMScheduler::SwapLists(Schedule* finished_head, Schedule* finished_tail) {
  talk_base::CritScope cs(&list_lock_);
  Schedule* pending = pending_;
  pending_ = nullptr;
  if (finished_head) {
    finished_tail->next = free_;
    free_ = finished_head;
  }
  return pending;
}

void PMScheduler::InsertPending(Schedule* pending) {
  while (pending) {
    Schedule* next = pending->next;
    AddScheduleInternal(pending);
    pending = next;
  }
}

uint32_t PMScheduler::CallDue(uint32_t* now_out,
                              Schedule** finished_head,
                              Schedule** finished_tail) {
  const uint32_t now = tick_ ? tick_->GetTicks() : 0;
  *now_out = now;
  for (;;) {
    Schedule* head = due_;
    if (!head)
      return kNoWait;
    if (PMTickDiff(head->due, now) > 0)
      return head->due - now;
    due_ = head->next;
    head->next = nullptr;
    unsigned int next = head->NotifyOnSchedule();
    if (next != 0) {
      // From the start of the pass, so the handler's own running time does not
      // shift its period.
      head->due = now + next;
      AddScheduleInternal(head);
    } else {
      head->SetCanceled(true);
      if (*finished_tail)
        (*finished_tail)->next = head;
      else
        *finished_head = head;
      *finished_tail = head;
    }
  }
}

int PMScheduler::RemainingWait(uint32_t wait, uint32_t now) {
  uint32_t elapsed = (tick_ ? tick_->GetTicks() : 0) - now;
  if (elapsed > wait)
    return 0;
  // kNoWait less the elapsed time: negative as an int, "no time-out".
  return static_cast<int>(wait - elapsed);
}

int PMScheduler::DispatchEvents() {
  InsertPending(SwapLists(nullptr, nullptr));
  uint32_t now = 0;
  Schedule* finished_head = nullptr;
  Schedule* finished_tail = nullptr;
  uint32_t wait = CallDue(&now, &finished_head, &finished_tail);
  if (finished_head) {
    talk_base::CritScope cs(&list_lock_);
    finished_tail->next = free_;
    free_ = finished_head;
  }
  return RemainingWait(wait, now);
}

void PMScheduler::Run(talk_base::Thread* thread) {
  Schedule* finished_head = nullptr;
  Schedule* finished_tail = nullptr;
  for (;;) {
    InsertPending(SwapLists(finished_head, finished_tail));
    finished_head = finished_tail = nullptr;
    if (!running_)
      break;
    uint32_t now = 0;
    uint32_t wait = CallDue(&now, &finished_head, &finished_tail);
    int remaining = RemainingWait(wait, now);
    // Only the wake-up effect of posted messages is needed; dropping them keeps
    // the queue from growing. One posted after this still wakes the wait.
    thread->Clear(this);
    thread->socketserver()->Wait(remaining < 0 ? -1 : remaining, false);
  }
  LOG(LS_INFO) << "Scheduler thread stop!!!";
}

void PMScheduler::OnMessage(talk_base::Message* msg) {
  // Only the wake-up mattered; the scheduler posts no data, but a payload
  // handed to it is still its to free.
  delete msg->pdata;
  msg->pdata = nullptr;
}

PMScheduler* PMGetScheduler() {
  static PMScheduler* scheduler = [] {
    PMScheduler* s = new PMScheduler();
    s->Init(nullptr);
    s->Start();
    return s;
  }();
  return scheduler;
}
