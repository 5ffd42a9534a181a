// Observatory data in the IAGA-2002 exchange format (INTERMAGNET and the
// World Data Centres; .sec, .min, .hor, .day, .mon): the header, the
// records, and the reported components turned into the geodetic frame's
// X (north), Y (east), Z (down) and F where the reported set allows it.
//
// The format: fixed header lines " Label<blanks>value |" (station, IAGA
// code, geodetic latitude and east longitude 0..360 in degrees, elevation
// in metres, reported components, sensor orientation, data interval and
// data type), comment lines " # ... |", the column line "DATE TIME DOY
// CODEc1 CODEc2 ...", then one line a record: "YYYY-MM-DD HH:MM:SS.sss DOY
// v1 v2 v3 v4". D is in minutes of arc, E in nT, G the difference of the
// vector and the scalar F; 99999.00 marks a missing value and 88888.00 a
// component not recorded (both read as missing, NaN; the second as the
// NaN of not_recorded(), so that products and written files keep it).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "zavik/observatory/header.h"
#include "zavik/observatory/records_reader.h"

namespace zavik {

// A value the source did not record (88888.00), told apart from a missing
// one (99999.00, the plain NaN): a quiet NaN with its own payload, so that
// it is missing to every computation (NaN in, NaN out) while a copy keeps
// it. Arithmetic does not promise to keep a payload: the products mark
// their not-recorded values themselves.
inline constexpr std::uint64_t kNotRecordedBits = 0x7ff8000000088888ull;
inline double not_recorded() { return std::bit_cast<double>(kNotRecordedBits); }
inline bool is_not_recorded(double v) { return std::bit_cast<std::uint64_t>(v) == kNotRecordedBits; }

// The geographic content of a reported set: where X and Y come from, and
// which of Z, F, H, D the records give. Sensor-frame sets (U V W and other
// letters) give none.
//
// Declination baselines: the E of an HE set is the horizontal component at
// right angles to a baseline direction, and the D of a variation file's HD
// set is relative to a baseline declination D0; either way the geographic
// D is D0 + atan2(E, H) (or D0 + D) and X, Y follow from H and that D. D0
// comes from the file (USGS's "DECBAS" comment, in tenths of minutes of
// arc east) or is given by the user; without it X, Y and D are undefined
// (H, Z, F remain).
struct IagaLayout {
  enum Horizontal { kNone, kXY, kHD, kHE } horizontal = kNone;
  int x = -1, y = -1, h = -1, d = -1, e = -1, z = -1, f = -1, g = -1, i = -1;  // value columns, -1: absent
  bool geographic = false;  // any of X, Y, Z, F, H can be formed
  bool relative_d = false;  // D (or E) relative to a declination baseline
  double d_base_deg = 0.0;  // the baseline D0 (degrees east) of a relative set; NaN: not known
  bool has_xy() const { return horizontal != kNone && !(relative_d && std::isnan(d_base_deg)); }
  bool has_z() const { return z >= 0 || (i >= 0 && h >= 0); }  // Z, or H tan I
  bool has_f() const { return f >= 0 || (g >= 0 && has_xy() && has_z()); }
  bool has_h() const { return h >= 0 || horizontal == kXY; }
  bool reports_h() const { return h >= 0; }
  bool reports_d() const { return d >= 0 || horizontal == kHE; }
};

IagaLayout iaga_layout(const std::vector<std::string>& components);

// The layout of a file's set with its declination baseline: relative when
// the set is HE, or HD in variation data; D0 from a "DECBAS" comment, else
// base_deg (NaN: none).
IagaLayout iaga_frame(const std::vector<std::string>& components, const std::string& data_type,
                      const std::vector<std::string>& comments, double base_deg);
IagaLayout iaga_frame(const IagaHeader& header, double base_deg);

// Empty when the layout's X, Y and D are defined, else why not (a relative
// declination without its baseline), naming the file.
std::string iaga_baseline_problem(const IagaHeader& header, const IagaLayout& layout);

// Empty when the header's components can be turned into geographic ones,
// else why not, naming the orientation.
std::string iaga_geographic_problem(const IagaHeader& header);

// Empty when the header gives the station's latitude, longitude and
// elevation, else which are missing (at the column line): a model's field
// at the station needs all three.
std::string iaga_position_problem(const IagaHeader& header);

// A record's geographic values from its value columns (D and I in
// degrees): X, Y, Z, F, H (nT) and D (degrees), NaN where missing or
// undefined (X, Y, D of a relative set without its baseline). Variation
// data remain relative to the instruments' baselines in H and Z.
struct IagaValues {
  double x, y, z, f, h, d;
};
IagaValues iaga_values(const IagaLayout& layout, const double* columns);

// A file read a block of records at a time (memory bounded by the block).
class IagaReader : public ObservatoryReader {
 public:
  // Opens the file (plain, or compressed by gzip) and reads its header;
  // throws Error (kInput) naming the file, and the line, of what is wrong:
  // no column line, a header number that is not a number or out of its
  // range (latitude -90..90, longitude -360..360 degrees, elevation
  // -11000..9000 m). Coordinates the header lacks are NaN.
  explicit IagaReader(const std::string& path);
  ~IagaReader();
  IagaReader(const IagaReader&) = delete;
  IagaReader& operator=(const IagaReader&) = delete;

