// Where a build of this PC may send. Tests and the runs of the programs on this PC must never
// reach a real host: every connect and every datagram to an IPv4 destination outside
// 127.0.0.0/8 is refused unless a test declared the destination's subnet as the subnet of a
// network namespace it made itself (a broadcast address is declared as "255.255.255.255" with
// prefix 32). The device's build (PM_DEVICE_BUILD) refuses nothing.
//
// The transmitter's socket calls (PMSocketCalls.h) and the capture server's socket seam
// (capture-server/socket_seam.h) both ask here, so one declaration serves both.
#ifndef COMMON_PMTESTSUBNETS_H_
#define COMMON_PMTESTSUBNETS_H_

#include <sys/socket.h>

#include <string>
#include <vector>

// The environment variable a program run inside network namespaces reads at its start
// (PMDeclareTestSubnetsFromEnvironment): comma-separated subnets, each "a.b.c.d/prefix" or a
// single address "a.b.c.d", e.g. "10.66.0.0/24,255.255.255.255/32".
extern const char kPMTestSubnetsVariable[];  // "PM_TEST_SUBNETS"

// Any thread; never blocks. Allows |network|/|prefixLength| (dotted text; the host bits are
// ignored) besides the loopback until ForgetTestSubnets. False, declaring nothing, when the text
// is no IPv4 address or the prefix is outside 0..32.
bool DeclareTestSubnet(const std::string& network, int prefixLength);

// Any thread. Declares each item of a comma-separated |list| as above (an item without "/" is one
// address). Returns the items that are no subnet, in order; the others are declared.
std::vector<std::string> DeclareTestSubnets(const std::string& list);

// Start-up of a program, main thread: declares the subnets of kPMTestSubnetsVariable when it is
// set, logging (error level) each item that is no subnet. Does nothing in the device's build.
void PMDeclareTestSubnetsFromEnvironment();

// Any thread. Clears the declared subnets, the refusal count and the memory of which
// destinations were logged.
void ForgetTestSubnets();

// Any thread; never blocks beyond a short lock. True when |to| (|length| bytes) may be reached
// from this build: always in the device's build; otherwise an IPv4 destination in 127.0.0.0/8 or
// in a declared subnet, the IPv6 loopback, a destination that is no IP address (a local socket),
// or none at all (a send on a connected socket, whose destination was checked at its connect).
bool PMDestinationAllowed(const sockaddr* to, socklen_t length);

// Any thread. For a call about to go to |to|: false when it is allowed. True when it is refused:
// errno is then ENETUNREACH, as the system's call sets it for a network it cannot reach, the
// refusal is counted, and the first refusal of each address since the last ForgetTestSubnets is
// logged at the error level (a sweep or a retry loop does not repeat the line).
bool PMRefuseDestination(const sockaddr* to, socklen_t length);

// Any thread. The refusals since the last ForgetTestSubnets.
int PMRefusedDestinations();

#endif  // COMMON_PMTESTSUBNETS_H_
