// The command assistant with a controller that records what it is asked to issue: result codes
// of the answers, answers on another thread and on the waiting thread itself, cancelling, the
// job forms with and without a limit, one waiting call at a time, and answers that arrive after
// their call returned, which reach neither the assistant nor a released adapter.
#include "RERireza/PBCCommandAssistant.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/CommandManager_Job.h"
#include "RERireza/PMCommandErrors.h"
#include "base/event.h"
#include "base/thread.h"
#include "common/MessageArg.h"
#include "tests/support/rerireza/FeatureTestSupport.h"

namespace pbc_command_assistant_test {

const int kWaitMs = 20000;

PMDictionary Answer(int code) {
  PMDictionary answer;
  answer["ErrorCode"] = PMObj(code);
  return answer;
}

// Records each command and job it is asked to issue; answers on the issuing thread's queue when
// told to.
class IssuingController : public featuretest::TestController {
 public:
  struct Issued {
    std::string name;
    PMCommandHandler* handler;
    PMJobEventHandler* job_handler;
    unsigned int exchange;
  };

  // The jobs it made belong to whoever they were handed to: a job nobody deleted leaks.
  ~IssuingController() override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Job* job : jobs_)
      job->owner_ = nullptr;
  }

  bool IssueCommand2Peer(const std::string& name,
                         PMDictionary&,
                         PMCommandHandler* handler,
                         unsigned int exchange) override {
    Record({name, handler, nullptr, exchange});
    if (accept && answer_on_caller && handler) {
      talk_base::Thread::Current()->Post(
          &poster_, 0,
          new MessageArg2<PMCommandHandler*, PMDictionary>(handler, *answer_on_caller));
    }
    return accept;
  }
  PMJob* IssueJob2Peer(const std::string& name,
                       PMDictionary&,
                       PMJobEventHandler* handler) override {
    if (!accept) {
      Record({name, nullptr, handler, 0});
      return nullptr;
    }
    Job* job = new Job(this);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.insert(job);
      last_job_ = job;
    }
    Record({name, nullptr, handler, 0});
    // As the service tells its jobs when the session went down while the job went out.
    if (lose_at_issue)
      job->OnCommandError("", PMCMD_CHANNEL_FAILURE);
    return job;
  }

  // Waits until at least |n| + 1 issues were made; the n-th.
  Issued WaitIssued(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return issued_.size() > n; });
    return n < issued_.size() ? issued_[n] : Issued{"", nullptr, nullptr, 0};
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return issued_.size();
  }
  // The jobs made and not yet deleted.
  size_t live_jobs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_.size();
  }
  // The job made last (it may be deleted by now).
  PMJobHolder* last_job() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_job_;
  }

  bool accept = true;
  bool lose_at_issue = false;
  std::unique_ptr<PMDictionary> answer_on_caller;  // posted to the issuing thread when set

 private:
  class Poster : public talk_base::MessageHandler {
   public:
    void OnMessage(talk_base::Message* msg) override {
      std::unique_ptr<MessageArg2<PMCommandHandler*, PMDictionary>> data(
          static_cast<MessageArg2<PMCommandHandler*, PMDictionary>*>(msg->pdata));
      data->arg1->OnCommand("answer", &data->arg2, nullptr);
    }
  };

  class Job : public PMJobHolder {
   public:
    explicit Job(IssuingController* owner) : owner_(owner) {}
    ~Job() override {
      if (owner_) {
        std::lock_guard<std::mutex> lock(owner_->mutex_);
        owner_->jobs_.erase(this);
      }
    }
    IssuingController* owner_;
  };

  void Record(const Issued& issued) {
    std::lock_guard<std::mutex> lock(mutex_);
    issued_.push_back(issued);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Issued> issued_;
  std::set<Job*> jobs_;
  PMJobHolder* last_job_ = nullptr;
  Poster poster_;
};

