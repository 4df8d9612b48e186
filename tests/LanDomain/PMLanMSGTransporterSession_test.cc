// Two sessions' sides, each carried by a message transporter over one channel opened through a
// listening channel creator on 127.0.0.1, with the command and data services bound on top:
// traffic end to end, the channel's replacement and take-over with commands in flight, and
// replacement requests that must be refused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/CommandManager_Job.h"
#include "RERireza/PMCommandErrors.h"
#include "tests/support/lan/ChannelTestSupport.h"
#include "tests/support/lan/TransporterTestSupport.h"
#include "tests/support/net/socket_test_util.h"

namespace pm_lan_msg_transporter_session_test {

using transportertest::kWaitMs;
using transportertest::Side;

// The acceptor waits on this token and the opener presents it; kToken + 1 later stands for a token
// with no acceptor.
const int kToken = 0x3C5A96;

// Waits for a condition that other threads change under the waiter's mutex.
struct Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  template <class Pred>
  bool WaitFor(Pred pred, int ms = kWaitMs) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
  }
  // Notifying under the lock keeps a waiter between its check and its wait from missing the
  // wake-up.
  void Notify() {
    std::lock_guard<std::mutex> lock(mutex);
    cv.notify_all();
  }
};

// Returns -1 for a null dictionary, a missing key or a value that is not OT_S32. The tests send
// only values of 0 and above, so -1 means absent.
int IntOf(PMDictionary* d, const char* key) {
  if (!d)
    return -1;
  PMDictionary::iterator it = d->find(key);
  return it == d->end() || it->second.GetType() != OT_S32 ? -1 : static_cast<int>(it->second);
}

// The answering side: returns the "Seq" it was given and remembers the order of arrival.
class Echo : public PMCommandHandler {
 public:
  // Echoes Seq into the result only when a result dictionary is given; seen keeps the arrival
  // order for later checks.
  void OnCommand(const std::string&, PMDictionary* args, PMDictionary* result) override {
    const int seq = IntOf(args, "Seq");
    if (result)
      (*result)["Seq"] = PMObj(seq);
    std::lock_guard<std::mutex> lock(w.mutex);
    seen.push_back(seq);
    w.cv.notify_all();
  }
  Waiter w;
  std::vector<int> seen;
};

// What came back for one command: the returns (normal or with "ErrorCode").
class Outcome : public PMCommandHandler {
 public:
  explicit Outcome(Waiter* w) : w_(w) {}
  // A return arrives as a call to this handler. code stays -1 unless the return carries
  // kPMErrorCodeKey, and echoed holds the Seq sent back.
  void OnCommand(const std::string&, PMDictionary* args, PMDictionary*) override {
    std::lock_guard<std::mutex> lock(w_->mutex);
    ++returns;
    code = IntOf(args, kPMErrorCodeKey);
    echoed = IntOf(args, "Seq");
    w_->cv.notify_all();
  }
  // Issuer sets returns to -1 for a command that was never issued, so it counts as neither pending
  // nor returned.
  int returns = 0;  // guarded by the waiter's mutex
  int code = -1;
  int echoed = -1;

 private:
  Waiter* w_;
};

// Issues "Echo" commands from one thread, at most |window| without a return, until told to
// stop; every command gets an Outcome of its own.
class Issuer {
 public:
  // window caps how many issued commands may lack a return at once.
  Issuer(CommandServiceImp* service, int window) : service_(service), window_(window) {}
  ~Issuer() { Finish(); }
  void Start() {
    thread_ = std::thread([this] { Loop(); });
  }
  // Stops issuing and waits until every command issued has its return.
  bool Finish() {
    // Setting stop_ ends Loop, either at its next iteration or during its window wait; returns are
    // then awaited for up to kWaitMs.
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    return w_.WaitFor([&] { return Pending() == 0; });
  }
  // Waits until |n| commands have returned.
  bool WaitReturned(int n) {
    return w_.WaitFor([&] { return Returned() >= n; });
  }
  // Counts every outcome created, refused commands included.
  int issued() {
    std::lock_guard<std::mutex> lock(w_.mutex);
    return static_cast<int>(outcomes_.size());
  }
  // Once finished.
  int Refused() const { return refused_; }
  std::vector<Outcome*> Outcomes() {
    std::vector<Outcome*> out;
    for (auto& o : outcomes_)
      out.push_back(o.get());
    return out;
  }

