#include "zavik/formats/cdf/cdf_bytes.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace zavik::cdf {

std::string compression_name(int code) {
  switch (code) {
    case kNoCompression: return "none";
    case kRLE: return "RLE";
    case kHuffman: return "Huffman";
    case kAdaptiveHuffman: return "adaptive Huffman";
    case kGzip: return "GZIP";
    default: return "compression " + std::to_string(code);
  }
}

void swap_bytes(unsigned char* data, std::size_t bytes, std::size_t width) {
  if (width < 2) return;
  for (std::size_t at = 0; at + width <= bytes; at += width) std::reverse(data + at, data + at + width);
}

bool inflate_exact(const unsigned char* data, std::size_t length, unsigned char* out, std::size_t size,
                   std::string& why, std::size_t at_least) {
  z_stream z{};
  // 32 + 15: a GZIP or a zlib header, told apart by the stream itself.
  if (inflateInit2(&z, 32 + MAX_WBITS) != Z_OK) {
    why = "zlib could not start";
    return false;
  }
  z.next_in = const_cast<Bytef*>(data);
  std::size_t in_left = length, out_done = 0;
  unsigned char spare[1];
  int rc = Z_OK;
  while (true) {
    const uInt in_now = static_cast<uInt>(std::min<std::size_t>(in_left, std::numeric_limits<uInt>::max()));
    z.avail_in = in_now;
    const std::size_t out_left = size - out_done;
    // Past the size asked for, one spare byte shows a stream that holds more.
    z.next_out = out_left > 0 ? out + out_done : spare;
    const uInt out_now = static_cast<uInt>(out_left > 0 ? std::min<std::size_t>(out_left, std::numeric_limits<uInt>::max()) : 1);
    z.avail_out = out_now;
    rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t made = out_now - z.avail_out;
    in_left -= in_now - z.avail_in;
    if (out_left == 0 && made > 0) {
      inflateEnd(&z);
      why = "the compressed data hold more than the " + std::to_string(size) + " bytes stated";
      return false;
    }
    out_done += out_left > 0 ? made : 0;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      inflateEnd(&z);
      why = std::string("the compressed data are corrupt (zlib: ") + (z.msg ? z.msg : "error") + ")";
      return false;
    }
    if (in_left == 0 && z.avail_in == 0 && made == 0) {
      inflateEnd(&z);
      why = "the compressed data end before their stream does";
      return false;
    }
  }
  inflateEnd(&z);
  if (out_done != size && (at_least > size || out_done < at_least)) {
    why = "the compressed data hold " + std::to_string(out_done) + " bytes, not the " + std::to_string(size) + " stated";
    return false;
  }
  return true;
}

std::vector<unsigned char> deflate_gzip(const unsigned char* data, std::size_t length, int level) {
  z_stream z{};
  // 16 + 15: a GZIP header and trailer around the deflate stream.
  if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib could not start");
  std::vector<unsigned char> out(deflateBound(&z, static_cast<uLong>(length)) + 32);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(length);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  const std::size_t made = out.size() - z.avail_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("zlib could not compress");
  out.resize(made);
  return out;
}

}  // namespace zavik::cdf
