// The server's text commands on the command port, and the device's requests to the server.
#ifndef CAPTURE_SERVER_UDP_SERVER_H_
#define CAPTURE_SERVER_UDP_SERVER_H_

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

// Commands longer than this are cut; the receive buffer holds one byte more for the terminator.
constexpr size_t kMaxCommandBytes = 1023;

// Thread body, started once by main. Serves the command port until sDoAbort is set (woken at
// once by request_abort) or its socket cannot be set up; in the second case it sets sDoAbort too,
// so that the whole process ends. Clears udp_server_running as it ends.
void UDPServer();

// Any thread. The port the command socket is bound to while the command thread serves it, else
// 0. A command port of 0 in the network configuration binds a free one (tests).
uint16_t command_port_bound();

// Command thread (and the fuzz harness, with no command thread running). Takes one received
// datagram of |length| bytes (at most kMaxCommandBytes are used) from |from|: a sender other than
// the stored server address (SERVERIP_buf) is dropped, logged once per sender; otherwise the text
// is terminated and dispatched. Blocks while a command stops the stream thread, and at most
// kReportWriteBoundMs per HID report.
void handle_command_datagram(const char* data, size_t length, const sockaddr_in& from);

// Command thread. Dispatches one command text (NUL-terminated) as the command table says.
void dispatch_command(const char* text);

// Any thread. Sends |text| (without terminator) as one datagram to |address| (dotted text, may
// be SERVERIP_buf itself: it is read under ip_lock) and |port| from a fresh socket; sets or
// clears udp_send_ok. Never blocks beyond the send.
void UDP_send(const char* address, int port, const char* text);

// Thread body, started (tracked) by the button thread and RestartStreamThread. Sends
// "streamingreq" to the server up to 5 times, 1 s apart on the clock, while the state is not
// STREAMING, pairing is off and sDoAbort is clear; a pause ends at once on request_abort.
void StreamingReqThread();

// Any thread. Sends |text| as one datagram to |address| from a fresh socket. Nothing calls it.
void UDP_response(const sockaddr* address, socklen_t length, const char* text);

// Part of reset_quenlow_state: forgets the foreign senders already logged.
void reset_command_server();

#endif  // CAPTURE_SERVER_UDP_SERVER_H_