 private:
  // Called only from WaitFor predicates, which hold w_.mutex.
  int Returned() {
    int n = 0;
    for (auto& o : outcomes_)
      n += o->returns > 0;
    return n;
  }
  int Pending() {
    int n = 0;
    for (auto& o : outcomes_)
      n += o->returns == 0;
    return n;
  }
  void Loop() {
    for (int seq = 0; !stop_; ++seq) {
      Outcome* outcome;
      {
        std::unique_lock<std::mutex> lock(w_.mutex);
        // If kWaitMs passes with the window still full, the loop ends, so a stalled channel stops
        // the issuing instead of hanging it.
        if (!w_.cv.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                            [&] { return Pending() < window_ || stop_; }))
          return;
        if (stop_)
          return;
        // The outcome exists before the command goes out, so a return that arrives at once finds
        // it.
        outcomes_.emplace_back(new Outcome(&w_));
        outcome = outcomes_.back().get();
      }
      PMDictionary args;
      args["Seq"] = PMObj(seq);
      // Issued outside the lock, because Outcome::OnCommand takes w_.mutex to record the return.
      if (!service_->IssueCommand("Echo", args, outcome, 0, NULL)) {
        std::lock_guard<std::mutex> lock(w_.mutex);
        ++refused_;
        outcome->returns = -1;  // not issued: never waited for
      }
    }
  }

  CommandServiceImp* service_;
  const int window_;
  Waiter w_;
  std::deque<std::unique_ptr<Outcome>> outcomes_;  // guarded by w_.mutex while issuing
  int refused_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One command and its return; the return's "ErrorCode" (0 for a plain echo), or -2 when none
// came.
int RoundTrip(CommandServiceImp* service, int seq) {
  Waiter w;
  Outcome outcome(&w);
  PMDictionary args;
  args["Seq"] = PMObj(seq);
  void* handle = NULL;
  if (!service->IssueCommand("Echo", args, &outcome, 0, &handle))
    return -3;
  if (!w.WaitFor([&] { return outcome.returns > 0; })) {
    // The command is aborted before the local outcome goes out of scope.
    service->AbortCommand(handle);
    return -2;
  }
  return outcome.code == -1 && outcome.echoed == seq ? 0 : outcome.code;
}

class TransporterSession : public ::testing::Test {
 protected:
  // pump goes to both sides; TransporterReplacement passes false.
  explicit TransporterSession(bool pump = true) : acceptor_(pump), opener_(pump) {}
  // The acceptor registers for kToken before the opener opens. Each side then binds its services,
  // and both register Echo.
  void SetUp() override {
    ASSERT_TRUE(listener_.ok());
    ASSERT_TRUE(acceptor_.Accept(listener_.address(), kToken));
    ASSERT_TRUE(opener_.Open(listener_.address(), kToken));
    ASSERT_TRUE(acceptor_.StartAccepted());
    ASSERT_TRUE(acceptor_.Bind());
    ASSERT_TRUE(opener_.Bind());
    acceptor_.command()->AddCommandHandler("Echo", &acceptorEcho_, true);
    opener_.command()->AddCommandHandler("Echo", &openerEcho_, true);
  }
  void TearDown() override {
    // The opener is shut down first, then the acceptor.
    opener_.Shutdown();
    acceptor_.Shutdown();
  }

