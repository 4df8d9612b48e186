/*
 * Checks SocketAddress parsing, formatting and sockaddr_in round trips, and blocking name
 * resolution. Also checks AsyncResolver, which resolves on a worker thread and signals completion
 * on the thread that started it.
 */
#include "base/socketaddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>

#include "base/asyncresolver.h"
#include "base/event.h"
#include "base/thread.h"

namespace talk_base {
namespace socketaddress_test {

TEST(SocketAddressTest, LiteralsNamesAndConversion) {
  struct Case {
    const char* host;
    bool unresolved;
    uint32 ip;
    const char* text;
  };
  // Only a complete dotted quad is taken as a literal: 0x0A010203 is 10.1.2.3. A name, or the
  // three-part 1.2.3, stays unresolved with ip() 0 and is printed as given.
  const Case kCases[] = {
      {"127.0.0.1", false, 0x7F000001u, "127.0.0.1:80"},
      {"10.1.2.3", false, 0x0A010203u, "10.1.2.3:80"},
      {"0.0.0.0", false, 0u, "0.0.0.0:80"},
      {"localhost", true, 0u, "localhost:80"},
      {"1.2.3", true, 0u, "1.2.3:80"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.host);
    SocketAddress a(c.host, 80);
    EXPECT_EQ(c.unresolved, a.IsUnresolvedIP());
    EXPECT_EQ(c.ip, a.ip());
    EXPECT_EQ(c.text, a.ToString());
  }
  SocketAddress a("192.168.0.10", 6618);
  sockaddr_in sin;
  a.ToSockAddr(&sin);
  EXPECT_EQ(AF_INET, sin.sin_family);
  EXPECT_EQ(htons(6618), sin.sin_port);
  EXPECT_EQ(inet_addr("192.168.0.10"), sin.sin_addr.s_addr);
  SocketAddress b;
  EXPECT_TRUE(b.IsNil());
  ASSERT_TRUE(b.FromSockAddr(sin));
  EXPECT_EQ(a, b);
  // Any family other than AF_INET is refused.
  sin.sin_family = AF_UNIX;
  EXPECT_FALSE(b.FromSockAddr(sin));
}

TEST(SocketAddressTest, ResolvesLocalhostToIPv4) {
  SocketAddress a("localhost", 5);
  int error = -1;
  // Resolving keeps the port and sets error to 0.
  ASSERT_TRUE(a.ResolveIP(&error));
  EXPECT_EQ(0, error);
  EXPECT_TRUE(a.IsLoopbackIP());
  EXPECT_FALSE(a.IsUnresolvedIP());
  EXPECT_EQ(5, a.port());
}

// The resolver works on its own thread and reports on the creator's.
TEST(AsyncResolverTest, WorkDoneArrivesOnTheCreatorsThread) {
  struct Listener : public sigslot::has_slots<> {
    Thread* seen_on = NULL;
    SocketAddress result;
    int error = -1;
    bool done = false;
    void OnDone(SignalThread* t) {
      AsyncResolver* r = static_cast<AsyncResolver*>(t);
      seen_on = Thread::Current();
      result = r->address();
      error = r->error();
      done = true;
      // The slot releases the resolver itself, so the test keeps no pointer to it afterwards.
      r->Release();
    }
  } listener;
  // The test thread must be wrapped so that ProcessMessagesUntil below can deliver the work-done
  // message to it.
  Thread* current = ThreadManager::WrapCurrentThread();
  AsyncResolver* resolver = new AsyncResolver();
  resolver->set_address(SocketAddress("localhost", 8080));
  resolver->SignalWorkDone.connect(&listener, &Listener::OnDone);
  resolver->Start();
  EXPECT_TRUE(current->ProcessMessagesUntil(listener.done, 20000));
  EXPECT_EQ(current, listener.seen_on);
  EXPECT_EQ(0, listener.error);
  EXPECT_TRUE(listener.result.IsLoopbackIP());
  EXPECT_EQ(8080, listener.result.port());
  ThreadManager::UnwrapCurrentThread();
}

}  // namespace socketaddress_test
}  // namespace talk_base
