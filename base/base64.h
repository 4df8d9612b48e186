// Base64 (RFC 4648, standard alphabet A-Z a-z 0-9 + /, padded with '=').
//
// All operations are pure functions: any thread, no blocking, the caller owns every buffer.
// Inputs and results are binary-safe (they may hold NUL bytes).
#ifndef BASE_BASE64_H_
#define BASE_BASE64_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talk_base {

class Base64 {
 public:
  enum DecodeOption {
    // Every character must belong to the alphabet, the text must be padded to a multiple of
    // four characters and nothing may follow the padding.
    DO_STRICT = 1,
    // Characters outside the alphabet (line breaks, blanks, anything else) are skipped and the
    // padding is optional. Decoding ends at the end of the data or after the padding; the
    // characters consumed are reported through |data_used|.
    DO_LAX = 2,
  };
  typedef int DecodeFlags;

  static std::string Encode(const std::string& data);
  static void EncodeFromArray(const void* data, size_t len, std::string* result);

  // Decodes |len| characters at |data| into |result| (replacing its contents). Returns false
  // when the text is not valid under |flags| (with DO_LAX: only when a final group of a single
  // character is left over, which cannot form a byte); |result| then holds the bytes decoded
  // before the fault. |data_used| (may be null) receives the number of characters consumed.
  static bool DecodeFromArray(const char* data,
                              size_t len,
                              DecodeFlags flags,
                              std::string* result,
                              size_t* data_used);
  static bool DecodeFromArray(const char* data,
                              size_t len,
                              DecodeFlags flags,
                              std::vector<char>* result,
                              size_t* data_used);
  static bool DecodeFromArray(const char* data,
                              size_t len,
                              DecodeFlags flags,
                              std::vector<uint8_t>* result,
                              size_t* data_used);

  static bool Decode(const std::string& data,
                     DecodeFlags flags,
                     std::string* result,
                     size_t* data_used) {
    return DecodeFromArray(data.data(), data.size(), flags, result, data_used);
  }

  // The decoded bytes, or an empty string when |data| does not decode under |flags|.
  static std::string Decode(const std::string& data, DecodeFlags flags);
};

}  // namespace talk_base

#endif  // BASE_BASE64_H_