  // Declared first, so it is destroyed after both sides; the echo handlers likewise outlive the
  // sides that call them.
  channeltest::ListeningCreator listener_;  // outlives both hubs
  Echo acceptorEcho_, openerEcho_;
  Side acceptor_;
  Side opener_;
};

// ---- End to end ------------------------------------------------------------------------------

class DataLedger : public PMDataHandler {
 public:
  // On a sending ledger, COMPLETE counts acknowledged packets; on a receiving one, a successful
  // RECEIVED stores the body. Every other event counts as failed.
  void OnDataEvent(void*,
                   unsigned int,
                   unsigned int event,
                   unsigned char* data,
                   unsigned int length,
                   talk_base::StreamResult result) override {
    std::lock_guard<std::mutex> lock(w.mutex);
    if (event == PMDATA_EVENT_COMPLETE)
      ++completed;
    else if (event == PMDATA_EVENT_RECEIVED && result == talk_base::SR_SUCCESS)
      bodies.emplace_back(reinterpret_cast<char*>(data), length);
    else
      ++failed;
    w.cv.notify_all();
  }
  Waiter w;
  int completed = 0;
  int failed = 0;
  std::vector<std::string> bodies;
};

std::string Body(int seq) {
  static const size_t kSizes[] = {1, 64, 1024, 61440, 65531};
  // Sizes cycle through the five entries by seq, up to 65531 bytes. For example, seq 7 gives 1024
  // bytes, and its first byte is 7*131 & 0xff = 149, so mixed-up or reordered bodies differ.
  std::string body(kSizes[seq % 5], '\0');
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>((static_cast<size_t>(seq) * 131 + i) & 0xff);
  return body;
}

// One class serves both the runner role and the issuer role; each callback appends a line for the
// test to compare.
class Jobs : public PMJobImpl, public PMJobEventHandler {
 public:
  // Runner side.
  void DoJob(PMDictionary* parameters) override {
    Add("do " + std::to_string(IntOf(parameters, "Seq")));
  }
  void OnJobControl(PMDictionary* values, PMDictionary*) override {
    Add("control " + std::to_string(IntOf(values, "Seq")));
  }
  void OnJobTimeOut(uint32_t) override { Add("timeout"); }
  void OnJobStop() override {}
  // Issuer side.
  void OnJobEvent(const std::string&, PMDictionary* values, PMDictionary*) override {
    Add("event " + std::to_string(IntOf(values, "Seq")));
  }
  // Attaches this object to the new job and keeps the job alive in taken.
  void OnNewJob(const std::string&, PMJob* job, bool*) {
    job->SetJobImpl(this);
    std::lock_guard<std::mutex> lock(w.mutex);
    taken.emplace_back(job);
  }
  bool WaitLines(size_t n) {
    return w.WaitFor([&] { return lines.size() >= n; });
  }
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(w.mutex);
    lines.push_back(line);
    w.cv.notify_all();
  }
  Waiter w;
  std::vector<std::string> lines;
  std::vector<std::unique_ptr<PMJob>> taken;
};

// Adapts the runner's SignalNewJob to Jobs, which has no slots base of its own.
struct JobTaker : public sigslot::has_slots<sigslot::multi_threaded_local> {
  explicit JobTaker(Jobs* jobs) : jobs_(jobs) {}
  ~JobTaker() override { disconnect_all(); }
  void OnNewJob(const std::string& name, PMJob* job, bool* reject) {
    jobs_->OnNewJob(name, job, reject);
  }
  Jobs* jobs_;
};

