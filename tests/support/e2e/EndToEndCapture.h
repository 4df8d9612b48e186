// The end-to-end test's capture: tcpdump writes a pcap on the receiver's link inside its
// namespace, and python3 reads it back (struct for the link, IP, UDP and TCP headers and the
// message tables, xml.etree for the authentication form), printing one line per fact:
//   query <src> <length>                     a UDP datagram to port 6618
//   answer <src> <dst> <length> <type>       a UDP datagram to port 6619 and its type field
//   auth <src> <type> <major>.<minor> <length> <root>/<body> <UserName> <Password> <RequestFeature>
//                                            the first bytes a peer sent to the reception
//   create <src> <type> <major>.<minor> <length> <token> <stream type> <reason>
//                                            the first bytes a peer sent to the channel creator
//   reply <dst> <type> <major>.<minor> <length> <result>
//                                            the creator's answer to it
#ifndef TESTS_SUPPORT_E2E_ENDTOENDCAPTURE_H_
#define TESTS_SUPPORT_E2E_ENDTOENDCAPTURE_H_

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/NetNamespace.h"
#include "tests/support/e2e/EndToEndHarness.h"
#include "tests/support/python3.h"

namespace e2etest {

// tcpdump on the receiver's link; Stop ends it once it has written what it saw, Read reads it back.
class Capture {
 public:
  bool Start(pmtest::NetNamespace* ns, const std::string& link);
  // Ends tcpdump (SIGINT) and waits for its end.
  void Stop();
  // Ends the capture and reads it back with |python| (the reader that prints the lines above,
  // given the reception's and the channel creator's ports): its lines in |out|, its exit status
  // as the result (-1 when the reader could not be written).
  int Read(const std::string& python, int receptionPort, int creatorPort, std::string* out);
  // The capture of a failed test stays for a look.
  ~Capture();
  const std::string& path() const { return path_; }
  // What tcpdump said at its end (its counts of packets captured and dropped).
  const std::string& summary() const { return summary_; }

 private:
  std::unique_ptr<pmtest::ChildProcess> child_;
  std::string path_;
  std::string summary_;
};

}  // namespace e2etest

#endif  // TESTS_SUPPORT_E2E_ENDTOENDCAPTURE_H_
