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

namespace cli {

// Records read, evaluated and written together.
inline constexpr std::size_t kBlock = 1 << 16;

// The records of one block: their text as read and their positions.
struct Block {
  std::vector<std::string> fields;  // the input fields, joined by the output separator
  std::vector<double> mjd, radius, colat, lon, cos_delta, sin_delta;
  std::vector<double> lat;  // the latitude as given (geodetic, or geocentric with --geocentric)
  std::vector<long> line;  // line numbers, for diagnostics
  std::size_t size() const { return mjd.size(); }
  // n records, those beyond the old size geocentric (no rotation).
  void resize(std::size_t n) {
    fields.resize(n);
    mjd.resize(n);
    radius.resize(n);
    colat.resize(n);
    lon.resize(n);
    lat.resize(n);
    cos_delta.resize(n, 1.0);
    sin_delta.resize(n, 0.0);
    line.resize(n);
  }
  void reset(std::size_t n) {
    resize(0);
    resize(n);
  }
};

// The first failure of a block, by line.
struct Failure {
  long line = -1;
  zavik::Error::Kind kind = zavik::Error::kInput;
  std::string what;
  int status() const { return zavik::Error(kind, "").status(); }
  // The first record whose height (km) is above kHeightUnitDoubtKm with no
  // unit stated, for the warning.
  long doubt_line = -1;
  double doubt_km = 0;
  void doubt(long at, double km) {
    if (doubt_line < 0 || at < doubt_line) {
      doubt_line = at;
      doubt_km = km;
    }
  }
  void note(long at, zavik::Error::Kind k, const std::string& why) {
    if (line < 0 || at < line) {
      line = at;
      kind = k;
      what = why;
    }
  }
};

// The threads the command uses: --threads, else the default count.
int worker_threads(const Common& common);

// Ends the command (status 2) for heights above mean sea level that cannot
// be had: with geocentric radii, or where PROJ finds no EGM96 grid.
void check_height_reference(const Columns& c);

// The warning on standard error, once, for a height of failure's doubt
// (none when a unit was stated for the run or there was no such height).
void warn_height_unit(const Columns& c, const Failure& failure);

// Sets record r of the block from its position (geodetic latitude,
// longitude and height in km, or geocentric latitude and radius with
// --geocentric); false with the reason.
bool place(const Columns& c, Block& b, std::size_t r, double lat, double lon, double h, std::string& why);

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

// Where a record's fields are: by position (TIME LAT LON [HEIGHT]), or
// where a first line of column names put them.
struct RecordLayout {
  int time = 0, lat = 1, lon = 2, place = 3;  // place < 0: no height column (0 km)
  bool named = false;                         // from a line of names: every record has `fields` fields
  std::size_t fields = 0;
  bool unit_named = false;                    // the height column's name gave its unit ("height_m")
  zavik::HeightUnit unit = zavik::HeightUnit::kKm;
};

// The fields of a record line: separated by blanks, tabs or commas, or by
// semicolons where the line has one (blanks around them trimmed); a field
// may be quoted ("2025-01-01"), quotes removed. False with why for a quote
// left open.
bool split_record(std::string_view line, std::vector<std::string_view>& fields, std::string& why);

// The first line of an input that holds fields, when it is a line of
// column names (its first field no time, every field a name): taken out of
// lines and numbers, and its names, where they name the time, latitude,
// longitude and height (time/date, lat/latitude, lon/longitude, height/alt
// or height_km, height_m, height_ft; radius with geocentric), set the
// layout. A line of names that names none of them leaves the layout by
// position. False, with why (naming the input and line), for names that name the time, lat and lon
// only in part, or twice.
bool take_header(const Columns& c, const std::string& name, std::vector<std::string_view>& lines,
                 std::vector<long>& numbers, RecordLayout& layout, std::string& why);

// Parses the lines of a block into records: "TIME LAT LON HEIGHT" (or
// RADIUS, in the columns' height unit unless the field names its own),
// fields separated by blanks, tabs or commas, '#' starting a comment, blank
// lines skipped; each record checked by the engine. The first failure by
// line goes into failure, and so does the first doubtful height.
void parse_block(const Columns& c, const zavik::PointEngine& engine, const std::string& name,
                 const std::vector<std::string_view>& lines, const std::vector<long>& numbers, int threads,
                 Block& b, Failure& failure, const RecordLayout& layout = RecordLayout());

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