// A handler that keeps what reaches it.
class Target : public PMCommandHandler {
 public:
  void OnCommand(const std::string& name, PMDictionary* args, PMDictionary*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    names.push_back(name + ":" + std::to_string(args ? args->size() : 0));
  }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(mutex_);
    return names;
  }
  std::vector<std::string> names;

 private:
  std::mutex mutex_;
};

// Runs calls on a message-queue thread of their own, as the application's main thread makes
// them, so that the test's thread can answer meanwhile.
class AssistantTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(caller_.Start()); }
  void TearDown() override { caller_.Stop(); }

  // Starts |call| on the caller thread; Result() waits for its value.
  void Begin(std::function<int()> call) {
    done_.Reset();
    call_ = std::move(call);
    caller_.Post(&runner_);
  }
  int Result() {
    EXPECT_TRUE(done_.Wait(kWaitMs));
    return result_;
  }
  int Call(std::function<int()> call) {
    Begin(std::move(call));
    return Result();
  }

  class Runner : public talk_base::MessageHandler {
   public:
    explicit Runner(AssistantTest* test) : test_(test) {}
    void OnMessage(talk_base::Message*) override {
      test_->result_ = test_->call_();
      test_->done_.Set();
    }

   private:
    AssistantTest* test_;
  };

  PBCCommandAssistant assistant_;
  IssuingController pbc_;
  PMDictionary args_;
  talk_base::Thread caller_;
  Runner runner_{this};
  std::function<int()> call_;
  int result_ = 0;
  talk_base::Event done_{false, false};
};

TEST_F(AssistantTest, NoControllerFailsEveryForm) {
  PMJob* job = nullptr;
  Target target;
  for (bool wait : {false, true}) {
    EXPECT_EQ(-10, assistant_.IssueTo(nullptr, "c", args_, 0, wait));
    EXPECT_EQ(-10, assistant_.IssueTo(nullptr, "c", args_, &target, 0, wait));
    EXPECT_EQ(-10, assistant_.IssueJobTo(nullptr, "j", args_, &job, wait));
    EXPECT_EQ(-10, assistant_.IssueJobTo(nullptr, "j", args_, &job, wait, 1));
  }
  EXPECT_EQ(nullptr, job);
}

TEST_F(AssistantTest, WithoutWaitingOnlyTheControllersAnswerCounts) {
  EXPECT_EQ(0, assistant_.IssueTo(&pbc_, "TQ_CMD_Transfer", args_, 3, false));
  const IssuingController::Issued issued = pbc_.WaitIssued(0);
  EXPECT_EQ("TQ_CMD_Transfer", issued.name);
  EXPECT_EQ(nullptr, issued.handler);  // the assistant does not observe the answer
  EXPECT_EQ(3u, issued.exchange);
  pbc_.accept = false;
  EXPECT_EQ(-10, assistant_.IssueTo(&pbc_, "c", args_, 0, false));
  PMJob* job = nullptr;
  EXPECT_EQ(-10, assistant_.IssueJobTo(&pbc_, "j", args_, &job, false));
  EXPECT_EQ(nullptr, job);
  pbc_.accept = true;
  EXPECT_EQ(0, assistant_.IssueJobTo(&pbc_, "j", args_, &job, false));
  EXPECT_NE(nullptr, job);
  EXPECT_EQ(nullptr, pbc_.WaitIssued(3).job_handler);
  EXPECT_EQ(1u, pbc_.live_jobs());
  delete job;
  // A job with nowhere to go is not kept.
  EXPECT_EQ(0, assistant_.IssueJobTo(&pbc_, "j", args_, nullptr, false));
  EXPECT_EQ(0u, pbc_.live_jobs());
}

