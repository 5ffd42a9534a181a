// The reader's view of a file's bytes: records opened at an offset with
// their size and type checked, and fields read in order inside them, each
// read checked against the record's end. Offsets and sizes are 8 bytes in
// version 3, 4 bytes before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zavik/formats/cdf/cdf.h"
#include "zavik/formats/cdf/cdf_bytes.h"

namespace zavik::cdf {

struct File::Bytes {
  const unsigned char* data = nullptr;
  std::uint64_t size = 0;
  std::vector<unsigned char> owned;  // the file's bytes when read or decompressed, not mapped
  void* map = nullptr;
  std::size_t map_size = 0;
  ~Bytes();
};

class View {
 public:
  View(const std::string& name, const unsigned char* data, std::uint64_t size, bool v3)
      : name_(name), data_(data), size_(size), v3_(v3) {}
  [[noreturn]] void fail(std::uint64_t at, const std::string& why) const;
  std::uint64_t size() const { return size_; }
  const unsigned char* data() const { return data_; }
  bool v3() const { return v3_; }
  const std::string& name() const { return name_; }

  // A record at an offset: its header inside the file, its size at least
  // its header and inside the file, its type one of those expected (any
  // when `types` is empty).
  class Record;
  Record open(std::uint64_t at, std::initializer_list<int> types, const char* what) const;

 private:
  const std::string& name_;
  const unsigned char* data_;
  std::uint64_t size_;
  bool v3_;
};

class View::Record {
 public:
  Record(const View& view, std::uint64_t at, std::uint64_t size, int type, std::uint64_t pos)
      : view_(view), at_(at), size_(size), type_(type), pos_(pos) {}
  std::uint64_t at() const { return at_; }
  std::uint64_t size() const { return size_; }
  int type() const { return type_; }
  std::uint64_t pos() const { return pos_; }
  std::uint64_t left() const { return at_ + size_ - pos_; }
  [[noreturn]] void fail(const std::string& why) const { view_.fail(at_, why); }
  std::int32_t i32() {
    need(4);
    const std::int32_t v = static_cast<std::int32_t>(get_be32(view_.data() + pos_));
    pos_ += 4;
    return v;
  }
  std::int64_t i64() {
    need(8);
    const std::int64_t v = static_cast<std::int64_t>(get_be64(view_.data() + pos_));
    pos_ += 8;
    return v;
  }
  // An offset or a size: 8 bytes in version 3, 4 before; negative refused.
  std::uint64_t off(const char* what) {
    const std::int64_t v = view_.v3() ? i64() : i32();
    if (v < 0 && v != -1) fail(std::string(what) + " is negative (" + std::to_string(v) + ")");
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
  }
  // A count that must lie in [lo, hi].
  std::int32_t count(const char* what, std::int64_t lo, std::int64_t hi) {
    const std::int32_t v = i32();
    if (v < lo || v > hi)
      fail(std::string(what) + " " + std::to_string(v) + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
    return v;
  }
  // A name of `length` bytes, up to its first NUL.
  std::string text(std::size_t length);
  const unsigned char* bytes(std::uint64_t length) {
    need(length);
    const unsigned char* p = view_.data() + pos_;
    pos_ += length;
    return p;
  }
  void need(std::uint64_t length) const {
    if (length > left())
      fail("the record of " + std::to_string(size_) + " bytes ends before its fields do (" + std::to_string(length) +
           " more bytes wanted at byte " + std::to_string(pos_) + ")");
  }

 private:
  const View& view_;
  std::uint64_t at_, size_;
  int type_;
  std::uint64_t pos_;
};

}  // namespace zavik::cdf
