/*
 * Turns Windows virtual-key codes into HID keyboard-page usages and modifier-byte bits for the
 * gadget's keyboard report. The table has one row per code, indexed by the code itself, so a usage
 * lookup is a bounds check and an array read. Modifier keys have usage 0 and are instead folded
 * into the modifier byte by apply_modifier_key. HIDSpecialKeyCode turns a peer's special-key
 * number into a virtual-key code, which then goes through the same two lookups.
 */
#include "linux/RV1126/desktop/HIDVirtualKey.h"

// Written from the keyboard page of the HID usage tables, one row per Windows virtual-key code.
const virtualkey virtual_key_tbl[kVirtualKeyCount] = {
    {0, "NULL", 0},          {1, "NULL", 0},         {2, "NULL", 0},        {3, "NULL", 0},
    {4, "NULL", 0},          {5, "NULL", 0},         {6, "NULL", 0},        {7, "NULL", 0},
    {8, "BKSP", 0x2A},       {9, "TAB", 0x2B},       {10, "NULL", 0},       {11, "NULL", 0},
    {12, "NULL", 0},         {13, "ENTER", 0x28},    {14, "NULL", 0},       {15, "NULL", 0},
    {16, "NULL", 0},         {17, "NULL", 0},        {18, "NULL", 0},       {19, "PAUSE", 0x48},
    {20, "CAPS", 0x39},      {21, "NULL", 0},        {22, "NULL", 0},       {23, "NULL", 0},
    {24, "NULL", 0},         {25, "NULL", 0},        {26, "NULL", 0},       {27, "ESC", 0x29},
    {28, "NULL", 0},         {29, "NULL", 0},        {30, "NULL", 0},       {31, "NULL", 0},
    {32, "SPACE", 0x2C},     {33, "PG UP", 0x4B},    {34, "PG DN", 0x4E},   {35, "END", 0x4D},
    {36, "HOME", 0x4A},      {37, "LEFT", 0x50},     {38, "UP", 0x52},      {39, "RIGHT", 0x4F},
    {40, "DOWN", 0x51},      {41, "NULL", 0},        {42, "NULL", 0},       {43, "NULL", 0},
    {44, "PRINT", 0x46},     {45, "INSERT", 0x49},   {46, "DELETE", 0x4C},  {47, "NULL", 0},
    {48, "0", 0x27},         {49, "1", 0x1E},        {50, "2", 0x1F},       {51, "3", 0x20},
    {52, "4", 0x21},         {53, "5", 0x22},        {54, "6", 0x23},       {55, "7", 0x24},
    {56, "8", 0x25},         {57, "9", 0x26},        {58, "NULL", 0},       {59, "NULL", 0},
    {60, "NULL", 0},         {61, "NULL", 0},        {62, "NULL", 0},       {63, "NULL", 0},
    {64, "NULL", 0},         {65, "A", 0x04},        {66, "B", 0x05},       {67, "C", 0x06},
    {68, "D", 0x07},         {69, "E", 0x08},        {70, "F", 0x09},       {71, "G", 0x0A},
    {72, "H", 0x0B},         {73, "I", 0x0C},        {74, "J", 0x0D},       {75, "K", 0x0E},
    {76, "L", 0x0F},         {77, "M", 0x10},        {78, "N", 0x11},       {79, "O", 0x12},
    {80, "P", 0x13},         {81, "Q", 0x14},        {82, "R", 0x15},       {83, "S", 0x16},
    {84, "T", 0x17},         {85, "U", 0x18},        {86, "V", 0x19},       {87, "W", 0x1A},
    {88, "X", 0x1B},         {89, "Y", 0x1C},        {90, "Z", 0x1D},       {91, "LEFTMETA", 0xE3},
    {92, "RIGHTMETA", 0xE7}, {93, "APPS", 0x65},     {94, "NULL", 0},       {95, "NULL", 0},
    {96, "KP_0", 0x62},      {97, "KP_1", 0x59},     {98, "KP_2", 0x5A},    {99, "KP_3", 0x5B},
    {100, "KP_4", 0x5C},     {101, "KP_5", 0x5D},    {102, "KP_6", 0x5E},   {103, "KP_7", 0x5F},
    {104, "KP_8", 0x60},     {105, "KP_9", 0x61},    {106, "KP_*", 0x55},   {107, "KP_+", 0x57},
    {108, "NULL", 0},        {109, "KP_-", 0x56},    {110, "KP_.", 0x63},   {111, "KP_/", 0x54},
    {112, "F1", 0x3A},       {113, "F2", 0x3B},      {114, "F3", 0x3C},     {115, "F4", 0x3D},
    {116, "F5", 0x3E},       {117, "F6", 0x3F},      {118, "F7", 0x40},     {119, "F8", 0x41},
    {120, "F9", 0x42},       {121, "F10", 0x43},     {122, "F11", 0x44},    {123, "F12", 0x45},
    {124, "NULL", 0},        {125, "NULL", 0},       {126, "NULL", 0},      {127, "NULL", 0},
    {128, "NULL", 0},        {129, "NULL", 0},       {130, "NULL", 0},      {131, "NULL", 0},
    {132, "NULL", 0},        {133, "NULL", 0},       {134, "NULL", 0},      {135, "NULL", 0},
    {136, "NULL", 0},        {137, "NULL", 0},       {138, "NULL", 0},      {139, "NULL", 0},
    {140, "NULL", 0},        {141, "NULL", 0},       {142, "NULL", 0},      {143, "NULL", 0},
    {144, "NUM", 0x53},      {145, "SCROLL", 0x47},  {146, "NULL", 0},      {147, "NULL", 0},
    {148, "NULL", 0},        {149, "NULL", 0},       {150, "NULL", 0},      {151, "NULL", 0},
    {152, "NULL", 0},        {153, "NULL", 0},       {154, "NULL", 0},      {155, "NULL", 0},
    {156, "NULL", 0},        {157, "NULL", 0},       {158, "NULL", 0},      {159, "NULL", 0},
    {160, "L SHIFT", 0x00},  {161, "R SHIFT", 0x00}, {162, "L CTRL", 0x00}, {163, "R CTRL", 0x00},
    {164, "L ALT", 0x00},    {165, "R ALT", 0x00},   {166, "NULL", 0},      {167, "NULL", 0},
    {168, "NULL", 0},        {169, "NULL", 0},       {170, "NULL", 0},      {171, "NULL", 0},
    {172, "NULL", 0},        {173, "NULL", 0},       {174, "NULL", 0},      {175, "NULL", 0},
    {176, "NULL", 0},        {177, "NULL", 0},       {178, "NULL", 0},      {179, "NULL", 0},
    {180, "NULL", 0},        {181, "NULL", 0},       {182, "NULL", 0},      {183, "NULL", 0},
    {184, "NULL", 0},        {185, "NULL", 0},       {186, ";", 0x33},      {187, "=", 0x2E},
    {188, ",", 0x36},        {189, "-", 0x2D},       {190, ".", 0x37},      {191, "/", 0x38},
    {192, "`", 0x35},        {193, "NULL", 0},       {194, "NULL", 0},      {195, "NULL", 0},
    {196, "NULL", 0},        {197, "NULL", 0},       {198, "NULL", 0},      {199, "NULL", 0},
    {200, "NULL", 0},        {201, "NULL", 0},       {202, "NULL", 0},      {203, "NULL", 0},
    {204, "NULL", 0},        {205, "NULL", 0},       {206, "NULL", 0},      {207, "NULL", 0},
    {208, "NULL", 0},        {209, "NULL", 0},       {210, "NULL", 0},      {211, "NULL", 0},
    {212, "NULL", 0},        {213, "NULL", 0},       {214, "NULL", 0},      {215, "NULL", 0},
    {216, "NULL", 0},        {217, "NULL", 0},       {218, "NULL", 0},      {219, "[", 0x2F},
    {220, "\\", 0x31},       {221, "]", 0x30},       {222, "'", 0x34},
};

