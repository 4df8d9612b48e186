// The receiver of the end-to-end test, run as a process of its own inside the receiver's
// namespace (the test program started again with kReceiverFlag): the system's own serving half
// (the player's Linux front logged in to "LiveDomain_Lan", its service started: advertiser,
// reception, broker, listening channel creator, hosting) with the session controller of
// EndToEndSession.h, and a raw TCP echo service on kRawEchoPort to compare against. It prints
// "E2E <event>" lines on its standard output ("E2E ready" once it serves) and its log goes
// nowhere (or to the file PM_E2E_RECEIVER_LOG names). It runs until it is killed.
#ifndef TESTS_LANDOMAIN_ENDTOENDRECEIVER_H_
#define TESTS_LANDOMAIN_ENDTOENDRECEIVER_H_

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "RERireza/RERirezaLinuxTranslator.h"
#include "base/thread.h"
#include "tests/LanDomain/EndToEndSession.h"
#include "tools/receiver/ServingHalf.h"

namespace e2etest {

const char kReceiverFlag[] = "--e2e-receiver";
const char kReceiverName[] = "E2E-Receiver";
const char kDomainUser[] = "e2e-group";  // the discovery login of both ends
const char kDomainPassword[] = "e2e-key";
const char kUser[] = "alice";  // the account the receiver lets in
const char kPassword[] = "secret";
const char kDomainStatus[] = "E2E_Domain_Status";  // the notification of the domain's status
const int kRawEchoPort = 7400;
const int kRawEchoSize = 16;

using receiverpeer::PostSetting;

// Reads exactly |n| bytes; false at the end or on an error.
inline bool ReadAll(int fd, char* buffer, size_t n) {
  while (n > 0) {
    const ssize_t got = recv(fd, buffer, n, 0);
    if (got <= 0)
      return false;
    buffer += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// Echoes kRawEchoSize-byte messages on every address's kRawEchoPort, one connection at a
// time, for the life of the process.
inline bool StartRawEcho() {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  static const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(kRawEchoPort);
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(listener, 4) != 0)
    return false;
  std::thread([listener] {
    for (;;) {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0)
        continue;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
      char message[kRawEchoSize];
      while (ReadAll(fd, message, sizeof(message)) &&
             send(fd, message, sizeof(message), MSG_NOSIGNAL) == kRawEchoSize) {
      }
      close(fd);
    }
  }).detach();
  return true;
}

// The receiver process's body; returns only on a failed start. |serving|, when given, is called
// on the process's main thread with the front once it serves, before "E2E ready".
inline int RunReceiver(const std::function<void(RERirezaLinuxTranslator*)>& serving = nullptr) {
  // PM_E2E_RECEIVER_LOG names a file for the receiver's log when one is wanted.
  const char* log = getenv("PM_E2E_RECEIVER_LOG");
  const int sink = open(log && *log ? log : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(sink, 2);
  std::mutex out;
  auto say = [&out](const std::string& line) {
    std::lock_guard<std::mutex> lock(out);
    printf("E2E %s\n", line.c_str());
    fflush(stdout);
  };
  SessionFactory factory(say);
  talk_base::Thread* main = talk_base::ThreadManager::WrapCurrentThread();
  RERirezaLinuxTranslator front;
  const receiverpeer::ServingLogin login = {kReceiverName, kDomainUser, kDomainPassword,
                                            kUser,         kPassword,   kDomainStatus};
  if (!receiverpeer::StartServingHalf(&front, login, 20000) || !StartRawEcho()) {
    say("failed to start");
    return 1;
  }
  if (serving)
    serving(&front);
  say("ready");
  for (;;)
    main->ProcessMessages(1000);
}

}  // namespace e2etest

#endif  // TESTS_LANDOMAIN_ENDTOENDRECEIVER_H_
