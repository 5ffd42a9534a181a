// The pieces of a CDF file the reader and the writer share: the records'
// type codes, big-endian numbers (every descriptor record is big-endian,
// whatever the values' encoding) and GZIP through zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zavik::cdf {

// Magic numbers at the start of a file.
inline constexpr std::uint32_t kMagicV3 = 0xCDF30001u;
inline constexpr std::uint32_t kMagicV26 = 0xCDF26002u;
inline constexpr std::uint32_t kUncompressed = 0x0000FFFFu;
inline constexpr std::uint32_t kCompressed = 0xCCCC0001u;

// Record types.
enum RecordType : int {
  kCDR = 1, kGDR = 2, krVDR = 3, kADR = 4, kAgrEDR = 5, kVXR = 6, kVVR = 7, kzVDR = 8, kAzEDR = 9,
  kCCR = 10, kCPR = 11, kSPR = 12, kCVVR = 13, kUIR = -1,
};

// Compression codes of a CPR.
enum Compression : int { kNoCompression = 0, kRLE = 1, kHuffman = 2, kAdaptiveHuffman = 3, kGzip = 5 };
std::string compression_name(int code);

inline std::uint32_t get_be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}
inline std::uint64_t get_be64(const unsigned char* p) { return (std::uint64_t(get_be32(p)) << 32) | get_be32(p + 4); }
inline void put_be32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(v >> s));
}
inline void put_be64(std::vector<unsigned char>& out, std::uint64_t v) {
  put_be32(out, static_cast<std::uint32_t>(v >> 32));
  put_be32(out, static_cast<std::uint32_t>(v));
}
inline void set_be64(std::vector<unsigned char>& out, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<unsigned char>(v >> (56 - 8 * i));
}
inline void set_be32(std::vector<unsigned char>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// Reverses the bytes of each value of `width` bytes in place.
void swap_bytes(unsigned char* data, std::size_t bytes, std::size_t width);

// The most bytes GZIP's deflate can make of one compressed byte (its
// longest run codes), to bound what a compressed block may claim.
inline constexpr std::uint64_t kMaxInflateRatio = 1032;

// Inflates a GZIP (or zlib) stream into exactly `size` bytes; false, with
// why, for a stream that is corrupt, ends short or holds more. With
// at_least below size, a stream of at_least to size bytes is taken.
bool inflate_exact(const unsigned char* data, std::size_t length, unsigned char* out, std::size_t size,
                   std::string& why, std::size_t at_least = SIZE_MAX);
// Deflates into a GZIP stream at level 1-9.
std::vector<unsigned char> deflate_gzip(const unsigned char* data, std::size_t length, int level);

}  // namespace zavik::cdf
