// Small helpers of the transmitter application: the one-word writer for settings and sysfs
// files, the interface hardware-address formatter and the IPv4 text check.
#ifndef LINUX_RV1126_COMMON_APPUTILS_H_
#define LINUX_RV1126_COMMON_APPUTILS_H_

// Any thread; blocks on the file system only. Writes the bytes of |text| (no terminator) to the
// device path |path| (absolute, taken under the root prefix), truncating it. Does nothing, not
// even open the file, when |text| is empty or null; a path that cannot be opened is skipped
// without a message.
void write_string_to_file(const char* text, const char* path);

// Any thread; never blocks. Formats the hardware address of the interface |ifname| into |buf|
// (the caller's, at least 18 bytes; callers pass 32 zero-filled bytes) as six upper-case hex
// pairs, separated by colons when |with_colon| is non-zero ("00:1A:2B:3C:4D:5E") or run together
// ("001A2B3C4D5E"), and prints it. Returns |buf|; |buf| is left as it was when the interface has
// no address to give; null when no socket could be opened.
char* getMacAddressChooseColon(const char* ifname, char* buf, int with_colon);
// getMacAddressChooseColon with colons.
char* getMacAddress(const char* ifname, char* buf);
// getMacAddressChooseColon without colons.
char* getMacAddressNoColon(const char* ifname, char* buf);

// Any thread; never blocks. True when |text| is a dotted-quad IPv4 address as the system's
// text-to-address conversion reads it: no host names, no blanks or line feeds around it.
bool isValidIpAddress(const char* text);

#endif  // LINUX_RV1126_COMMON_APPUTILS_H_
