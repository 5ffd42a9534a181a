#include "zavik/formats/cdf/cdf_writer.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "zavik/core/error.h"
#include "zavik/formats/cdf/cdf_bytes.h"

namespace zavik::cdf {

static_assert(std::endian::native == std::endian::little, "the writer stores host-order values as little-endian");

long NewVariable::records() const {
  std::size_t per = values.elements * type_size(values.type);
  for (std::size_t d : dims) per *= d;
  return per == 0 ? 0 : static_cast<long>(values.bytes.size() / per);
}

Values text_values(const std::string& text) {
  Values v;
  v.type = DataType::kChar;
  // An empty text is one blank: an entry holds at least one element.
  const std::string held = text.empty() ? std::string(" ") : text;
  v.elements = held.size();
  v.bytes.resize(held.size());
  std::memcpy(v.bytes.data(), held.data(), held.size());
  return v;
}

namespace {
template <class T>
Values raw_values(DataType type, const std::vector<T>& v) {
  Values out;
  out.type = type;
  out.bytes.resize(v.size() * sizeof(T));
  if (!v.empty()) std::memcpy(out.bytes.data(), v.data(), out.bytes.size());
  return out;
}
}  // namespace

Values double_values(const std::vector<double>& v) { return raw_values(DataType::kDouble, v); }
Values tt2000_values(const std::vector<std::int64_t>& v) { return raw_values(DataType::kTT2000, v); }
Values epoch_values(const std::vector<double>& v) { return raw_values(DataType::kEpoch, v); }
Values int_values(DataType type, const std::vector<std::int64_t>& v) {
  Values out;
  out.type = type;
  const std::size_t size = type_size(type);
  out.bytes.resize(v.size() * size);
  for (std::size_t i = 0; i < v.size(); ++i) {
    const std::int64_t x = v[i];
    std::memcpy(out.bytes.data() + i * size, &x, size);  // the low bytes, little-endian
  }
  return out;
}

namespace {

constexpr std::uint64_t kNone = ~std::uint64_t(0);  // an offset that points nowhere (-1)

void put_i32(std::vector<unsigned char>& b, std::int32_t v) { put_be32(b, static_cast<std::uint32_t>(v)); }
void put_name(std::vector<unsigned char>& b, const std::string& name) {
  for (std::size_t i = 0; i < 256; ++i) b.push_back(i < name.size() ? static_cast<unsigned char>(name[i]) : 0);
}
// Starts a record: its size patched by end_record.
std::size_t begin_record(std::vector<unsigned char>& b, int type) {
  const std::size_t at = b.size();
  put_be64(b, 0);
  put_i32(b, type);
  return at;
}
void end_record(std::vector<unsigned char>& b, std::size_t at) { set_be64(b, at, b.size() - at); }

void check_name(const std::string& name, const char* what, std::set<std::string>& seen) {
  if (name.empty() || name.size() > 255)
    throw Error(Error::kInput, std::string("a CDF ") + what + " name must have 1 to 255 characters: '" + name + "'");
  if (!seen.insert(name).second) throw Error(Error::kInput, std::string("the CDF ") + what + " '" + name + "' is given twice");
}

// Values in the file's byte order.
std::vector<unsigned char> stored(const Values& v, bool big_endian) {
  std::vector<unsigned char> out = v.bytes;
  if (big_endian) swap_bytes(out.data(), out.size(), v.type == DataType::kEpoch16 ? 8 : type_size(v.type));
  return out;
}

// Records of several dimensions from row-major to column-major order.
std::vector<unsigned char> column_major(const std::vector<unsigned char>& in, const std::vector<std::size_t>& dims,
                                        std::size_t value_bytes) {
  std::size_t per = 1;
  for (std::size_t d : dims) per *= d;
  std::vector<unsigned char> out(in.size());
  const std::size_t record = per * value_bytes;
  std::vector<std::size_t> idx(dims.size());
  for (std::size_t r = 0; record > 0 && r < in.size() / record; ++r) {
    std::fill(idx.begin(), idx.end(), 0);
    for (std::size_t k = 0; k < per; ++k) {
      std::size_t p = 0;
      for (std::size_t d = dims.size(); d-- > 0;) p = p * dims[d] + idx[d];
      std::memcpy(out.data() + r * record + p * value_bytes, in.data() + r * record + k * value_bytes, value_bytes);
      for (std::size_t d = dims.size(); d-- > 0;) {
        if (++idx[d] < dims[d]) break;
        idx[d] = 0;
      }
    }
  }
  return out;
}

// Writes one attribute entry (AEDR) and returns where it starts.
std::size_t put_entry(std::vector<unsigned char>& b, int type, int attr, int number, const Values& v, bool big_endian) {
  const std::size_t at = begin_record(b, type);
  put_be64(b, 0);  // the next entry, patched
  put_i32(b, attr);
  put_i32(b, static_cast<int>(v.type));
  put_i32(b, number);
  const std::size_t n = is_text(v.type) ? v.bytes.size() : v.count();
  if (n == 0) throw Error(Error::kInput, "a CDF attribute entry must hold at least one value");
  put_i32(b, static_cast<std::int32_t>(n));
  put_i32(b, is_text(v.type) ? 1 : 0);  // the number of strings
  put_i32(b, 0);
  put_i32(b, 0);
  put_i32(b, -1);
  put_i32(b, -1);
  const std::vector<unsigned char> bytes = stored(v, big_endian);
  b.insert(b.end(), bytes.begin(), bytes.end());
  end_record(b, at);
  return at;
}

// The zVDRs, each followed by its compression parameters, index and
// records; the first linked from the GDR's field at `link`.
void put_variables(std::vector<unsigned char>& b, const NewFile& file, std::size_t link) {
  for (std::size_t k = 0; k < file.variables.size(); ++k) {
    const NewVariable& v = file.variables[k];
    const long records = v.records();
    const std::size_t record_bytes = records > 0 ? v.values.bytes.size() / static_cast<std::size_t>(records) : 0;
    // Records a block: some 1 MiB of them compressed, 64 MiB stored.
    const std::size_t block_bytes = v.gzip ? (std::size_t(1) << 20) : (std::size_t(1) << 26);
    const long per_block = record_bytes == 0 ? 1 : std::max<long>(1, static_cast<long>(block_bytes / record_bytes));
    const std::size_t at = begin_record(b, kzVDR);
    set_be64(b, link, at);
    link = b.size();
    put_be64(b, 0);  // next VDR
    put_i32(b, static_cast<int>(v.values.type));
    put_i32(b, static_cast<std::int32_t>(records - 1));
    const std::size_t vxr_links = b.size();
    put_be64(b, 0);
    put_be64(b, 0);
    put_i32(b, (v.record_varies ? 1 : 0) | (v.gzip ? 4 : 0));
    for (std::int32_t x : {0, 0, -1, -1}) put_i32(b, x);
    put_i32(b, static_cast<std::int32_t>(v.values.elements));
    put_i32(b, static_cast<std::int32_t>(k));
    const std::size_t cpr_link = b.size();
    put_be64(b, kNone);
    put_i32(b, v.gzip ? static_cast<std::int32_t>(per_block) : 0);
    put_name(b, v.name);
    put_i32(b, static_cast<std::int32_t>(v.dims.size()));
    for (std::size_t d : v.dims) put_i32(b, static_cast<std::int32_t>(d));
    for (std::size_t d = 0; d < v.dims.size(); ++d) put_i32(b, -1);
    end_record(b, at);
    if (v.gzip) {
      const std::size_t cpr = begin_record(b, kCPR);
      set_be64(b, cpr_link, cpr);
      for (std::int32_t x : {static_cast<std::int32_t>(kGzip), 0, 1, file.gzip_level}) put_i32(b, x);
      end_record(b, cpr);
    }
    if (records == 0) continue;
    std::vector<unsigned char> values = stored(v.values, file.big_endian);
    if (file.column_major && v.dims.size() > 1)
      values = column_major(values, v.dims, v.values.elements * type_size(v.values.type));
    const long blocks = (records + per_block - 1) / per_block;
    const std::size_t vxr = begin_record(b, kVXR);
    set_be64(b, vxr_links, vxr);
    set_be64(b, vxr_links + 8, vxr);
    put_be64(b, 0);
    put_i32(b, static_cast<std::int32_t>(blocks));
    put_i32(b, static_cast<std::int32_t>(blocks));
    for (long i = 0; i < blocks; ++i) put_i32(b, static_cast<std::int32_t>(i * per_block));
    for (long i = 0; i < blocks; ++i) put_i32(b, static_cast<std::int32_t>(std::min(records, (i + 1) * per_block) - 1));
    const std::size_t offsets = b.size();
    for (long i = 0; i < blocks; ++i) put_be64(b, 0);
    end_record(b, vxr);
    for (long i = 0; i < blocks; ++i) {
      const long first = i * per_block, last = std::min(records, first + per_block) - 1;
      const unsigned char* data = values.data() + static_cast<std::size_t>(first) * record_bytes;
      const std::size_t length = static_cast<std::size_t>(last - first + 1) * record_bytes;
      const std::size_t r = begin_record(b, v.gzip ? kCVVR : kVVR);
      set_be64(b, offsets + 8 * static_cast<std::size_t>(i), r);
      if (v.gzip) {
        const std::vector<unsigned char> packed = deflate_gzip(data, length, file.gzip_level);
        put_i32(b, 0);
        put_be64(b, packed.size());
        b.insert(b.end(), packed.begin(), packed.end());
      } else {
        b.insert(b.end(), data, data + length);
      }
      end_record(b, r);
    }
  }
}

}  // namespace

std::vector<unsigned char> cdf_file_bytes(const NewFile& file) {
  std::set<std::string> attr_names, var_names;
  // Attributes: the globals, then the variables' in their first use's order.
  std::vector<std::string> var_attrs;
  for (const auto& [name, entries] : file.globals) check_name(name, "attribute", attr_names);
  for (const NewVariable& v : file.variables) {
    check_name(v.name, "variable", var_names);
    for (const auto& [name, value] : v.attributes) {
      if (std::find(var_attrs.begin(), var_attrs.end(), name) != var_attrs.end()) continue;
      check_name(name, "attribute", attr_names);
      var_attrs.push_back(name);
    }
    std::size_t per = v.values.elements * type_size(v.values.type);
    for (std::size_t d : v.dims) per *= d;
    if (per == 0 || v.values.bytes.size() % per != 0 || v.dims.size() > 10)
      throw Error(Error::kInput, "the CDF variable '" + v.name + "' holds values that do not fill whole records");
    if (!v.record_varies && v.records() > 1)
      throw Error(Error::kInput, "the CDF variable '" + v.name + "' varies by no record but holds several");
  }
  std::vector<unsigned char> b;
  put_be32(b, kMagicV3);
  put_be32(b, kUncompressed);
  // CDR.
  const std::size_t cdr = begin_record(b, kCDR);
  put_be64(b, 0);  // GDR offset
  put_i32(b, 3);
  put_i32(b, 9);
  put_i32(b, file.big_endian ? 1 : 6);         // network (big-endian) or IBM PC (little-endian) IEEE values
  put_i32(b, file.column_major ? 2 : 3);       // single file, row- or column-major
  for (std::int32_t v : {0, 0, 0, 2, -1}) put_i32(b, v);
  const std::string notice = "Common Data Format (CDF)\nwritten by zavik";
  put_name(b, notice);
  end_record(b, cdr);
  // GDR.
  const std::size_t gdr = begin_record(b, kGDR);
  set_be64(b, cdr + 12, gdr);
  put_be64(b, 0);  // rVDR head
  const std::size_t gdr_zvdr = b.size();
  put_be64(b, 0);
  const std::size_t gdr_adr = b.size();
  put_be64(b, 0);
  const std::size_t gdr_eof = b.size();
  put_be64(b, 0);
  put_i32(b, 0);  // rVariables
  put_i32(b, static_cast<std::int32_t>(file.globals.size() + var_attrs.size()));
  put_i32(b, -1);  // rMaxRec
  put_i32(b, 0);   // rNumDims
  put_i32(b, static_cast<std::int32_t>(file.variables.size()));
  put_be64(b, 0);  // UIR head
  put_i32(b, 0);
  put_i32(b, 20170101);  // the leap-second table's last entry, as YYYYMMDD
  put_i32(b, -1);
  end_record(b, gdr);
  // ADRs, each followed by its entries.
  std::size_t link = gdr_adr;
  auto put_adr = [&](const std::string& name, int number, bool global, auto&& entries) {
    const std::size_t at = begin_record(b, kADR);
    set_be64(b, link, at);
    link = b.size();
    put_be64(b, 0);  // next ADR
    const std::size_t gr_head = b.size();
    put_be64(b, 0);
    put_i32(b, global ? 1 : 2);
    put_i32(b, number);
    const std::size_t counts = b.size();
    for (std::int32_t v : {0, -1, 0}) put_i32(b, v);
    const std::size_t z_head = b.size();
    put_be64(b, 0);
    for (std::int32_t v : {0, -1, -1}) put_i32(b, v);
    put_name(b, name);
    end_record(b, at);
    int n = 0, max = -1;
    std::size_t entry_link = global ? gr_head : z_head;
    entries([&](int entry_number, const Values& v) {
      const std::size_t e = put_entry(b, global ? kAgrEDR : kAzEDR, number, entry_number, v, file.big_endian);
      set_be64(b, entry_link, e);
      entry_link = e + 12;
      ++n;
      max = std::max(max, entry_number);
    });
    const std::size_t count_at = global ? counts : z_head + 8;
    set_be32(b, count_at, static_cast<std::uint32_t>(n));
    set_be32(b, count_at + 4, static_cast<std::uint32_t>(max));
  };
  int attr_number = 0;
  for (const auto& [name, entries] : file.globals) {
    put_adr(name, attr_number++, true, [&](auto&& put) {
      for (std::size_t e = 0; e < entries.size(); ++e) put(static_cast<int>(e), entries[e]);
    });
  }
  for (const std::string& name : var_attrs) {
    put_adr(name, attr_number++, false, [&](auto&& put) {
      for (std::size_t k = 0; k < file.variables.size(); ++k)
        for (const auto& [n, value] : file.variables[k].attributes)
          if (n == name) put(static_cast<int>(k), value);
    });
  }
  put_variables(b, file, gdr_zvdr);
  set_be64(b, gdr_eof, b.size());
  return b;
}

void write_cdf_file(const std::string& path, const NewFile& file) {
  const std::vector<unsigned char> bytes = cdf_file_bytes(file);
  const std::string temp = path + ".part" + std::to_string(::getpid());
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) throw Error(Error::kResource, path + ": cannot be written: " + std::strerror(errno), path);
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  if (!ok || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    std::remove(temp.c_str());
    throw Error(Error::kResource, path + ": cannot be written: " + std::strerror(e), path);
  }
}

}  // namespace zavik::cdf