TEST_F(AssistantTest, TheAnswerBecomesTheResult) {
  const struct {
    const char* name;
    PMDictionary answer;
    bool on_waiting_thread;
    int result;
  } cases[] = {
      {"ErrorCode 7", Answer(7), false, 7},
      {"ErrorCode 25 is a failure", Answer(25), false, -10},
      {"no ErrorCode", PMDictionary(), false, 0},
      {"ErrorCode that is not a number",
       [] {
         PMDictionary a;
         a["ErrorCode"] = PMObj("seven");
         return a;
       }(),
       false, -10},
      {"answered while the waiting thread pumps", Answer(7), true, 7},
  };
  size_t issued = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.on_waiting_thread)
      pbc_.answer_on_caller.reset(new PMDictionary(c.answer));
    Begin([&] { return assistant_.IssueTo(&pbc_, "c", args_, 0, true); });
    PMCommandHandler* handler = pbc_.WaitIssued(issued++).handler;
    ASSERT_NE(nullptr, handler);
    if (!c.on_waiting_thread) {
      PMDictionary answer = c.answer;
      handler->OnCommand("c", &answer, nullptr);
    }
    EXPECT_EQ(c.result, Result());
    pbc_.answer_on_caller.reset();
  }
  // A refusal ends a waiting call at once.
  pbc_.accept = false;
  EXPECT_EQ(-10, Call([&] { return assistant_.IssueTo(&pbc_, "c", args_, 0, true); }));
}

TEST_F(AssistantTest, TargetsHearTheAnswerWaitingOrNot) {
  Target target;
  Begin([&] { return assistant_.IssueTo(&pbc_, "c", args_, &target, 0, true); });
  PMDictionary answer = Answer(7);
  pbc_.WaitIssued(0).handler->OnCommand("c", &answer, nullptr);
  EXPECT_EQ(7, Result());
  EXPECT_EQ(std::vector<std::string>{"c:1"}, target.Names());

  // Not waiting: the call returns first, and the answer still reaches the target afterwards.
  EXPECT_EQ(0, Call([&] { return assistant_.IssueTo(&pbc_, "late", args_, &target, 0, false); }));
  PMCommandHandler* handler = pbc_.WaitIssued(1).handler;
  ASSERT_NE(nullptr, handler);
  PMDictionary none;
  handler->OnCommand("late", &none, nullptr);
  EXPECT_EQ((std::vector<std::string>{"c:1", "late:0"}), target.Names());
}

TEST_F(AssistantTest, CancelledWaitReturnsFailureAndItsLateAnswerReachesNoOne) {
  Begin([&] { return assistant_.IssueTo(&pbc_, "first", args_, 0, true); });
  PMCommandHandler* first = pbc_.WaitIssued(0).handler;
  assistant_.CancelWait();
  EXPECT_EQ(-10, Result());

  // The next call waits; the first call's answer arrives late and changes nothing of it.
  Begin([&] { return assistant_.IssueTo(&pbc_, "second", args_, 0, true); });
  PMCommandHandler* second = pbc_.WaitIssued(1).handler;
  PMDictionary late = Answer(7);
  first->OnCommand("first", &late, nullptr);
  PMDictionary answer;
  second->OnCommand("second", &answer, nullptr);
  EXPECT_EQ(0, Result());
}

TEST_F(AssistantTest, OneWaitingCallAtATime) {
  Begin([&] { return assistant_.IssueTo(&pbc_, "first", args_, 0, true); });
  PMCommandHandler* first = pbc_.WaitIssued(0).handler;
  // Another waiting call is refused without issuing anything; one that does not wait goes out
  // and disturbs nothing.
  EXPECT_EQ(-10, assistant_.IssueTo(&pbc_, "second", args_, 0, true));
  PMJob* job = nullptr;
  EXPECT_EQ(-10, assistant_.IssueJobTo(&pbc_, "job", args_, &job, true));
  EXPECT_EQ(1u, pbc_.count());
  EXPECT_EQ(0, assistant_.IssueTo(&pbc_, "third", args_, 0, false));
  EXPECT_EQ(2u, pbc_.count());
  PMDictionary answer = Answer(7);
  first->OnCommand("first", &answer, nullptr);
  EXPECT_EQ(7, Result());
  EXPECT_EQ(nullptr, job);
}