TEST_F(TransporterSession, CommandsJobsAndAcknowledgedDataArriveInOrder) {
  const int kCommands = 300;
  const int kPackets = 100;
  // Commands both ways, in order, each answered once.
  {
    Issuer fromOpener(opener_.command(), 8);
    Issuer fromAcceptor(acceptor_.command(), 8);
    fromOpener.Start();
    fromAcceptor.Start();
    // 300 returns are needed in each direction before the issuers are stopped.
    ASSERT_TRUE(fromOpener.WaitReturned(kCommands));
    ASSERT_TRUE(fromAcceptor.WaitReturned(kCommands));
    ASSERT_TRUE(fromOpener.Finish());
    ASSERT_TRUE(fromAcceptor.Finish());
    for (Issuer* issuer : {&fromOpener, &fromAcceptor}) {
      // With nothing refused, the outcomes are in issue order, so the i-th must echo Seq i exactly
      // once and with no error code.
      EXPECT_EQ(0, issuer->Refused());
      int seq = 0;
      for (Outcome* o : issuer->Outcomes()) {
        EXPECT_EQ(1, o->returns);
        EXPECT_EQ(-1, o->code);
        EXPECT_EQ(seq++, o->echoed);
      }
    }
    // Each handler also saw the commands in the order they were issued.
    for (Echo* echo : {&acceptorEcho_, &openerEcho_}) {
      std::lock_guard<std::mutex> lock(echo->w.mutex);
      for (size_t i = 0; i < echo->seen.size(); ++i)
        EXPECT_EQ(static_cast<int>(i), echo->seen[i]);
    }
  }

  // A job: the opener issues it, the acceptor runs it, raises an event and takes a control.
  {
    Jobs runnerSide, issuerSide;
    JobTaker taker(&runnerSide);
    PMJobRunner runner;
    runner.Init(acceptor_.command());
    // The job name is registered before SignalNewJob is connected and before the opener issues the
    // job.
    runner.AddNewJob("TQ_CMD_Transfer");
    runner.SignalNewJob.connect(&taker, &JobTaker::OnNewJob);
    PMDictionary args;
    args["Seq"] = PMObj(1);
    std::unique_ptr<PMJob> job(opener_.command()->IssueJob("TQ_CMD_Transfer", args, &issuerSide));
    ASSERT_NE(nullptr, job);
    // The "do 1" line shows the runner side received the job with its Seq.
    ASSERT_TRUE(runnerSide.WaitLines(1));
    PMJob* remote = NULL;
    {
      std::lock_guard<std::mutex> lock(runnerSide.w.mutex);
      ASSERT_EQ(1u, runnerSide.taken.size());
      remote = runnerSide.taken[0].get();
    }
    PMDictionary event;
    event["Seq"] = PMObj(2);
    // The event travels from the runner back to the issuer and appears there as "event 2".
    ASSERT_TRUE(remote->RaiseEvent(&event));
    ASSERT_TRUE(issuerSide.WaitLines(1));
    PMDictionary control;
    control["Seq"] = PMObj(3);
    ASSERT_TRUE(job->Control(&control));
    ASSERT_TRUE(runnerSide.WaitLines(2));
    EXPECT_EQ((std::vector<std::string>{"do 1", "control 3"}), runnerSide.lines);
    EXPECT_EQ((std::vector<std::string>{"event 2"}), issuerSide.lines);
    job->Stop();
    remote->Stop();
  }

  // Acknowledged data both ways, up to the largest body, in order and whole.
  {
    DataLedger sentA, gotB, sentB, gotA;
    // Each side registers a receiver. The other side asks for admission with that ticket, and 0
    // would mean admission was refused.
    const unsigned int ticketB = acceptor_.data()->RegisterDataReceiver(0, &gotB);
    const unsigned int ticketA = opener_.data()->RegisterDataReceiver(0, &gotA);
    const unsigned int toB = opener_.data()->GetTransportAdmission(ticketB, &sentA, 0);
    const unsigned int toA = acceptor_.data()->GetTransportAdmission(ticketA, &sentB, 0);
    ASSERT_NE(0u, toB);
    ASSERT_NE(0u, toA);
    for (int seq = 0; seq < kPackets; ++seq) {
      std::string body = Body(seq);
      // SendData returns the number of bytes it took, which must be the whole body.
      ASSERT_EQ(static_cast<int>(body.size()),
                opener_.data()->SendData(toB, reinterpret_cast<unsigned char*>(&body[0]),
                                         static_cast<unsigned int>(body.size())));
      // The reverse direction uses Body(100) down to Body(1), so the two directions interleave
      // different sizes.
      std::string back = Body(kPackets - seq);
      ASSERT_EQ(static_cast<int>(back.size()),
                acceptor_.data()->SendData(toA, reinterpret_cast<unsigned char*>(&back[0]),
                                           static_cast<unsigned int>(back.size())));
    }
    ASSERT_TRUE(sentA.w.WaitFor([&] { return sentA.completed >= kPackets; }));
    ASSERT_TRUE(sentB.w.WaitFor([&] { return sentB.completed >= kPackets; }));
    ASSERT_TRUE(
        gotB.w.WaitFor([&] { return gotB.bodies.size() >= static_cast<size_t>(kPackets); }));
    ASSERT_TRUE(
        gotA.w.WaitFor([&] { return gotA.bodies.size() >= static_cast<size_t>(kPackets); }));
    // Both ledgers are locked while their bodies are read.
    std::lock_guard<std::mutex> la(gotA.w.mutex);
    std::lock_guard<std::mutex> lb(gotB.w.mutex);
    for (int seq = 0; seq < kPackets; ++seq) {
      EXPECT_EQ(Body(seq), gotB.bodies[static_cast<size_t>(seq)]) << seq;
      EXPECT_EQ(Body(kPackets - seq), gotA.bodies[static_cast<size_t>(seq)]) << seq;
    }
    // No event in either direction reported a failure.
    EXPECT_EQ(0, sentA.failed + sentB.failed + gotA.failed + gotB.failed);
  }
}

