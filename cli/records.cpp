#include "records.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cctype>
#include <cstring>

#include "textio/reader.h"
#include "textio/stop.h"
#include "workers/workers.h"
#include "textio/writer.h"
#include "zavik/core/geodetic.h"
#include "zavik/core/geoid.h"
#include "zavik/core/heights.h"
#include "zavik/core/line_reader.h"
#include "zavik/core/time_text.h"

namespace cli {

int worker_threads(const Common& common) { return common.threads > 0 ? common.threads : zavik_30::worker_count(); }

void check_height_reference(const Columns& c) {
  if (!c.msl) return;
  if (c.geocentric) fail("--height-reference msl: geocentric radii have no sea level; give heights", textio::kInputStatus);
  const std::string problem = zavik::geoid_problem();
  if (!problem.empty()) fail("--height-reference msl: " + problem, textio::kInputStatus);
}

void warn_height_unit(const Columns& c, const Failure& failure) {
  if (c.height_unit_stated || c.geocentric || failure.doubt_line < 0) return;
  warn_doubtful_height(failure.doubt_km);
}

bool LineSource::next(std::size_t max, std::vector<std::string_view>& lines, std::vector<long>& numbers) {
  lines.clear();
  numbers.clear();
  held_.erase(0, used_);
  used_ = 0;
  std::size_t newlines = static_cast<std::size_t>(std::count(held_.begin(), held_.end(), '\n'));
  while (newlines < max && !eof_) {
    char chunk[1 << 16];
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, f_);
    if (got == 0) {
      if (std::ferror(f_)) {
        const int err = errno;
        fail(textio::printable(name_) + ": cannot read: " + std::strerror(err), textio::kInputStatus);
      }
      eof_ = true;
    }
    newlines += static_cast<std::size_t>(std::count(chunk, chunk + got, '\n'));
    held_.append(chunk, got);
    if (!started_ && (held_.size() >= 3 || eof_)) {
      // A UTF-8 byte-order mark, which some editors put first, is no part of the data.
      if (held_.compare(0, 3, "\xEF\xBB\xBF") == 0) held_.erase(0, 3);
      started_ = true;
    }
  }
  std::size_t pos = 0;
  while (lines.size() < max) {
    const std::size_t end = held_.find('\n', pos);
    if (end == std::string::npos) break;
    lines.emplace_back(held_.data() + pos, end - pos);
    numbers.push_back(++line_);
    pos = end + 1;
  }
  if (eof_ && lines.size() < max && pos < held_.size()) {  // a last line without its end
    lines.emplace_back(held_.data() + pos, held_.size() - pos);
    numbers.push_back(++line_);
    pos = held_.size();
  }
  used_ = pos;
  return !lines.empty();
}

std::FILE* open_input(const std::string& in, std::string& name) {
  if (in == "-") {
    name = "standard input";
    return stdin;
  }
  name = in;
  std::FILE* f = std::fopen(in.c_str(), "rb");
  if (f == nullptr) {
    const int err = errno;
    fail(textio::printable(in) + ": cannot read the file: " + std::strerror(err), textio::kInputStatus);
  }
  return f;
}

RecordInput::RecordInput(const Columns& c, const zavik::PointEngine& engine, int threads, const std::string& in,
                         bool& warned)
    : columns_(c), engine_(engine), threads_(threads), warned_(warned) {
  file_ = open_input(in, name_);
  source_ = std::make_unique<LineSource>(file_, name_);
}

RecordInput::~RecordInput() {
  if (file_ != nullptr && file_ != stdin) std::fclose(file_);
}

bool RecordInput::next(Block& block) {
  if (!source_->next(kBlock, lines_, numbers_)) return false;
  for (auto l : lines_) bytes_ += static_cast<double>(l.size() + 1);
  if (first_) {
    std::string why;
    if (!take_header(columns_, name_, lines_, numbers_, layout_, why)) fail(why, textio::kInputStatus);
    first_ = false;
  }
  Failure failure;
  parse_block(columns_, engine_, name_, lines_, numbers_, threads_, block, failure, layout_);
  if (failure.line >= 0) fail(failure.what, failure.status());
  if (!warned_ && failure.doubt_line >= 0) {
    warn_height_unit(columns_, failure);
    warned_ = true;
  }
  return true;
}

}  // namespace cli
