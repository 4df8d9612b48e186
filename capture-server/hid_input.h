// The server's keyboard and mouse, replayed as input reports on the HID gadget (hidg0).
//
// Every function runs on the command thread only (last_keybuf is its own). Each report write
// waits at most kReportWriteBoundMs for the host to take it; a report the host does not take in
// time, or the node refuses, is dropped, and the first drop after a success is logged once.
#ifndef CAPTURE_SERVER_HID_INPUT_H_
#define CAPTURE_SERVER_HID_INPUT_H_

#include <cstdint>

constexpr int kReportWriteBoundMs = 50;
// A mouse command with b2 set repeats its report this often.
constexpr int kMouseRepeatReports = 600;

// |text|: the datagram (NUL-terminated); |wordLength|: the length of "keyboardcmd" (11). Parses
// press and code, updates last_keybuf and writes the 9-byte keyboard report.
void handle_keyboard_cmd(const char* text, int wordLength);
// |text|: the datagram; |wordLength|: the length of "mousecmd" (8). Parses b1, b2, n, x, y, w, h
// and sends the mouse report.
void handle_mouse_cmd(const char* text, int wordLength);
// The HID usage of the server's key code, 0 when unmapped.
int ascii_to_hid_usage(int code);
// Writes the 7-byte absolute mouse report (600 times when b2 is set, stopping early on sDoAbort
// or a dropped report) and, when b1 is clear, one report of zeros.
void send_mouse_report(uint8_t b1, uint8_t b2, uint16_t x, uint16_t y, uint16_t w, uint16_t h);

// Part of reset_quenlow_state: forgets that a drop was logged.
void reset_hid_input();

#endif  // CAPTURE_SERVER_HID_INPUT_H_