// ---- Replacement -----------------------------------------------------------------------------

// The schedules are not pumped: the test says when each side replaces its channel.
class TransporterReplacement : public TransporterSession {
 protected:
  TransporterReplacement() : TransporterSession(false) {}
};

TEST_F(TransporterReplacement, EveryCommandInFlightGetsOneReturnOrErrorCode25) {
  sockettest::LogCapture log;
  // The line is watched before any replacement, so WaitFor can catch the acceptor's take-over.
  log.Watch("Replace recovered transport channel from formal dead channel");
  PMLanStream* openerOld = NULL;
  PMLanStream* acceptorOld = NULL;
  // The current channel is read through OnController, as every transporter access in this test is.
  opener_.OnController([&] { openerOld = opener_.transporter()->GetTransportChannel(); });
  acceptor_.OnController([&] { acceptorOld = acceptor_.transporter()->GetTransportChannel(); });

  Issuer fromOpener(opener_.command(), 16);
  Issuer fromAcceptor(acceptor_.command(), 16);
  fromOpener.Start();
  fromAcceptor.Start();
  ASSERT_TRUE(fromOpener.WaitReturned(50));
  ASSERT_TRUE(fromAcceptor.WaitReturned(50));

  // The accepting side gives the channel up and waits; a command of its own now cannot go out.
  acceptor_.OnController([&] { EXPECT_TRUE(acceptor_.transporter()->RecoverChannel()); });
  EXPECT_EQ(PMLanMSGTransporter::CHANNEL_REPLACING, acceptor_.ChannelState());
  EXPECT_EQ(PMCMD_ERROR_NOT_SENT, RoundTrip(acceptor_.command(), 9999));

  // The opening side replaces it; the accepting side takes the replacement over.
  bool replaced = false;
  // The opener's RecoverChannel returns true once it has opened a replacement.
  opener_.OnController([&] { replaced = opener_.transporter()->RecoverChannel(); });
  ASSERT_TRUE(replaced);
  ASSERT_TRUE(log.WaitFor());
  EXPECT_EQ(PMLanMSGTransporter::CHANNEL_CONNECTED, acceptor_.ChannelState());
  EXPECT_EQ(PMLanMSGTransporter::CHANNEL_CONNECTED, opener_.ChannelState());
  PMLanStream* openerNew = NULL;
  PMLanStream* acceptorNew = NULL;
  opener_.OnController([&] { openerNew = opener_.transporter()->GetTransportChannel(); });
  acceptor_.OnController([&] { acceptorNew = acceptor_.transporter()->GetTransportChannel(); });
  // Both sides now hold channel objects different from the ones they had before.
  EXPECT_NE(openerOld, openerNew);
  EXPECT_NE(acceptorOld, acceptorNew);

  // Traffic goes on over the new channel.
  const int before = fromOpener.issued();
  // Fifty more returns in each direction show traffic continuing over the new channel.
  ASSERT_TRUE(fromOpener.WaitReturned(before + 50));
  ASSERT_TRUE(fromAcceptor.WaitReturned(fromAcceptor.issued() + 50));
  ASSERT_TRUE(fromOpener.Finish());
  ASSERT_TRUE(fromAcceptor.Finish());

  int errors = 0;
  for (Issuer* issuer : {&fromOpener, &fromAcceptor}) {
    EXPECT_EQ(0, issuer->Refused());
    for (Outcome* o : issuer->Outcomes()) {
      EXPECT_EQ(1, o->returns);
      // Every command got exactly one return: either a normal echo or PMCMD_ERROR_NOT_SENT.
      EXPECT_TRUE(o->code == -1 || o->code == PMCMD_ERROR_NOT_SENT) << o->code;
      errors += o->code == PMCMD_ERROR_NOT_SENT;
    }
  }
  // The number of NOT_SENT answers varies from run to run, so it is printed and not asserted.
  printf("%d + %d commands, %d answered with ErrorCode 25\n", fromOpener.issued(),
         fromAcceptor.issued(), errors);
  // After replacement, a fresh command in each direction echoes cleanly.
  EXPECT_EQ(0, RoundTrip(opener_.command(), 1));
  EXPECT_EQ(0, RoundTrip(acceptor_.command(), 2));
}

