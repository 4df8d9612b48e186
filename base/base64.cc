/*
 * Encodes bytes three at a time into four alphabet characters, and decodes through one template
 * shared by the string and both vector result types. Decoding packs six bits per symbol into a
 * 24-bit group and emits three bytes per full group. It then checks the padding tail under the
 * strict or lax rule and flushes a final group of two or three symbols.
 */
#include "base/base64.h"

namespace talk_base {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kPad = '=';

const int kForeign = -1;
const int kPadding = -2;

// Value of an input byte: 0..63 for the alphabet, kPadding for '=', kForeign otherwise.
int SymbolValue(unsigned char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  if (c == kPad)
    return kPadding;
  return kForeign;
}

template <typename T>
bool DecodeImpl(const char* data,
                size_t len,
                Base64::DecodeFlags flags,
                T* result,
                size_t* data_used) {
  typedef typename T::value_type byte_type;
  // Any flags without DO_STRICT, including DO_LAX or zero, take the lax path.
  const bool strict = (flags & Base64::DO_STRICT) != 0;
  result->clear();
  // Every four characters give at most three bytes; the extra three cover a trailing partial
  // group.
  result->reserve(len / 4 * 3 + 3);

  uint32_t acc = 0;  // the symbols of the current group, 6 bits each
  int symbols = 0;   // symbols in the current group
  size_t i = 0;
  bool ok = true;
  for (; i < len; ++i) {
    int v = SymbolValue(static_cast<unsigned char>(data[i]));
    if (v >= 0) {
      acc = (acc << 6) | static_cast<uint32_t>(v);
      // Example: "TWFu" packs 19, 22, 5 and 46 into 0x4D616E, which gives the bytes 0x4D, 0x61 and
      // 0x6E.
      if (++symbols == 4) {
        result->push_back(static_cast<byte_type>((acc >> 16) & 0xff));
        result->push_back(static_cast<byte_type>((acc >> 8) & 0xff));
        result->push_back(static_cast<byte_type>(acc & 0xff));
        acc = 0;
        symbols = 0;
      }
    } else if (v == kPadding) {
      // Padding ends the symbol run; i stays on the first '=' for the tail check below.
      break;
    } else if (strict) {
      ok = false;
      break;
    }
  }

  if (ok) {
    // The padding (if any) starts at i. A group of one symbol cannot form a byte.
    const int pads_needed = symbols == 0 ? 0 : 4 - symbols;
    int pads = 0;
    if (strict) {
      while (i < len && data[i] == kPad) {
        ++pads;
        ++i;
      }
      // Strict success needs exactly the padding the group requires and nothing after it; "QQ"
      // fails because it has no '=' where two are needed.
      ok = symbols != 1 && pads == pads_needed && i == len;
    } else {
      // Consume the padding run (with anything foreign inside it); the next alphabet
      // character, if any, is where the decoding ends.
      for (; i < len; ++i) {
        int v = SymbolValue(static_cast<unsigned char>(data[i]));
        if (v >= 0)
          break;
      }
      // Lax mode accepts missing or extra padding; only a lone leftover symbol fails.
      ok = symbols != 1;
    }
    if (ok && symbols >= 2) {
      // Moves the partial group to the top of 24 bits: two symbols carry 12 bits, enough for one
      // byte, and three carry 18 bits, enough for two.
      acc <<= 6 * (4 - symbols);
      result->push_back(static_cast<byte_type>((acc >> 16) & 0xff));
      if (symbols == 3)
        result->push_back(static_cast<byte_type>((acc >> 8) & 0xff));
    }
  }

  if (data_used)
    *data_used = i;
  return ok;
}

}  // namespace

std::string Base64::Encode(const std::string& data) {
  std::string result;
  EncodeFromArray(data.data(), data.size(), &result);
  return result;
}

void Base64::EncodeFromArray(const void* data, size_t len, std::string* result) {
  const unsigned char* in = static_cast<const unsigned char*>(data);
  result->clear();
  // Each started three-byte group becomes four characters, so 4 bytes reserve 8.
  result->reserve((len + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    result->push_back(kAlphabet[(v >> 18) & 0x3f]);
    result->push_back(kAlphabet[(v >> 12) & 0x3f]);
    result->push_back(kAlphabet[(v >> 6) & 0x3f]);
    result->push_back(kAlphabet[v & 0x3f]);
  }
  // The missing bytes count as zero, so the last symbol's unused bits are zero; one leftover byte
  // gives two symbols followed by "==".
  if (i < len) {
    uint32_t v = uint32_t{in[i]} << 16;
    if (i + 1 < len)
      v |= uint32_t{in[i + 1]} << 8;
    result->push_back(kAlphabet[(v >> 18) & 0x3f]);
    result->push_back(kAlphabet[(v >> 12) & 0x3f]);
    result->push_back(i + 1 < len ? kAlphabet[(v >> 6) & 0x3f] : kPad);
    result->push_back(kPad);
  }
}

bool Base64::DecodeFromArray(const char* data,
                             size_t len,
                             DecodeFlags flags,
                             std::string* result,
                             size_t* data_used) {
  return DecodeImpl(data, len, flags, result, data_used);
}

bool Base64::DecodeFromArray(const char* data,
                             size_t len,
                             DecodeFlags flags,
                             std::vector<char>* result,
                             size_t* data_used) {
  return DecodeImpl(data, len, flags, result, data_used);
}

bool Base64::DecodeFromArray(const char* data,
                             size_t len,
                             DecodeFlags flags,
                             std::vector<uint8_t>* result,
                             size_t* data_used) {
  return DecodeImpl(data, len, flags, result, data_used);
}

std::string Base64::Decode(const std::string& data, DecodeFlags flags) {
  std::string result;
  // Partial bytes are dropped, so an empty result means either invalid text or empty input.
  if (!DecodeFromArray(data.data(), data.size(), flags, &result, nullptr))
    result.clear();
  return result;
}

}  // namespace talk_base