// A job not handed out is deleted by the assistant (the controller's jobs are the caller's, and
// one per refused request would pile up in a daemon); the session's end reaches a waiting job
// through its channel, as the command service tells its jobs, also when the channel went down
// before the wait began.
TEST_F(AssistantTest, JobsAreHandedOutOnlyWithSuccessAndOtherwiseDeleted) {
  enum Ending { kEvent, kCancel, kNothing, kSessionEnd, kSessionEndAtIssue };
  const struct {
    const char* name;
    Ending ending;
    PMDictionary values;
    int limit_s;  // 0: the form without a limit
    bool keep;    // false: no out pointer
    int result;
    bool handed_out;
  } cases[] = {
      {"event without ErrorCode", kEvent, PMDictionary(), 0, true, 0, true},
      {"event with ErrorCode 7", kEvent, Answer(7), 0, true, 7, false},
      {"event with ErrorCode 25", kEvent, Answer(25), 5, true, -10, false},
      {"cancelled", kCancel, PMDictionary(), 0, true, -10, false},
      {"limit runs out", kNothing, PMDictionary(), 1, true, 0, true},
      {"session ends during the wait", kSessionEnd, PMDictionary(), 0, true, -10, false},
      {"session ends during a limited wait", kSessionEnd, PMDictionary(), 20, true, -10, false},
      {"session ended as the job went out", kSessionEndAtIssue, PMDictionary(), 0, true, -10,
       false},
      {"accepted with nowhere to keep it", kEvent, PMDictionary(), 0, false, 0, false},
  };
  size_t issued = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PMJob* job = nullptr;
    PMJob** out = c.keep ? &job : nullptr;
    pbc_.lose_at_issue = c.ending == kSessionEndAtIssue;
    Begin([&] {
      return c.limit_s ? assistant_.IssueJobTo(&pbc_, "TQ_JOB", args_, out, true, c.limit_s)
                       : assistant_.IssueJobTo(&pbc_, "TQ_JOB", args_, out, true);
    });
    PMJobEventHandler* handler = pbc_.WaitIssued(issued++).job_handler;
    ASSERT_NE(nullptr, handler);
    if (c.ending == kEvent) {
      PMDictionary values = c.values;
      handler->OnJobEvent("TQ_JOB", &values, nullptr);
    } else if (c.ending == kCancel) {
      assistant_.CancelWait();
    } else if (c.ending == kSessionEnd) {
      pbc_.last_job()->OnCommandError("", PMCMD_CHANNEL_FAILURE);
    }
    EXPECT_EQ(c.result, Result());
    EXPECT_EQ(c.handed_out, job != nullptr);
    EXPECT_EQ(c.handed_out ? 1u : 0u, pbc_.live_jobs());
    if (job) {
      // Later events of a job handed out reach no one until it stops, which frees the adapter;
      // nor does a later end of its session.
      PMDictionary values = Answer(9);
      handler->OnJobEvent("TQ_JOB", &values, nullptr);
      static_cast<PMJobHolder*>(job)->OnCommandError("", PMCMD_CHANNEL_FAILURE);
      job->Stop();
      delete job;
    }
  }
  pbc_.lose_at_issue = false;
  pbc_.accept = false;
  PMJob* job = nullptr;
  EXPECT_EQ(-10, Call([&] { return assistant_.IssueJobTo(&pbc_, "j", args_, &job, true); }));
  EXPECT_EQ(nullptr, job);
}

TEST(PBCCommandAssistant, AThreadWithoutAQueueBlocksUntilTheAnswer) {
  PBCCommandAssistant assistant;
  IssuingController pbc;
  PMDictionary args;
  std::thread answerer([&pbc] {
    PMDictionary answer = Answer(7);
    pbc.WaitIssued(0).handler->OnCommand("c", &answer, nullptr);
  });
  EXPECT_EQ(7, assistant.IssueTo(&pbc, "c", args, 0, true));
  answerer.join();
}

}  // namespace pbc_command_assistant_test
