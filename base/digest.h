// Message digests (MD5, SHA-1) computed with OpenSSL's libcrypto.
//
// Pure functions: any thread, no blocking beyond the hashing itself, the caller owns all
// buffers. Inputs are binary-safe.
#ifndef BASE_DIGEST_H_
#define BASE_DIGEST_H_

#include <cstddef>
#include <string>

namespace talk_base {

extern const char DIGEST_MD5[];    // "md5"
extern const char DIGEST_SHA_1[];  // "sha-1"

// Digest of |input| under |alg| (DIGEST_MD5 or DIGEST_SHA_1) in lowercase hexadecimal; an empty
// string when |alg| is unknown.
std::string ComputeDigest(const std::string& alg, const std::string& input);

// Writes the raw digest of |in_len| bytes at |input| to |output|. Returns the digest size, or 0
// when |alg| is unknown or |out_len| is smaller than the digest.
size_t ComputeDigest(const std::string& alg,
                     const void* input,
                     size_t in_len,
                     void* output,
                     size_t out_len);

// MD5 of |input| as 32 lowercase hexadecimal characters.
std::string MD5(const std::string& input);

// SHA-1 of |input| as 40 lowercase hexadecimal characters.
std::string SHA1(const std::string& input);

}  // namespace talk_base

#endif  // BASE_DIGEST_H_
