// A CDF variable's records: its index (VXR, which may point to further
// VXRs) of stored (VVR) and compressed (CVVR) blocks of records, read into
// the host's byte order with the dimensions that do not vary repeated and
// the records no block holds filled.
#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_set>

#include "zavik/core/error.h"
#include "zavik/formats/cdf/cdf.h"
#include "zavik/formats/cdf/cdf_bytes.h"
#include "zavik/formats/cdf/cdf_view.h"

namespace zavik::cdf {

std::size_t type_size(int code) {
  switch (code) {
    case 1: case 11: case 41: case 51: case 52: return 1;
    case 2: case 12: return 2;
    case 4: case 14: case 21: case 44: return 4;
    case 8: case 22: case 31: case 33: case 45: return 8;
    case 32: return 16;
    default: return 0;
  }
}

std::string type_name(DataType t) {
  switch (t) {
    case DataType::kInt1: return "CDF_INT1";
    case DataType::kInt2: return "CDF_INT2";
    case DataType::kInt4: return "CDF_INT4";
    case DataType::kInt8: return "CDF_INT8";
    case DataType::kUint1: return "CDF_UINT1";
    case DataType::kUint2: return "CDF_UINT2";
    case DataType::kUint4: return "CDF_UINT4";
    case DataType::kReal4: return "CDF_REAL4";
    case DataType::kReal8: return "CDF_REAL8";
    case DataType::kEpoch: return "CDF_EPOCH";
    case DataType::kEpoch16: return "CDF_EPOCH16";
    case DataType::kTT2000: return "CDF_TIME_TT2000";
    case DataType::kByte: return "CDF_BYTE";
    case DataType::kFloat: return "CDF_FLOAT";
    case DataType::kDouble: return "CDF_DOUBLE";
    case DataType::kChar: return "CDF_CHAR";
    case DataType::kUchar: return "CDF_UCHAR";
  }
  return "CDF_TYPE_" + std::to_string(static_cast<int>(t));
}

bool is_text(DataType t) { return t == DataType::kChar || t == DataType::kUchar; }
bool is_time(DataType t) { return t == DataType::kEpoch || t == DataType::kEpoch16 || t == DataType::kTT2000; }

std::size_t Values::count() const {
  const std::size_t each = elements * type_size(type);
  return each == 0 ? 0 : bytes.size() / each;
}

std::string Values::text() const {
  std::string s(bytes.begin(), bytes.end());
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

namespace {
template <class T>
T at(const std::vector<unsigned char>& b, std::size_t i) {
  T v;
  std::memcpy(&v, b.data() + i * sizeof(T), sizeof(T));
  return v;
}
}  // namespace

double Values::number(std::size_t i) const {
  switch (type) {
    case DataType::kInt1: case DataType::kByte: return at<std::int8_t>(bytes, i);
    case DataType::kInt2: return at<std::int16_t>(bytes, i);
    case DataType::kInt4: return at<std::int32_t>(bytes, i);
    case DataType::kInt8: case DataType::kTT2000: return static_cast<double>(at<std::int64_t>(bytes, i));
    case DataType::kUint1: case DataType::kChar: case DataType::kUchar: return at<std::uint8_t>(bytes, i);
    case DataType::kUint2: return at<std::uint16_t>(bytes, i);
    case DataType::kUint4: return at<std::uint32_t>(bytes, i);
    case DataType::kReal4: case DataType::kFloat: return at<float>(bytes, i);
    case DataType::kReal8: case DataType::kDouble: case DataType::kEpoch: return at<double>(bytes, i);
    case DataType::kEpoch16: return at<double>(bytes, 2 * i);
  }
  return 0;
}

std::vector<double> Values::numbers() const {
  const std::size_t n = is_text(type) ? bytes.size() : count();
  std::vector<double> out(n);
  if (type == DataType::kDouble || type == DataType::kReal8 || type == DataType::kEpoch) {
    if (n > 0) std::memcpy(out.data(), bytes.data(), n * sizeof(double));
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = number(i);
  }
  return out;
}

const Values* Variable::attribute(std::string_view name) const {
  for (const auto& [n, v] : attributes)
    if (n == name) return &v;
  return nullptr;
}

std::size_t Variable::values_per_record() const {
  std::size_t n = 1;
  for (std::size_t d : dims) n *= d;
  return n;
}

namespace {

// The format's pad value of a type, for variables that state none.
std::vector<unsigned char> default_pad(DataType t, std::size_t elements) {
  const std::size_t size = type_size(t);
  std::vector<unsigned char> one(size, 0);
  auto put = [&](auto v) { std::memcpy(one.data(), &v, sizeof(v)); };
  switch (t) {
    case DataType::kInt1: case DataType::kByte: put(std::int8_t(-127)); break;
    case DataType::kInt2: put(std::int16_t(-32767)); break;
    case DataType::kInt4: put(std::int32_t(-2147483647)); break;
    case DataType::kInt8: case DataType::kTT2000: put(std::int64_t(-9223372036854775807LL)); break;
    case DataType::kUint1: put(std::uint8_t(254)); break;
    case DataType::kUint2: put(std::uint16_t(65534)); break;
    case DataType::kUint4: put(std::uint32_t(4294967294u)); break;
    case DataType::kReal4: case DataType::kFloat: put(-1.0e30f); break;
    case DataType::kReal8: case DataType::kDouble: put(-1.0e30); break;
    case DataType::kChar: case DataType::kUchar: one[0] = ' '; break;
    case DataType::kEpoch: case DataType::kEpoch16: break;
  }
  std::vector<unsigned char> out;
  for (std::size_t e = 0; e < elements; ++e) out.insert(out.end(), one.begin(), one.end());
  return out;
}

// A block of a variable's records as its index gives it.
struct Block {
  std::int64_t first = 0, last = 0;
  std::int64_t allocated = 0;  // the last record the block has room for
  std::uint64_t record = 0;    // the VVR or CVVR
  const unsigned char* data = nullptr;
  std::uint64_t length = 0;  // stored bytes (compressed for a CVVR)
  bool compressed = false;
};

void index_blocks(const View& view, const Variable& v, std::uint64_t vxr, int depth, std::uint64_t record_bytes,
                  std::unordered_set<std::uint64_t>& seen, std::vector<Block>& out) {
  while (vxr != 0) {
    if (!seen.insert(vxr).second) view.fail(vxr, "the index of '" + v.name + "' returns to this record");
    if (depth > 16) view.fail(vxr, "the index of '" + v.name + "' is nested more than 16 deep");
    View::Record r = view.open(vxr, {kVXR}, "variable index (VXR)");
    const std::uint64_t next = r.off("the next VXR");
    const std::int32_t n = r.count("the number of index entries", 0, INT32_MAX);
    const std::int32_t used = r.count("the number of index entries used", 0, n);
    r.need(static_cast<std::uint64_t>(n) * (view.v3() ? 16 : 12));
    const std::uint64_t firsts = r.pos(), lasts = firsts + 4 * static_cast<std::uint64_t>(n),
                        offsets = lasts + 4 * static_cast<std::uint64_t>(n);
    for (std::int32_t i = 0; i < used; ++i) {
      const std::int64_t first = static_cast<std::int32_t>(get_be32(view.data() + firsts + 4 * i));
      const std::int64_t last = static_cast<std::int32_t>(get_be32(view.data() + lasts + 4 * i));
      const std::uint64_t at = view.v3() ? get_be64(view.data() + offsets + 8 * i)
                                         : get_be32(view.data() + offsets + 4 * i);
      // A block may hold records allocated past the last one written;
      // those are not the variable's.
      if (first < 0 || last < first || first >= v.records)
        r.fail("index entry " + std::to_string(i) + " of '" + v.name + "' names records " + std::to_string(first) + ".." +
               std::to_string(last) + " of its " + std::to_string(v.records));
      View::Record b = view.open(at, {kVXR, kVVR, kCVVR}, "variable values' (VVR)");
      if (b.type() == kVXR) {
        index_blocks(view, v, at, depth + 1, record_bytes, seen, out);
        continue;
      }
      Block k;
      k.first = first;
      k.last = std::min<std::int64_t>(last, v.records - 1);
      k.allocated = last;
      k.record = at;
      const std::uint64_t count = static_cast<std::uint64_t>(last - first + 1);
      if (b.type() == kCVVR) {
        (void)b.i32();
        k.length = b.off("the compressed size");
        if (k.length > b.left()) b.fail("the compressed size " + std::to_string(k.length) + " runs past its record");
        if (count * record_bytes > k.length * kMaxInflateRatio + 64)
          b.fail("records " + std::to_string(first) + ".." + std::to_string(last) + " of '" + v.name +
                 "' cannot come of " + std::to_string(k.length) + " compressed bytes");
        k.compressed = true;
      } else {
        // Only the written records need be there.
        k.length = static_cast<std::uint64_t>(k.last - first + 1) * record_bytes;
        if (k.length > b.left())
          b.fail("records " + std::to_string(first) + ".." + std::to_string(last) + " of '" + v.name + "' need " +
                 std::to_string(k.length) + " bytes, the record holds " + std::to_string(b.left()));
      }
      k.data = b.bytes(k.length);
      out.push_back(k);
    }
    vxr = next;
  }
}

}  // namespace

Values File::read(const Variable& v, long first, long count) const {
  const long records = v.record_varies ? v.records : std::min<long>(v.records, 1);
  if (first < 0 || count < 0 || first > records || count > records - first)
    throw Error(Error::kInput, name_ + ": records " + std::to_string(first) + "+" + std::to_string(count) + " of '" +
                                   v.name + "', which has " + std::to_string(records), name_);
  const View view(name_, bytes_->data, bytes_->size, version_ >= 3);
  const std::size_t size = type_size(v.type), value_bytes = size * v.elements;
  const std::uint64_t stored_bytes = v.physical_values * value_bytes;  // of one stored record
  const std::size_t out_values = v.values_per_record();
  const std::uint64_t out_bytes = out_values * value_bytes;
  std::vector<Block> blocks;
  std::unordered_set<std::uint64_t> seen;
  index_blocks(view, v, v.vxr_head, 0, stored_bytes, seen, blocks);
  std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < blocks.size(); ++i)
    if (blocks[i].first <= blocks[i - 1].last)
      view.fail(blocks[i].record, "records of '" + v.name + "' stored twice (" + std::to_string(blocks[i].first) + ")");
  // Records of the range that no block holds are filled; a file may not
  // claim more of them than a sound file could mean.
  std::uint64_t held = 0;
  for (const Block& k : blocks) {
    const std::int64_t a = std::max<std::int64_t>(k.first, first), b = std::min<std::int64_t>(k.last, first + count - 1);
    if (b >= a) held += static_cast<std::uint64_t>(b - a + 1);
  }
  const std::uint64_t filled = static_cast<std::uint64_t>(count) - held;
  constexpr std::uint64_t kMaxFilled = std::uint64_t(1) << 24, kMaxBytes = std::uint64_t(1) << 36;
  if (filled > kMaxFilled || static_cast<std::uint64_t>(count) * out_bytes > kMaxBytes)
    view.fail(v.vdr_offset, "the variable '" + v.name + "' claims " + std::to_string(records) + " records of " +
                                std::to_string(out_bytes) + " bytes; the file holds " + std::to_string(held) + " of those asked for");
  Values out;
  out.type = v.type;
  out.elements = v.elements;
  out.bytes.resize(static_cast<std::size_t>(count) * out_bytes);
  const std::vector<unsigned char> pad = v.pad.empty() ? default_pad(v.type, v.elements) : v.pad;
  // Where each value of a record comes from in a stored record: the
  // varying dimensions only, in the file's majority.
  std::vector<std::size_t> from;
  const bool identity = out_values == v.physical_values && (row_major_ || v.dims.size() < 2);
  if (!identity) {
    from.resize(out_values);
    std::vector<std::size_t> idx(v.dims.size(), 0);
    for (std::size_t k = 0; k < out_values; ++k) {
      std::size_t p = 0;
      if (row_major_) {
        for (std::size_t d = 0; d < v.dims.size(); ++d)
          if (v.dim_varies[d]) p = p * v.dims[d] + idx[d];
      } else {
        for (std::size_t d = v.dims.size(); d-- > 0;)
          if (v.dim_varies[d]) p = p * v.dims[d] + idx[d];
      }
      from[k] = p;
      for (std::size_t d = v.dims.size(); d-- > 0;) {
        if (++idx[d] < v.dims[d]) break;
        idx[d] = 0;
      }
    }
  }
  auto place = [&](const unsigned char* stored, std::size_t r) {
    unsigned char* dst = out.bytes.data() + r * out_bytes;
    if (identity) {
      std::memcpy(dst, stored, out_bytes);
    } else {
      for (std::size_t k = 0; k < out_values; ++k) std::memcpy(dst + k * value_bytes, stored + from[k] * value_bytes, value_bytes);
    }
  };
  std::vector<char> done(static_cast<std::size_t>(count), 0);
  std::vector<unsigned char> inflated;
  for (const Block& k : blocks) {
    const std::int64_t a = std::max<std::int64_t>(k.first, first), b = std::min<std::int64_t>(k.last, first + count - 1);
    if (b < a) continue;
    const unsigned char* data = k.data;
    if (k.compressed) {
      inflated.resize(static_cast<std::size_t>((k.allocated - k.first + 1) * stored_bytes));
      std::string why;
      if (!inflate_exact(k.data, static_cast<std::size_t>(k.length), inflated.data(), inflated.size(), why,
                         static_cast<std::size_t>((k.last - k.first + 1) * stored_bytes)))
        view.fail(k.record, "records " + std::to_string(k.first) + ".." + std::to_string(k.last) + " of '" + v.name + "': " + why);
      data = inflated.data();
    }
    for (std::int64_t r = a; r <= b; ++r) {
      place(data + static_cast<std::size_t>(r - k.first) * stored_bytes, static_cast<std::size_t>(r - first));
      done[static_cast<std::size_t>(r - first)] = 1;
    }
  }
  // The values came in the file's byte order.
  const bool swap = big_endian_ != (std::endian::native == std::endian::big);
  if (swap) swap_bytes(out.bytes.data(), out.bytes.size(), v.type == DataType::kEpoch16 ? 8 : size);
  // Records no block holds: the previous record's values where the
  // variable says so (once one is held), else the pad value.
  for (std::size_t r = 0; r < done.size(); ++r) {
    if (done[r]) continue;
    unsigned char* dst = out.bytes.data() + r * out_bytes;
    if (v.sparse == Variable::Sparse::kPrevious && r > 0) {
      std::memcpy(dst, dst - out_bytes, out_bytes);
      continue;
    }
    if (v.sparse == Variable::Sparse::kPrevious && first > 0) {
      // The last record held before the range, read on its own.
      std::int64_t held_before = -1;
      for (const Block& k : blocks)
        if (k.first < first) held_before = std::min<std::int64_t>(k.last, first - 1);
      if (held_before >= 0) {
        Values before = read(v, static_cast<long>(held_before), 1);
        std::memcpy(dst, before.bytes.data(), out_bytes);
        continue;
      }
    }
    for (std::size_t k = 0; k < out_values; ++k) std::memcpy(dst + k * value_bytes, pad.data(), value_bytes);
  }
  return out;
}

std::vector<double> File::read_doubles(const Variable& v) const { return read(v).numbers(); }

}  // namespace zavik::cdf
