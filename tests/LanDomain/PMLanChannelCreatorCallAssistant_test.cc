// The call assistant opens channels on the registered main thread and never leaves its caller
// waiting on a main thread that is gone.
#include "LanDomain/PMLanChannelCreatorCallAssistant.h"

#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <thread>

#include "base/thread.h"
#include "common/PMLanStream.h"
#include "common/PMSocketCalls.h"
#include "common/PMSocketManager.h"
#include "tests/support/Gate.h"
#include "tests/support/lan/ChannelTestSupport.h"

namespace pm_lan_channel_creator_call_assistant_test {

using channeltest::ListeningCreator;
using channeltest::RecordingAcceptor;

const int kToken = 0xA551;

// Records the thread that connects sockets.
std::atomic<pthread_t> g_connecting_thread;
int RecordingConnect(int fd, const sockaddr* addr, socklen_t len) {
  g_connecting_thread = pthread_self();
  return PMSystemSocketCalls().connect(fd, addr, len);
}

class CallAssistantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(creator_.ok());
    main_.Start();
    talk_base::ThreadManager::SetMainThread(&main_);
    calls_ = PMSystemSocketCalls();
    calls_.connect = &RecordingConnect;
    PMSetSocketCalls(&calls_);
  }
  void TearDown() override {
    PMSetSocketCalls(NULL);
    talk_base::ThreadManager::SetMainThread(NULL);
    main_.Stop();
  }

  ListeningCreator creator_;
  talk_base::Thread main_;
  PMSocketManager manager_;
  PMSocketCalls calls_;
};

TEST_F(CallAssistantTest, CreatesTheChannelOnTheMainThread) {
  RecordingAcceptor acceptor(creator_.get(), kToken);
  PMLanChannelCreatorCallAssistant assistant;
  std::unique_ptr<PMStream> stream(
      assistant.CreateChannel(&manager_, creator_.address(), kToken, PMSTREAM_TYPE_HID, 1, NULL));
  ASSERT_TRUE(stream);
  EXPECT_TRUE(pthread_equal(main_.GetPThread(), g_connecting_thread.load()));
  ASSERT_TRUE(acceptor.WaitAfter());
  EXPECT_EQ(static_cast<uint32_t>(PMSTREAM_TYPE_HID), acceptor.calls()[1].info.stream_type);
  // Only the channel-create exchange: the type-of-service byte stays as the system set it.
  const int fd = static_cast<PMAsyncSocket*>(static_cast<PMLanStream*>(stream.get())->GetSocket())
                     ->GetDescriptor();
  int tos = -1;
  socklen_t len = sizeof(tos);
  getsockopt(fd, IPPROTO_IP, IP_TOS, &tos, &len);
  EXPECT_EQ(0, tos);
  int nodelay = 0;
  getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
  EXPECT_EQ(1, nodelay);
  // A refusal is a null stream.
  EXPECT_EQ(NULL, assistant.CreateChannel(&manager_, creator_.address(), kToken + 1, 2, 1, NULL));
}

TEST_F(CallAssistantTest, NoMainThreadOrAQuittingOneEndsTheCall) {
  RecordingAcceptor acceptor(creator_.get(), kToken);
  PMLanChannelCreatorCallAssistant assistant;
  talk_base::ThreadManager::SetMainThread(NULL);
  EXPECT_EQ(NULL, assistant.CreateChannel(&manager_, creator_.address(), kToken, 2, 1, NULL));
  talk_base::ThreadManager::SetMainThread(&main_);

  // The main thread is busy when the call comes and quits instead of serving it.
  struct Busy : public talk_base::MessageHandler {
    pmtest::Gate gate;
    void OnMessage(talk_base::Message*) override { gate.Pass(); }
  } busy;
  main_.Post(&busy);
  ASSERT_TRUE(busy.gate.entered.Wait(channeltest::kWaitMs));
  std::atomic<bool> returned(false);
  PMStream* result = reinterpret_cast<PMStream*>(1);
  std::thread caller([&] {
    result = assistant.CreateChannel(&manager_, creator_.address(), kToken, 2, 1, NULL);
    returned = true;
  });
  main_.Quit();
  busy.gate.release.Set();
  caller.join();
  main_.Stop();  // the busy handler has returned before it goes
  EXPECT_TRUE(returned);
  EXPECT_EQ(NULL, result);
  EXPECT_TRUE(acceptor.calls().empty());
}

}  // namespace pm_lan_channel_creator_call_assistant_test
