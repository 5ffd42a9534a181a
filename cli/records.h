// The records of zavik point and series: lines read a block at a time,
// parsed in parallel into positions, with the first failure by line.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "points.h"
#include "zavik/core/heights.h"
#include "zavik/synthesis/point_engine.h"
#include "zavik/workflows/records.h"

namespace cli {

// The request layer's records, as the command reads and writes them.
inline constexpr std::size_t kBlock = zavik::kRecordBlock;
using Block = zavik::RecordBlock;
using Failure = zavik::RecordFailure;
using zavik::parse_block;
using zavik::RecordLayout;
using zavik::split_record;
using zavik::take_header;

// Sets record r of the block from its position (zavik::place_record).
inline bool place(const Columns& c, Block& b, std::size_t r, double lat, double lon, double h, std::string& why) {
  return zavik::place_record(c, b, r, lat, lon, h, why);
}

// The threads the command uses: --threads, else the default count.
int worker_threads(const Common& common);

// Ends the command (status 2) for heights above mean sea level that cannot
// be had: with geocentric radii, or where PROJ finds no EGM96 grid.
void check_height_reference(const Columns& c);

// The warning on standard error, once, for a height of failure's doubt
// (none when a unit was stated for the run or there was no such height).
void warn_height_unit(const Columns& c, const Failure& failure);

// The input in ("-": standard input) opened for reading, and in name the
// name its messages give it; a file that cannot be opened ends the command.
std::FILE* open_input(const std::string& in, std::string& name);

// Lines of an input, a block at a time, with their numbers; memory stays
// that of one block whatever the input's length. A UTF-8 byte-order mark
// before the first line is skipped.
class LineSource {
 public:
  LineSource(std::FILE* f, std::string name) : f_(f), name_(std::move(name)) {}
  // Up to max lines (without their line ends), valid until the next call;
  // false at the end of input. A failed read ends the command.
  bool next(std::size_t max, std::vector<std::string_view>& lines, std::vector<long>& numbers);

 private:
  std::FILE* f_;
  std::string name_;
  std::string held_;
  std::size_t used_ = 0;
  long line_ = 0;
  bool eof_ = false, started_ = false;
};


// The records of one input ("-": standard input), a block at a time, as
// point and coords read them: a first line of column names taken, each
// block parsed on the pool, a bad record ending the command (naming its
// line), and the first height of the run above kHeightUnitDoubtKm with no
// unit stated warned of once (warned: the run's flag).
class RecordInput {
 public:
  RecordInput(const Columns& c, const zavik::PointEngine& engine, int threads, const std::string& in, bool& warned);
  ~RecordInput();
  RecordInput(const RecordInput&) = delete;
  RecordInput& operator=(const RecordInput&) = delete;
  const std::string& name() const { return name_; }
  // The next block's records into block; false at the end of the input.
  bool next(Block& block);
  // Bytes of the lines of the blocks read so far, line ends included.
  double bytes_read() const { return bytes_; }

 private:
  const Columns& columns_;
  const zavik::PointEngine& engine_;
  int threads_;
  bool& warned_;
  std::string name_;
  std::FILE* file_ = nullptr;
  std::unique_ptr<LineSource> source_;
  RecordLayout layout_;
  bool first_ = true;
  double bytes_ = 0;
  std::vector<std::string_view> lines_;
  std::vector<long> numbers_;
};

}  // namespace cli