TEST_F(TransporterSession, ReplacementRequestsOutsideTheSessionAreRefused) {
  // This manager stands outside the session, so its requests carry only a token and a reason.
  PMSocketManager manager;
  sockettest::LogCapture log;
  PMLanStream* channel = NULL;
  acceptor_.OnController([&] { channel = acceptor_.transporter()->GetTransportChannel(); });

  // A wrong token: no acceptor.
  std::unique_ptr<PMStream> wrong(PMLanChannelCreator::CreateChannel(
      &manager, listener_.address(), kToken + 1, PMSTREAM_TYPE_TRANSPORTER,
      PMCHANNEL_REASON_REPLACE_TRANSPORT, NULL));
  // A wrong token finds no acceptor and gets no channel; the refusal is logged once.
  EXPECT_EQ(nullptr, wrong);
  EXPECT_EQ(1, log.Count("Channel Creator - acceptor not exist"));
  // The session goes on, on its channel.
  EXPECT_EQ(0, RoundTrip(opener_.command(), 5));
  EXPECT_EQ(0, RoundTrip(acceptor_.command(), 6));
  PMLanStream* still = NULL;
  acceptor_.OnController([&] { still = acceptor_.transporter()->GetTransportChannel(); });
  // The refused request left the acceptor's channel unchanged.
  EXPECT_EQ(channel, still);

  // Once the session's streams are closed, not even its own token brings a replacement.
  acceptor_.OnController([&] { acceptor_.transporter()->SignalCloseEvent2All(); });
  std::unique_ptr<PMStream> late(PMLanChannelCreator::CreateChannel(
      &manager, listener_.address(), kToken, PMSTREAM_TYPE_TRANSPORTER,
      PMCHANNEL_REASON_REPLACE_TRANSPORT, NULL));
  EXPECT_EQ(nullptr, late);
}

}  // namespace pm_lan_msg_transporter_session_test
