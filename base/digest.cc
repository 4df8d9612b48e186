/*
 * Maps the two supported names to OpenSSL digest objects and hashes with EVP_Digest. The string
 * form writes into a stack buffer of the largest digest size and hex-encodes it, two lowercase
 * digits per byte.
 */
#include "base/digest.h"

#include <openssl/evp.h>

namespace talk_base {

const char DIGEST_MD5[] = "md5";
const char DIGEST_SHA_1[] = "sha-1";

namespace {

const EVP_MD* DigestByName(const std::string& alg) {
  if (alg == DIGEST_MD5)
    return EVP_md5();
  if (alg == DIGEST_SHA_1)
    return EVP_sha1();
  return nullptr;
}

}  // namespace

size_t ComputeDigest(const std::string& alg,
                     const void* input,
                     size_t in_len,
                     void* output,
                     size_t out_len) {
  const EVP_MD* md = DigestByName(alg);
  if (!md)
    return 0;
  int size = EVP_MD_get_size(md);
  // Refusing a buffer smaller than the digest keeps EVP_Digest from writing past out_len; an MD5
  // needs 16 bytes.
  if (size <= 0 || out_len < static_cast<size_t>(size))
    return 0;
  unsigned int written = 0;
  if (EVP_Digest(input, in_len, static_cast<unsigned char*>(output), &written, md, nullptr) != 1)
    return 0;
  return written;
}

std::string ComputeDigest(const std::string& alg, const std::string& input) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  // On any failure n is 0 and the loop leaves hex empty.
  size_t n = ComputeDigest(alg, input.data(), input.size(), digest, sizeof(digest));
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

std::string MD5(const std::string& input) {
  return ComputeDigest(DIGEST_MD5, input);
}

std::string SHA1(const std::string& input) {
  return ComputeDigest(DIGEST_SHA_1, input);
}

}  // namespace talk_base
