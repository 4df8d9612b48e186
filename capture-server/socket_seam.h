// The capture server's socket calls that can reach another host pass here. In the builds of this
// PC every destination outside 127.0.0.0/8 is refused unless a test declared it as the subnet of
// a network namespace it made (DeclareTestSubnet, common/PMTestSubnets.h, shared with the
// transmitter's socket calls): a test that would reach a real server fails loudly instead of
// sending. Tests can also make sends and socket creations fail.
#ifndef CAPTURE_SERVER_SOCKET_SEAM_H_
#define CAPTURE_SERVER_SOCKET_SEAM_H_

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace quenlow {

// Any thread; blocks as socket(2). -1 with errno set when a failure was injected.
int SeamSocket(int domain, int type, int protocol);

// Any thread; blocks as sendto(2). A refused destination gives -1 with errno ENETUNREACH, a log
// line on standard error (the first refusal of each address) and a count (RefusedSends); an
// injected failure gives -1 with its errno.
ssize_t SeamSendTo(int fd,
                   const void* data,
                   size_t length,
                   int flags,
                   const sockaddr* to,
                   socklen_t toLength);

// Any thread; blocks as send(2) on a connected socket (its destination was checked at connect);
// never raises SIGPIPE. An injected failure gives -1 with its errno.
ssize_t SeamSend(int fd, const void* data, size_t length, int flags);

// Any thread; blocks as connect(2). Refuses as SeamSendTo does.
int SeamConnect(int fd, const sockaddr* to, socklen_t toLength);

// Any thread. The next |count| sends (or socket creations) fail with |error|.
void FailSends(int count, int error);
void FailSockets(int count, int error);
// Any thread. |observer| (empty: none) is called with the length asked for by every SeamSend and
// SeamSendTo, on the sending thread, before the call goes out.
void ObserveSends(std::function<void(int fd, size_t length)> observer);
// Any thread. Sends and connects refused for their destination since the last reset.
int RefusedSends();
// Any thread. Clears the declared subnets (ForgetTestSubnets), injected failures and the refusal
// count.
void ResetSocketSeam();

}  // namespace quenlow

#endif  // CAPTURE_SERVER_SOCKET_SEAM_H_
