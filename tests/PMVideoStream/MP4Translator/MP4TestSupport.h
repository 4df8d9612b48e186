// Byte helpers for the translator tests: hex strings, and a bit writer that makes the parameter
// sets of the table-driven cases (independent of the reader under test).
#ifndef TESTS_PMVIDEOSTREAM_MP4TRANSLATOR_MP4TESTSUPPORT_H_
#define TESTS_PMVIDEOSTREAM_MP4TRANSLATOR_MP4TESTSUPPORT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace mp4test {

typedef std::vector<uint8_t> Bytes;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline std::string Hex(const uint8_t* data, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i)
      out += ' ';
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}
inline std::string Hex(const Bytes& b) {
  return Hex(b.data(), b.size());
}

// Most significant bit first; Exp-Golomb as ITU-T H.264 9.1 writes it.
class BitWriter {
 public:
  void U(int n, uint32_t v) {
    for (int i = n - 1; i >= 0; --i)
      bits_.push_back((v >> i) & 1);
  }
  void Ue(uint32_t v) {
    const uint64_t code = static_cast<uint64_t>(v) + 1;
    int len = 0;
    while ((code >> len) > 1)
      ++len;
    U(len, 0);
    for (int i = len; i >= 0; --i)
      bits_.push_back((code >> i) & 1);
  }
  void Se(int32_t v) { Ue(v > 0 ? 2 * v - 1 : -2 * v); }
  // rbsp_stop_one_bit and alignment.
  Bytes Finish() {
    bits_.push_back(1);
    while (bits_.size() % 8)
      bits_.push_back(0);
    Bytes out(bits_.size() / 8, 0);
    for (size_t i = 0; i < bits_.size(); ++i)
      out[i / 8] |= static_cast<uint8_t>(bits_[i] << (7 - i % 8));
    return out;
  }

 private:
  std::vector<int> bits_;
};

}  // namespace mp4test

#endif  // TESTS_PMVIDEOSTREAM_MP4TRANSLATOR_MP4TESTSUPPORT_H_