  const IagaHeader& header() const override { return header_; }
  // The station's position replaced by the user's (when given), before
  // anything reads it; a comment line records the replacement.
  void override_station(const StationCoords& coords) override;

  // Up to max records appended: MJD2000 time, the value columns (NaN for
  // missing; D in degrees) and each record's line. False when there were
  // none left. A bad line throws Error (kInput) with file and line, and so
  // does a time not after the one before (check_order).
  bool read(std::size_t max, std::vector<double>& mjd, std::vector<double>& values, std::vector<long>& lines) override;

  // The same in two steps, for readers that parse on several threads: up
  // to max record lines (views into text, valid until the next call) and
  // their numbers; then each line parsed on its own.
  bool read_lines(std::size_t max, std::string& text, std::vector<std::string_view>& lines,
                  std::vector<long>& numbers);
  // One record line: its time and values (as read() gives them). Throws
  // Error (kInput) with the file and line.
  void parse(std::string_view line, long number, double& mjd, double* values) const;
  // Records in file order must have strictly increasing times: throws
  // Error (kInput) at the first that does not follow the one before.
  void check_order(std::size_t n, const double* mjd, const long* lines);
  // The file continues a station's records whose last time is mjd.
  void follow(double mjd) override;
  double last_time() const override { return last_mjd_; }

 private:
  void read_header();
  bool next_line(std::string& line);
  void fill();  // more of the file into the buffer (eof_ at its end)
  void* file_ = nullptr;  // a zlib gzFile: plain files read through it as they are
  double last_mjd_ = -HUGE_VAL;
  long last_line_ = 0;
  IagaHeader header_;
  long line_ = 0;
  std::string buffer_;
  std::size_t used_ = 0;
  bool eof_ = false;
};

// The files of a run, station by station: add() throws Error (kInput)
// for a file given twice (the same file by any path) and for a station
// code whose coordinates differ from those of its first file.
class IagaStations {
 public:
  void add(const std::string& path, const IagaHeader& header);

 private:
  struct Seen {
    std::string path;
    double lat, lon, elevation;
  };
  std::vector<std::pair<std::string, Seen>> stations_;          // by code
  std::vector<std::pair<std::pair<unsigned long, unsigned long>, std::string>> files_;  // (device, inode), path
};

// True when the start of a text is an IAGA-2002 header (its Format line).
bool looks_like_iaga2002(const std::string& start);

// "YYYY-MM-DD HH:MM:SS.sss" (or with T) as MJD2000; false when it is not
// such a time. Each thread keeps the day number of the last date it read
// (a day of minute values shares one): a cache keyed by the date itself,
// on which no result depends.
bool parse_iaga_time(std::string_view date, std::string_view time, double& mjd);
// The same, with the date's day of the year (1 for January 1).
bool parse_iaga_time(std::string_view date, std::string_view time, double& mjd, int& day_of_year);

}  // namespace zavik
