// The version texts of Kestrune Flasher, one home for the dialog, the about box and the .rc.
#ifndef UPDATE_TOOL_DROVIKVERSION_H_
#define UPDATE_TOOL_DROVIKVERSION_H_

#define DROVIK_VERSION_NUMBERS 3, 0, 0, 4
#define DROVIK_VERSION_TEXT "3.0.0.4"
#define DROVIK_PRODUCT_NAME "Kestrune Flasher"
// The templates' captions, replaced at run time.
#define DROVIK_TEMPLATE_CAPTION "Kestrune Flasher    ver: 3.0.0.3"
#define DROVIK_ABOUT_VERSION "ver: 3.0.0.3"
#define DROVIK_ABOUT_ITEM "Kestrune Flasher(&A)..."
#define DROVIK_NOTICE "Firmware update tool of the wireless HDMI transmitter"

#ifndef RC_INVOKED
constexpr char kDrovikTitle[] = "Kestrune Flasher 64-bit    ver: " DROVIK_VERSION_TEXT;
#endif

#endif  // UPDATE_TOOL_DROVIKVERSION_H_