// Codes outside the table return 0 instead of reading past it, and so do rows named "NULL"; 0
// means no key in the report's usage byte. Example: 65 (A) gives 0x04, 48 (0) gives 0x27, 160 (L
// SHIFT) gives 0.
uint8_t HIDUsageOfVirtualKey(int code) {
  if (code < 0 || code >= kVirtualKeyCount)
    return 0;
  return virtual_key_tbl[code].usage;
}

// The bit index is chosen first and applied once, so the press and release paths use the same mask
// for each code.
void apply_modifier_key(int code, uint8_t* modifiers, bool pressed) {
  int bit;
  switch (code) {
    case 162:  // L CTRL
      bit = 0;
      break;
    case 160:  // L SHIFT
      bit = 1;
      break;
    case 164:  // L ALT
      bit = 2;
      break;
    case 91:  // LEFTMETA
      bit = 3;
      break;
    case 163:  // R CTRL
      bit = 4;
      break;
    case 161:  // R SHIFT
      bit = 5;
      break;
    case 165:  // R ALT
      bit = 6;
      break;
    case 92:  // RIGHTMETA
      bit = 7;
      break;
    default:
      return;
  }
  // Example: modifiers 0x01 with code 160 pressed sets bit 1, giving 0x03; releasing 162 then
  // clears bit 0, giving 0x02. Setting a bit that is already set, or clearing one already clear,
  // changes nothing, so a duplicate press or release leaves the byte as it was.
  if (pressed)
    *modifiers = static_cast<uint8_t>(*modifiers | (1u << bit));
  else
    *modifiers = static_cast<uint8_t>(*modifiers & ~(1u << bit));
}

int HIDSpecialKeyCode(int number) {
  // Ctrl and Alt are the left keys' codes: the generic 17 and 18 have no usage and no modifier
  // bit, so a peer's Ctrl or Alt would never reach the computer.
  static const int kCodes[] = {
      91,   // 0 left GUI
      38,   // 1 up
      40,   // 2 down
      37,   // 3 left
      39,   // 4 right
      162,  // 5 left Ctrl
      164,  // 6 left Alt
      45,   // 7 Insert
      46,   // 8 Delete
      36,   // 9 Home
      35,   // 10 End
      33,   // 11 Page Up
      34,   // 12 Page Down
      44,   // 13 Print Screen
      145,  // 14 Scroll Lock
      19,   // 15 Pause
      13,   // 16 Enter
  };
  // The bound is the array's element count of 17, so numbers 0 to 16 map. Example: 5 gives 162,
  // which has usage 0 and modifier bit 0, so a peer's special Ctrl reaches the computer through
  // the modifier byte.
  if (number < 0 || number >= static_cast<int>(sizeof(kCodes) / sizeof(kCodes[0])))
    return 0;
  return kCodes[number];
}
