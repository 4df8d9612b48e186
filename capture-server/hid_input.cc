#include "capture-server/hid_input.h"

#include <cstring>

#include "capture-server/decimal.h"
#include "capture-server/quenlow_log.h"
#include "capture-server/quenlow_state.h"

namespace {

constexpr uint8_t kKeyboardReportId = 1;
constexpr uint8_t kMouseReportId = 0x15;

// The first drop after a written report is logged; the rest of that run of drops is not.
bool drop_logged = false;

// Writes one report to hidg0 within the bound; false when it was dropped.
bool write_report(const uint8_t* report, size_t length) {
  hidgadget::WriteResult result = hidgadget::WriteResult::kRefused;
  if (hidg0)
    result = hidg0->WriteReport(report, length, kReportWriteBoundMs);
  if (result == hidgadget::WriteResult::kWritten) {
    drop_logged = false;
    return true;
  }
  if (!drop_logged) {
    drop_logged = true;
    quenlow_log("hidg0 report dropped: %s\n",
                result == hidgadget::WriteResult::kTimedOut ? "host not reading" : "refused");
  }
  return false;
}

// Reads |count| comma-terminated numbers after the command word and its separator: a field with
// no "," after it, and every field after that one, stay 0.
void parse_fields(const char* text, int wordLength, int32_t* fields, int count) {
  for (int i = 0; i < count; ++i)
    fields[i] = 0;
  const size_t length = strlen(text);
  const size_t skip = static_cast<size_t>(wordLength) + 1;
  if (wordLength < 0 || skip >= length)
    return;
  const char* p = text + skip;
  for (int i = 0; i < count; ++i) {
    const char* comma = strchr(p, ',');
    if (!comma)
      return;
    fields[i] = parse_decimal(p);
    p = comma + 1;
  }
}

int modifier_bit(int usage) {
  switch (usage) {
    case 0xE0:
      return 0x01;
    case 0xE1:
      return 0x02;
    case 0xE2:
      return 0x04;
    case 0xE3:
      return 0x08;
    case 0xE7:
      return 0x80;
    default:
      return 0;
  }
}

}  // namespace

void reset_hid_input() {
  drop_logged = false;
}

namespace {

// The server's key codes that map one by one (the ranges are in ascii_to_hid_usage).
struct KeyCode {
  int code;
  int usage;
};
// clang-format off
constexpr KeyCode kSingleKeys[] = {
    {8, 0x2A},   {9, 0x2B},   {13, 0x28},  {16, 0xE1},  {17, 0xE0},  {18, 0xE2},  {20, 0x39},
    {27, 0x29},  {32, 0x2C},  {33, 0x4B},  {34, 0x4E},  {35, 0x4D},  {36, 0x4A},  {37, 0x50},
    {38, 0x52},  {39, 0x4F},  {40, 0x51},  {44, 0x34},  {45, 0x49},  {46, 0x4C},  {47, 0x38},
    {48, 0x27},  {59, 0x33},  {61, 0x2E},  {91, 0x2F},  {92, 0x31},  {93, 0x30},  {96, 0x62},
    {106, 0x55}, {107, 0x57}, {108, 0x58}, {109, 0x56}, {110, 0x63}, {111, 0x54}, {144, 0x53},
    {145, 0x47}, {188, 0x36}, {189, 0x2D}, {190, 0x37}, {192, 0x35}, {250, 0xE3}, {251, 0xE7},
};
// clang-format on

}  // namespace

int ascii_to_hid_usage(int code) {
  if (code >= 49 && code <= 57)  // digits 1 to 9
    return code - 19;
  if (code >= 65 && code <= 90)  // letters
    return code - 61;
  if (code >= 97 && code <= 105)  // keypad 1 to 9
    return code - 8;
  if (code >= 112 && code <= 123)  // F1 to F12
    return code - 54;
  for (const KeyCode& key : kSingleKeys) {
    if (key.code == code)
      return key.usage;
  }
  return 0;
}

void handle_keyboard_cmd(const char* text, int wordLength) {
  int32_t fields[2];
  parse_fields(text, wordLength, fields, 2);
  const int32_t press = fields[0];
  const int32_t code = fields[1];
  const int usage = ascii_to_hid_usage(code);
  if (press != 0) {
    bool held = false;
    for (uint8_t slot : last_keybuf)
      held |= slot == usage;
    if (!held) {
      for (uint8_t& slot : last_keybuf) {
        if (slot == 0) {
          slot = static_cast<uint8_t>(usage);
          break;
        }
      }
    }
  } else {
    for (uint8_t& slot : last_keybuf) {
      if (slot == usage) {
        slot = 0;
        break;
      }
    }
  }
  quenlow_log("keycode_ascii=%d,keycode=%d\n", code, usage);
  quenlow_log("press=%d,last_keybuf[0]=%d,last_keybuf[1]=%d,last_keybuf[2]=%d\n", press,
              last_keybuf[0], last_keybuf[1], last_keybuf[2]);
  uint8_t report[9] = {kKeyboardReportId};
  size_t next = 3;
  for (uint8_t slot : last_keybuf) {
    if (const int bit = modifier_bit(slot))
      report[1] |= static_cast<uint8_t>(bit);
    else if (slot != 0)
      report[next++] = slot;
  }
  quenlow_log("report[1]=%d,report[3]=%d,report[4]=%d,report[5]=%d\n", report[1], report[3],
              report[4], report[5]);
  write_report(report, sizeof(report));
}

void handle_mouse_cmd(const char* text, int wordLength) {
  int32_t f[7];  // b1, b2, n, x, y, w, h
  parse_fields(text, wordLength, f, 7);
  send_mouse_report(static_cast<uint8_t>(f[0]), static_cast<uint8_t>(f[1]),
                    static_cast<uint16_t>(f[3]), static_cast<uint16_t>(f[4]),
                    static_cast<uint16_t>(f[5]), static_cast<uint16_t>(f[6]));
}

namespace {

// ((a * b) / c) * 2 / 3 truncated toward zero, 0 for a divisor of 0. Taken in 64 bits so that
// an odd capture size cannot overflow; the result is cut to 32 bits as the device's is.
int32_t scale(int32_t a, int32_t b, int32_t c) {
  if (c == 0)
    return 0;
  return static_cast<int32_t>(static_cast<int64_t>(a) * b / c * 2 / 3);
}

}  // namespace

void send_mouse_report(uint8_t b1, uint8_t b2, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  const bool down = b1 != 0 || b2 != 0;
  const int32_t width = g_video_params.width;
  const int32_t height = g_video_params.height;
  int32_t px;
  int32_t py;
  if (w == width && h == height) {
    px = 2 * x / 3;
    py = 2 * y / 3;
  } else {
    px = scale(x, width, w);
    py = scale(y, height, h);
  }
  const uint16_t ux = static_cast<uint16_t>(px);
  const uint16_t uy = static_cast<uint16_t>(py);
  const uint8_t report[7] = {kMouseReportId,
                             static_cast<uint8_t>(down ? 0x40 : 0),
                             static_cast<uint8_t>(ux & 0xff),
                             static_cast<uint8_t>(ux >> 8),
                             static_cast<uint8_t>(uy & 0xff),
                             static_cast<uint8_t>(uy >> 8),
                             static_cast<uint8_t>(down ? 1 : 0)};
  const int times = b2 != 0 ? kMouseRepeatReports : 1;
  for (int i = 0; i < times && !sDoAbort; ++i) {
    if (!write_report(report, sizeof(report)))
      break;
  }
  if (b1 == 0) {
    const uint8_t zero[7] = {kMouseReportId};
    write_report(zero, sizeof(zero));
  }
}
