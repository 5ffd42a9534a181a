// Records of time and place as users write them, for every front end:
// fields split (blanks, commas, semicolons, quotes), a first line of
// column names placing them, times, angles and heights with their units,
// and each record checked by the engine, block by block on the pool, with
// the first failure by line. Reading files is the front ends' own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zavik/core/error.h"
#include "zavik/core/heights.h"
#include "zavik/synthesis/point_engine.h"

namespace zavik {

// How records are read.
struct RecordColumns {
  bool geocentric = false;  // positions: geocentric latitude and radius (km) instead of geodetic height
  bool mjd2000 = false;     // times: days since 2000-01-01T00:00
  HeightUnit height_unit = HeightUnit::kKm;  // of heights (and radii) without a unit of their own
  bool height_unit_stated = false;           // the unit was stated for the run
  bool msl = false;  // heights above mean sea level (the EGM96 geoid), not above the ellipsoid
  bool csv = false;  // a record's fields joined by commas (else by blanks) in its text
};

// Records read, evaluated and written together.
inline constexpr std::size_t kRecordBlock = 1 << 16;

// The records of one block: their text as read and their positions.
struct RecordBlock {
  std::vector<std::string> fields;  // the input fields, joined by the columns' separator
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
struct RecordFailure {
  long line = -1;
  Error::Kind kind = Error::kInput;
  std::string what;
  int status() const { return Error(kind, "").status(); }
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
  void note(long at, Error::Kind k, const std::string& why) {
    if (line < 0 || at < line) {
      line = at;
      kind = k;
      what = why;
    }
  }
};

// Sets record r of the block from its position (geodetic latitude,
// longitude and height in km, or geocentric latitude and radius with
// geocentric); false with the reason.
bool place_record(const RecordColumns& c, RecordBlock& b, std::size_t r, double lat, double lon, double h, std::string& why);

// Where a record's fields are: by position (TIME LAT LON [HEIGHT]), or
// where a first line of column names put them.
struct RecordLayout {
  int time = 0, lat = 1, lon = 2, place = 3;  // place < 0: no height column (0 km)
  bool named = false;                         // from a line of names: every record has `fields` fields
  std::size_t fields = 0;
  bool unit_named = false;                    // the height column's name gave its unit ("height_m")
  HeightUnit unit = HeightUnit::kKm;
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
bool take_header(const RecordColumns& c, const std::string& name, std::vector<std::string_view>& lines,
                 std::vector<long>& numbers, RecordLayout& layout, std::string& why);

// Parses the lines of a block into records: "TIME LAT LON HEIGHT" (or
// RADIUS, in the columns' height unit unless the field names its own),
// fields separated by blanks, tabs or commas, '#' starting a comment, blank
// lines skipped; each record checked by the engine. The first failure by
// line goes into failure, and so does the first doubtful height.
void parse_block(const RecordColumns& c, const PointEngine& engine, const std::string& name,
                 const std::vector<std::string_view>& lines, const std::vector<long>& numbers, int threads,
                 RecordBlock& b, RecordFailure& failure, const RecordLayout& layout = RecordLayout());

}  // namespace zavik
