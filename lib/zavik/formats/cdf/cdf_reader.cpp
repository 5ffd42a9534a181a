// The descriptor records of a CDF: the file's (CDR, GDR), its attributes
// (ADR and their entries, AEDR) and its variables (VDR).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "zavik/core/error.h"
#include "zavik/formats/cdf/cdf.h"
#include "zavik/formats/cdf/cdf_bytes.h"
#include "zavik/formats/cdf/cdf_view.h"

namespace zavik::cdf {

namespace {

// The most dimensions a variable may have.
constexpr int kMaxDims = 10;
// Bytes of one record, and values of one attribute entry, at most.
constexpr std::uint64_t kMaxRecordBytes = std::uint64_t(1) << 31;

// The values' byte order of an encoding; false for the VAX encodings,
// whose floating point is not IEEE.
bool encoding_order(int encoding, bool& big) {
  switch (encoding) {
    case 1: case 2: case 5: case 7: case 9: case 11: case 12: big = true; return true;   // network, Sun, SGi, IBM RS, PPC, HP, NeXT
    case 4: case 6: case 13: case 16: big = false; return true;                          // DECstation, IBM PC, Alpha OSF1, Alpha VMS IEEE
    default: return false;
  }
}

}  // namespace

File::Bytes::~Bytes() {
  if (map != nullptr) munmap(map, map_size);
}

void View::fail(std::uint64_t at, const std::string& why) const {
  throw Error(Error::kInput, name_ + ": byte " + std::to_string(at) + ": " + why, name_);
}

View::Record View::open(std::uint64_t at, std::initializer_list<int> types, const char* what) const {
  const std::uint64_t head = v3_ ? 12 : 8;
  if (at < 8 || at > size_ || head > size_ - at)
    fail(at, std::string("the ") + what + " record lies outside the file of " + std::to_string(size_) + " bytes");
  const std::int64_t size = v3_ ? static_cast<std::int64_t>(get_be64(data_ + at))
                                : static_cast<std::int32_t>(get_be32(data_ + at));
  const int type = static_cast<std::int32_t>(get_be32(data_ + at + (v3_ ? 8 : 4)));
  if (size < static_cast<std::int64_t>(head) || static_cast<std::uint64_t>(size) > size_ - at)
    fail(at, std::string("the ") + what + " record's size " + std::to_string(size) + " does not fit the file of " +
                 std::to_string(size_) + " bytes");
  bool ok = types.size() == 0;
  for (int t : types) ok = ok || t == type;
  if (!ok) fail(at, std::string("a record of type ") + std::to_string(type) + " where the " + what + " record should be");
  return Record(*this, at, static_cast<std::uint64_t>(size), type, at + head);
}

std::string View::Record::text(std::size_t length) {
  const unsigned char* p = bytes(length);
  std::size_t n = 0;
  while (n < length && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

File::File(const std::string& path) : name_(path), bytes_(std::make_unique<Bytes>()) {
  // Not blocking: a FIFO or a device is refused at once, not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw Error(Error::kInput, path + ": cannot be read: " + std::strerror(errno), path);
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Error(Error::kInput, path + ": is not a file that can be read", path);
  }
  bytes_->size = static_cast<std::uint64_t>(st.st_size);
  if (bytes_->size > 0) {
    // Mapped, so that what is not read is never held.
    void* m = mmap(nullptr, static_cast<std::size_t>(bytes_->size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (m == MAP_FAILED) {
      ::close(fd);
      throw Error(Error::kInput, path + ": cannot be read: " + std::strerror(errno), path);
    }
    bytes_->map = m;
    bytes_->map_size = static_cast<std::size_t>(bytes_->size);
    bytes_->data = static_cast<const unsigned char*>(m);
  }
  ::close(fd);
  parse();
}

File::File(std::string name, std::vector<unsigned char> bytes) : name_(std::move(name)), bytes_(std::make_unique<Bytes>()) {
  bytes_->owned = std::move(bytes);
  bytes_->data = bytes_->owned.data();
  bytes_->size = bytes_->owned.size();
  parse();
}

File::~File() = default;
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;

namespace {

// The whole file's compression undone: the CCR at byte 8 holds the file
// after its magic numbers, GZIP-compressed.
void uncompress_file(const std::string& name, File::Bytes& b, bool v3) {
  const View view(name, b.data, b.size, v3);
  View::Record ccr = view.open(8, {kCCR}, "compressed file's (CCR)");
  const std::uint64_t cpr_at = ccr.off("the CPR offset");
  const std::uint64_t usize = ccr.off("the uncompressed size");
  (void)ccr.i32();
  const std::uint64_t clen = ccr.left();
  const unsigned char* cdata = ccr.bytes(clen);
  View::Record cpr = view.open(cpr_at, {kCPR}, "compression parameters' (CPR)");
  const int ctype = cpr.i32();
  if (ctype != kGzip)
    view.fail(cpr.at(), "the file is compressed by " + compression_name(ctype) + ", which is not read (only GZIP is)");
  if (usize > clen * kMaxInflateRatio + 1024 || usize > (std::uint64_t(1) << 40))
    view.fail(ccr.at(), "the uncompressed size " + std::to_string(usize) + " cannot come of " + std::to_string(clen) +
                            " compressed bytes");
  std::vector<unsigned char> out(static_cast<std::size_t>(usize) + 8);
  std::memcpy(out.data(), b.data, 4);
  set_be32(out, 4, kUncompressed);
  std::string why;
  if (!inflate_exact(cdata, static_cast<std::size_t>(clen), out.data() + 8, static_cast<std::size_t>(usize), why))
    view.fail(ccr.at(), why);
  if (b.map != nullptr) munmap(b.map, b.map_size);
  b.map = nullptr;
  b.owned = std::move(out);
  b.data = b.owned.data();
  b.size = b.owned.size();
}

// The records of a list (ADRs, VDRs, AEDRs), each once: a list that
// returns to a record it passed, or ends before its count, is refused.
template <class Each>
void walk_list(const View& view, std::uint64_t head, std::int64_t count, std::uint64_t from, const char* what,
               Each&& each) {
  std::unordered_set<std::uint64_t> seen;
  std::uint64_t at = head;
  for (std::int64_t i = 0; i < count; ++i) {
    if (at == 0)
      view.fail(from, std::string("the list of ") + what + " ends after " + std::to_string(i) + " of its " +
                          std::to_string(count));
    if (!seen.insert(at).second) view.fail(at, std::string("the list of ") + what + " returns to this record");
    at = each(at);
  }
}

// A variable's descriptor (VDR), appended to out; the next VDR's offset.
std::uint64_t read_vdr(const View& view, std::uint64_t at, bool z, const std::vector<std::size_t>& r_dims,
                       bool big_endian, std::vector<Variable>& out) {
  View::Record r = view.open(at, {z ? kzVDR : krVDR}, z ? "zVariable (zVDR)" : "rVariable (rVDR)");
  Variable v;
  v.z = z;
  v.vdr_offset = at;
  const std::uint64_t next = r.off("the next VDR");
  const int type = r.i32();
  if (type_size(type) == 0) r.fail("a variable of data type " + std::to_string(type) + ", which the format does not define");
  v.type = static_cast<DataType>(type);
  const std::int32_t max_rec = r.count("the last record's number", -1, INT32_MAX - 1);
  v.records = static_cast<long>(max_rec) + 1;
  v.vxr_head = r.off("the VXR head");
  (void)r.off("the VXR tail");
  const std::int32_t vflags = r.i32();
  const std::int32_t srecords = r.count("the sparse-records kind", 0, 2);
  v.sparse = static_cast<Variable::Sparse>(srecords);
  (void)r.i32();
  (void)r.i32();
  (void)r.i32();
  v.elements = static_cast<std::size_t>(r.count("the number of elements", 1, 1 << 24));
  v.number = r.count("the variable's number", 0, INT32_MAX);
  const std::uint64_t cpr_at = r.off("the CPR offset");
  (void)r.i32();
  v.name = r.text(view.v3() ? 256 : 64);
  v.record_varies = (vflags & 1) != 0;
  std::vector<std::size_t> dims = r_dims;
  if (z) {
    const int nd = r.count("the number of dimensions", 0, kMaxDims);
    dims.clear();
    for (int d = 0; d < nd; ++d) dims.push_back(static_cast<std::size_t>(r.count("a dimension", 1, 1 << 30)));
  }
  v.dims = dims;
  std::uint64_t physical = 1, logical = 1;
  for (std::size_t d = 0; d < dims.size(); ++d) {
    const bool varies = r.i32() != 0;
    v.dim_varies.push_back(varies);
    logical *= dims[d];
    if (varies) physical *= dims[d];
    if (logical * v.elements * type_size(v.type) > kMaxRecordBytes)
      r.fail("a record of more than " + std::to_string(kMaxRecordBytes) + " bytes");
  }
  v.physical_values = static_cast<std::size_t>(physical);
  const std::size_t value_bytes = v.elements * type_size(v.type);
  if ((vflags & 2) != 0) {
    const unsigned char* p = r.bytes(value_bytes);
    v.pad.assign(p, p + value_bytes);
    if (big_endian != (std::endian::native == std::endian::big))
      swap_bytes(v.pad.data(), v.pad.size(), v.type == DataType::kEpoch16 ? 8 : type_size(v.type));
  }
  if ((vflags & 4) != 0) {
    View::Record cpr = view.open(cpr_at, {kCPR, kSPR}, "compression parameters' (CPR)");
    if (cpr.type() == kSPR) cpr.fail("the variable '" + v.name + "' has sparse arrays, which are not read");
    v.compression = cpr.i32();
    if (v.compression != kGzip)
      cpr.fail("the variable '" + v.name + "' is compressed by " + compression_name(v.compression) +
               ", which is not read (only GZIP is)");
  }
  out.push_back(std::move(v));
  return next;
}

}  // namespace

void File::parse() {
  Bytes& b = *bytes_;
  if (b.size < 8) throw Error(Error::kInput, name_ + ": byte 0: too short for a CDF (" + std::to_string(b.size) + " bytes)", name_);
  const std::uint32_t magic = get_be32(b.data), magic2 = get_be32(b.data + 4);
  if (magic != kMagicV3 && magic != kMagicV26) {
    if (magic == kUncompressed)
      throw Error(Error::kInput, name_ + ": byte 0: a CDF older than version 2.6, which is not read", name_);
    throw Error(Error::kInput, name_ + ": byte 0: not a CDF (no CDF magic number)", name_);
  }
  const bool v3 = magic == kMagicV3;
  if (magic2 == kCompressed) {
    compressed_ = true;
    uncompress_file(name_, b, v3);
  } else if (magic2 != kUncompressed) {
    throw Error(Error::kInput, name_ + ": byte 4: not a CDF (its second magic number is neither of the two)", name_);
  }
  const View view(name_, b.data, b.size, v3);
  // CDR: the file's version, encoding and layout.
  View::Record cdr = view.open(8, {kCDR}, "CDF descriptor (CDR)");
  const std::uint64_t gdr_at = cdr.off("the GDR offset");
  version_ = cdr.i32();
  release_ = cdr.i32();
  encoding_ = cdr.i32();
  const std::int32_t flags = cdr.i32();
  (void)cdr.i32();
  (void)cdr.i32();
  increment_ = cdr.i32();
  if (!encoding_order(encoding_, big_endian_))
    view.fail(cdr.at(), "the values' encoding " + std::to_string(encoding_) +
                            (encoding_ == 3 || encoding_ == 14 || encoding_ == 15 ? " is VAX floating point, which is not read"
                                                                                    : " is not one the format defines"));
  row_major_ = (flags & 1) != 0;
  if ((flags & 2) == 0) view.fail(cdr.at(), "a multi-file CDF, which is not read (only single-file CDFs are)");
  // GDR: the lists of variables and attributes.
  View::Record gdr = view.open(gdr_at, {kGDR}, "global descriptor (GDR)");
  const std::uint64_t rvdr_head = gdr.off("the rVDR head"), zvdr_head = gdr.off("the zVDR head");
  const std::uint64_t adr_head = gdr.off("the ADR head");
  (void)gdr.off("the end of file");
  const std::int32_t n_rvars = gdr.count("the number of rVariables", 0, 1 << 24);
  const std::int32_t n_attrs = gdr.count("the number of attributes", 0, 1 << 24);
  (void)gdr.i32();
  const std::int32_t r_ndims = gdr.count("the rVariables' number of dimensions", 0, kMaxDims);
  const std::int32_t n_zvars = gdr.count("the number of zVariables", 0, 1 << 24);
  (void)gdr.off("the UIR head");
  (void)gdr.i32();
  (void)gdr.i32();
  (void)gdr.i32();
  std::vector<std::size_t> r_dims;
  for (int d = 0; d < r_ndims; ++d) r_dims.push_back(static_cast<std::size_t>(gdr.count("an rVariable dimension", 1, 1 << 30)));

  // Variables: rVariables, then zVariables.
  walk_list(view, rvdr_head, n_rvars, gdr.at(), "rVariables",
            [&](std::uint64_t at) { return read_vdr(view, at, false, r_dims, big_endian_, variables_); });
  walk_list(view, zvdr_head, n_zvars, gdr.at(), "zVariables",
            [&](std::uint64_t at) { return read_vdr(view, at, true, r_dims, big_endian_, variables_); });

  // Attributes and their entries.
  const bool swap = big_endian_ != (std::endian::native == std::endian::big);
  auto read_entries = [&](std::uint64_t head, std::int64_t count, std::uint64_t from, bool z, Attribute& a) {
    walk_list(view, head, count, from, "attribute entries", [&](std::uint64_t at) {
      View::Record r = view.open(at, {z ? kAzEDR : kAgrEDR}, "attribute entry (AEDR)");
      const std::uint64_t next = r.off("the next AEDR");
      (void)r.i32();
      const int type = r.i32();
      if (type_size(type) == 0) r.fail("an attribute entry of data type " + std::to_string(type) + ", which the format does not define");
      Entry e;
      e.z = z;
      e.number = r.count("the entry's number", 0, INT32_MAX);
      const std::int32_t n = r.count("the entry's number of elements", 1, INT32_MAX);
      for (int k = 0; k < 5; ++k) (void)r.i32();
      e.value.type = static_cast<DataType>(type);
      const std::uint64_t size = type_size(type);
      if (static_cast<std::uint64_t>(n) * size > r.left())
        r.fail("the entry's " + std::to_string(n) + " values run past its record");
      const unsigned char* p = r.bytes(static_cast<std::uint64_t>(n) * size);
      e.value.elements = is_text(e.value.type) ? static_cast<std::size_t>(n) : 1;
      e.value.bytes.assign(p, p + static_cast<std::size_t>(n) * size);
      if (swap) swap_bytes(e.value.bytes.data(), e.value.bytes.size(), type == 32 ? 8 : size);
      a.entries.push_back(std::move(e));
      return next;
    });
  };
  walk_list(view, adr_head, n_attrs, gdr.at(), "attributes", [&](std::uint64_t at) {
    View::Record r = view.open(at, {kADR}, "attribute (ADR)");
    const std::uint64_t next = r.off("the next ADR");
    const std::uint64_t gr_head = r.off("the gr-entries' head");
    const int scope = r.count("the attribute's scope", 1, 4);
    (void)r.i32();
    const std::int32_t n_gr = r.count("the number of g- or r-entries", 0, INT32_MAX);
    (void)r.i32();
    (void)r.i32();
    const std::uint64_t z_head = r.off("the z-entries' head");
    const std::int32_t n_z = r.count("the number of z-entries", 0, INT32_MAX);
    (void)r.i32();
    (void)r.i32();
    Attribute a;
    a.name = r.text(v3 ? 256 : 64);
    a.global = scope == 1 || scope == 3;
    read_entries(gr_head, n_gr, at, false, a);
    read_entries(z_head, n_z, at, true, a);
    attributes_.push_back(std::move(a));
    return next;
  });
  // Each variable's own entries, by attribute name.
  for (const Attribute& a : attributes_) {
    if (a.global) continue;
    for (const Entry& e : a.entries)
      for (Variable& v : variables_)
        if (v.z == e.z && v.number == e.number) v.attributes.emplace_back(a.name, e.value);
  }
}

std::vector<const Values*> File::global(std::string_view name) const {
  std::vector<const Values*> out;
  for (const Attribute& a : attributes_)
    if (a.global && a.name == name)
      for (const Entry& e : a.entries) out.push_back(&e.value);
  return out;
}

std::string File::global_text(std::string_view name) const {
  const auto entries = global(name);
  return entries.empty() || !is_text(entries[0]->type) ? std::string() : entries[0]->text();
}

const Variable* File::find(std::string_view name) const {
  for (const Variable& v : variables_)
    if (v.name == name) return &v;
  return nullptr;
}

const Variable& File::variable(std::string_view name) const {
  const Variable* v = find(name);
  if (v == nullptr) throw Error(Error::kInput, name_ + ": has no variable '" + std::string(name) + "'", name_);
  return *v;
}

}  // namespace zavik::cdf
