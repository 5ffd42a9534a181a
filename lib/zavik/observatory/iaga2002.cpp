#include "zavik/observatory/iaga2002.h"
#include "zavik/observatory/iaga2002_text.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>

#include <sys/stat.h>
#include <zlib.h>

#include "textio/reader.h"
#include "textio/writer.h"
#include "zavik/core/error.h"
#include "zavik/core/line_reader.h"
#include "zavik/core/time_text.h"

namespace zavik {

using namespace iaga_text;

namespace {

// The sampling interval a data interval type states ("filtered 1-minute
// (00:15-01:45)", "Average 1-Hour", "1-day"), in seconds; 0 when none.
double interval_seconds(const std::string& type) {
  std::string t;
  for (char c : type) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const struct { const char* unit; double seconds; } kUnits[] = {
      {"second", 1.0}, {"minute", 60.0}, {"hour", 3600.0}, {"day", 86400.0}, {"month", 2629800.0}, {"year", 31557600.0}};
  for (std::size_t at = t.find('-'); at != std::string::npos; at = t.find('-', at + 1)) {
    std::size_t b = at;
    while (b > 0 && std::isdigit(static_cast<unsigned char>(t[b - 1]))) --b;
    if (b == at || at - b > 6) continue;  // no count, or none a data interval has
    const double count = std::strtod(t.substr(b, at - b).c_str(), nullptr);
    for (const auto& u : kUnits)
      if (t.compare(at + 1, std::strlen(u.unit), u.unit) == 0) return count * u.seconds;
  }
  return 0.0;
}

}  // namespace

std::string interval_type_text(double period_s) {
  static const struct { double seconds; const char* text; } kNamed[] = {
      {1.0, "1-second"}, {60.0, "1-minute"}, {3600.0, "1-hour"}, {86400.0, "1-day"}};
  for (const auto& n : kNamed)
    if (std::fabs(period_s - n.seconds) < 1e-6 * n.seconds) return n.text;
  char b[40];
  std::snprintf(b, sizeof b, "%g-second", period_s);
  return b;
}

namespace {

// A fixed-width whole number of `width` digits at s.
bool digits(std::string_view s, std::size_t at, std::size_t width, int& out) {
  if (s.size() < at + width) return false;
  int v = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

bool parse_iaga_time(std::string_view date, std::string_view time, double& mjd) {
  int doy = 0;
  return parse_iaga_time(date, time, mjd, doy);
}

bool parse_iaga_time(std::string_view date, std::string_view time, double& mjd, int& day_of_year) {
  int y, mo, d, h, mi, s;
  if (date.size() != 10 || date[4] != '-' || date[7] != '-' || !digits(date, 0, 4, y) || !digits(date, 5, 2, mo) ||
      !digits(date, 8, 2, d))
    return false;
  if (time.size() < 8 || time[2] != ':' || time[5] != ':' || !digits(time, 0, 2, h) || !digits(time, 3, 2, mi) ||
      !digits(time, 6, 2, s))
    return false;
  double frac = 0.0;
  if (time.size() > 8) {
    if (time[8] != '.' || time.size() == 9) return false;
    double scale = 0.1;
    for (std::size_t i = 9; i < time.size(); ++i, scale /= 10) {
      if (!std::isdigit(static_cast<unsigned char>(time[i]))) return false;
      frac += (time[i] - '0') * scale;
    }
  }
  // 24:00:00 (and only that hour 24) is the end of the date's day: the
  // instant of the next day's midnight, with the date's own day of the year.
  const bool end_of_day = h == 24 && mi == 0 && s == 0 && frac == 0.0;
  if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || (h > 23 && !end_of_day) || mi > 59 || s > 60)
    return false;
  // A cache of the last date: a day of minute values shares one.
  thread_local int last_y = -1, last_mo = -1, last_d = -1;
  thread_local double last_mjd = 0.0;
  thread_local int last_doy = 0;
  if (y != last_y || mo != last_mo || d != last_d) {
    last_mjd = date_mjd(y, mo, d);
    last_doy = static_cast<int>(last_mjd - date_mjd(y, 1, 1)) + 1;
    last_y = y;
    last_mo = mo;
    last_d = d;
  }
  mjd = last_mjd + ((h * 60.0 + mi) * 60.0 + s + frac) / 86400.0;
  day_of_year = last_doy;
  return true;
}

void IagaReader::override_station(const StationCoords& c) {
  if (!c.given) return;
  header_.lat_deg = c.lat_deg;
  header_.lon_deg = c.lon_deg;
  header_.elevation_m = c.elevation_m;
  header_.comments.push_back("Station position given by the user (" + textio::free_real(c.lat_deg) + ", " +
                             textio::free_real(c.lon_deg) + ", " + textio::free_real(c.elevation_m) + " m).");
}

bool looks_like_iaga2002(const std::string& start) {
  std::string_view s = trim(std::string_view(start).substr(0, start.find('\n')));
  return starts_with_nocase(s, "Format") && s.find("IAGA-2002") != std::string_view::npos;
}

IagaReader::IagaReader(const std::string& path) {
  header_.path = path;
  errno = 0;
  file_ = gzopen(path.c_str(), "rb");
  if (file_ == nullptr) refuse(textio::printable(path) + ": cannot read the file: " + std::strerror(errno));
  // A refused header leaves no destructor to close the file.
  try {
    read_header();
  } catch (...) {
    gzclose(static_cast<gzFile>(file_));
    file_ = nullptr;
    throw;
  }
}

void IagaReader::read_header() {
  const std::string& path = header_.path;
  std::string line;
  const double nan = std::nan("");
  header_.lat_deg = header_.lon_deg = header_.elevation_m = nan;
  // A header number, in its range (a NaN fails the check).
  auto number = [&](std::string_view v, const char* what, double lo, double hi, const char* unit, double& out) {
    if (!textio::parse_real(v, out) || !std::isfinite(out))
      refuse(line_message(path, line_, textio::quoted(v) + " is not a number (" + what + ")"));
    if (!(out >= lo && out <= hi))
      refuse(line_message(path, line_, "the " + std::string(what) + " " + textio::quoted(v) + " is not in " +
                                           std::to_string(static_cast<long>(lo)) + " to " +
                                           std::to_string(static_cast<long>(hi)) + " " + unit));
  };
  for (;;) {
    if (!next_line(line))
      refuse(line_message(path, line_ + 1, "end of file where the column line (DATE TIME DOY ...) was expected"));
    std::string_view s = trim(line);
    if (s.empty()) continue;
    if (s.back() == '|') s = trim(s.substr(0, s.size() - 1));
    if (starts_with_nocase(s, "DATE")) {
      const std::vector<std::string_view> f = textio::split_fields(s, false);
      if (f.size() < 4 || !starts_with_nocase(f[1], "TIME") || !starts_with_nocase(f[2], "DOY"))
        refuse(line_message(path, line_, "the column line is not DATE TIME DOY and the value columns"));
      // Without an IAGA CODE line the code is the column names' first three
      // letters ("BOUH": BOU), as the format names the columns.
      if (header_.iaga_code.empty() && f[3].size() > 3) {
        for (char ch : f[3].substr(0, 3)) header_.iaga_code += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        header_.code_from_columns = true;
      }
      for (std::size_t i = 3; i < f.size(); ++i) {
        std::string_view c = f[i];
        if (!header_.iaga_code.empty() && starts_with_nocase(c, header_.iaga_code)) c.remove_prefix(header_.iaga_code.size());
        else if (c.size() > 3) c.remove_prefix(3);
        std::string name;
        for (char ch : c) name += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        header_.components.push_back(name);
      }
      header_.column_line = line_;
      break;
    }
    if (s.front() == '#') {
      header_.comments.emplace_back(trim(s.substr(1)));
      continue;
    }
    // " Label<blanks>value": the label is the text before a run of two
    // blanks (labels hold single blanks).
    const std::size_t gap = s.find("  ");
    const std::string_view label = gap == std::string_view::npos ? s : s.substr(0, gap);
    const std::string value(gap == std::string_view::npos ? std::string_view() : trim(s.substr(gap)));
    if (starts_with_nocase(label, "Format")) header_.format = value;
    else if (starts_with_nocase(label, "Source of Data")) header_.source = value;
    else if (starts_with_nocase(label, "Station Name")) header_.station_name = value;
    else if (starts_with_nocase(label, "IAGA Code")) header_.iaga_code = value;
    else if (starts_with_nocase(label, "Geodetic Latitude")) number(value, "geodetic latitude", -90.0, 90.0, "degrees", header_.lat_deg);
    else if (starts_with_nocase(label, "Geodetic Longitude")) number(value, "geodetic longitude", -360.0, 360.0, "degrees", header_.lon_deg);
    else if (starts_with_nocase(label, "Elevation")) number(value, "elevation", -11000.0, 9000.0, "m", header_.elevation_m);
    else if (starts_with_nocase(label, "Reported")) header_.reported = value;
    else if (starts_with_nocase(label, "Sensor Orientation")) header_.orientation = value;
    else if (starts_with_nocase(label, "Digital Sampling")) header_.sampling = value;
    else if (starts_with_nocase(label, "Data Interval Type")) header_.interval_type = value;
    else if (starts_with_nocase(label, "Data Type")) header_.data_type = value;
    // Other labels (Publication Date, ...) are kept by no one.
  }
  if (!(header_.format.find("IAGA-2002") != std::string::npos))
    refuse(line_message(path, 1, "not an IAGA-2002 file (its first line is not \"Format IAGA-2002\")"));
  header_.interval_s = interval_seconds(header_.interval_type);
}

IagaReader::~IagaReader() {
  if (file_ != nullptr) gzclose(static_cast<gzFile>(file_));
}

bool IagaReader::next_line(std::string& line) {
  for (;;) {
    const std::size_t end = buffer_.find('\n', used_);
    if (end != std::string::npos || (eof_ && used_ < buffer_.size())) {
      const std::size_t stop = end == std::string::npos ? buffer_.size() : end;
      line.assign(buffer_, used_, stop - used_);
      used_ = stop + 1;
      ++line_;
      return true;
    }
    if (eof_) return false;
    fill();
  }
}

void IagaReader::fill() {
  buffer_.erase(0, used_);
  used_ = 0;
  char chunk[1 << 16];
  const int got = gzread(static_cast<gzFile>(file_), chunk, sizeof chunk);
  if (got < 0) {
    int code = 0;
    const char* why = gzerror(static_cast<gzFile>(file_), &code);
    refuse(textio::printable(header_.path) + ": cannot read the file: " +
           (code == Z_ERRNO ? std::strerror(errno) : why));
  }
  if (got == 0) {
    // A gzip stream cut short reads as its end with an error of its own.
    int code = 0;
    const char* why = gzerror(static_cast<gzFile>(file_), &code);
    if (code != Z_OK && code != Z_STREAM_END)
      refuse(textio::printable(header_.path) + ": cannot read the compressed file: " + why);
    eof_ = true;
  }
  buffer_.append(chunk, static_cast<std::size_t>(got));
}

bool IagaReader::read_lines(std::size_t max, std::string& text, std::vector<std::string_view>& lines,
                            std::vector<long>& numbers) {
  text.clear();
  lines.clear();
  numbers.clear();
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // in text, as it grows
  spans.reserve(max);
  text.reserve(max * 72);  // the usual record line
  while (spans.size() < max) {
    // Whole lines of the buffer straight into text.
    const std::size_t end = buffer_.find('\n', used_);
    if (end == std::string::npos && !eof_) {
      fill();
      continue;
    }
    if (end == std::string::npos && used_ >= buffer_.size()) break;
    const std::size_t stop = end == std::string::npos ? buffer_.size() : end;
    const std::string_view line(buffer_.data() + used_, stop - used_);
    used_ = stop + 1;
    ++line_;
    if (trim(line).empty()) continue;
    spans.emplace_back(text.size(), line.size());
    text.append(line);
    numbers.push_back(line_);
  }
  for (const auto& [at, size] : spans) lines.emplace_back(text.data() + at, size);
  return !lines.empty();
}

namespace {

// A value field of the record: a fixed-point number (sign, digits, a
// decimal point and digits) right-aligned in its columns; no exponent,
// no other text.
bool fixed_point(std::string_view field, double& v) {
  std::size_t p = 0;
  while (p < field.size() && field[p] == ' ') ++p;
  const std::string_view number = field.substr(p);
  std::size_t q = 0, digits = 0;
  if (q < number.size() && (number[q] == '-' || number[q] == '+')) ++q;
  while (q < number.size() && std::isdigit(static_cast<unsigned char>(number[q]))) ++q, ++digits;
  if (q < number.size() && number[q] == '.') {
    ++q;
    while (q < number.size() && std::isdigit(static_cast<unsigned char>(number[q]))) ++q, ++digits;
  }
  return digits > 0 && q == number.size() && textio::parse_real(number, v);
}

}  // namespace

// A record has the format's fixed layout: the date (10 characters), a
// blank, the time (12), a blank, the day of the year (3), three blanks,
// then each value right-aligned in the next 10 columns (31-40, 41-50, ...);
// 30 + 10 n characters for n values (70 for the four of a usual file),
// trailing blanks and a carriage return aside.
void IagaReader::parse(std::string_view line, long number, double& mjd, double* values) const {
  const std::size_t ncol = header_.components.size();
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  const std::size_t width = 30 + 10 * ncol;
  if (line.size() != width)
    refuse(line_message(header_.path, number, "the record has " + std::to_string(line.size()) +
                                                  " characters where DATE TIME DOY and " + std::to_string(ncol) +
                                                  " values of 10 columns take " + std::to_string(width) +
                                                  " (a record cut short, or values out of their columns)"));
  const std::string_view date = line.substr(0, 10), time = line.substr(11, 12), day = line.substr(24, 3);
  int expected = 0;
  if (line[10] != ' ' || line[23] != ' ' || !parse_iaga_time(date, time, mjd, expected))
    refuse(line_message(header_.path, number, textio::quoted(line.substr(0, 23)) +
                                                  " is not a time YYYY-MM-DD HH:MM:SS.sss"));
  // The day of the year must be the date's (a line with either wrong is
  // not to be trusted).
  int doy = 0;
  if (!digits(day, 0, 3, doy) || doy != expected)
    refuse(line_message(header_.path, number, "day of year " + textio::quoted(day) + " where the date " +
                                                  std::string(date) + " gives " + std::to_string(expected)));
  for (std::size_t c = 0; c < ncol; ++c) {
    const std::size_t at = 30 + 10 * c;
    const std::string_view field = line.substr(at, 10);
    double v = 0;
    if ((c == 0 && (line[27] != ' ' || line[28] != ' ' || line[29] != ' ')) || !fixed_point(field, v))
      refuse(line_message(header_.path, number, textio::quoted(trim(field)) +
                                                    " is not a fixed-point number in columns " +
                                                    std::to_string(at + 1) + "-" + std::to_string(at + 10) + " (" +
                                                    header_.components[c] + ")"));
    if (v == 99999.0) v = std::nan("");  // missing
    else if (v == 88888.0) v = not_recorded();
    else if (header_.components[c] == "D" || header_.components[c] == "I") v /= 60.0;  // minutes of arc
    values[c] = v;
  }
}

void IagaReader::follow(double mjd) { last_mjd_ = mjd; last_line_ = 0; }

void IagaReader::check_order(std::size_t n, const double* mjd, const long* lines) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!(mjd[i] > last_mjd_)) {
      const std::string before = last_line_ > 0 ? "the record before it (line " + std::to_string(last_line_) + ")"
                                                 : "the last record of the station's file before this one";
      refuse(line_message(header_.path, lines[i], "the time " + date_text(mjd[i]) + " is not after " + before +
                                                      ": a station's records must have increasing times, each once"));
    }
    last_mjd_ = mjd[i];
    last_line_ = lines[i];
  }
}

bool IagaReader::read(std::size_t max, std::vector<double>& mjd, std::vector<double>& values, std::vector<long>& lines) {
  std::string text;
  std::vector<std::string_view> views;
  std::vector<long> numbers;
  if (!read_lines(max, text, views, numbers)) return false;
  const std::size_t ncol = header_.components.size(), first = values.size();
  values.resize(first + views.size() * ncol);
  for (std::size_t i = 0; i < views.size(); ++i) {
    double t = 0;
    parse(views[i], numbers[i], t, &values[first + i * ncol]);
    mjd.push_back(t);
    lines.push_back(numbers[i]);
  }
  check_order(views.size(), mjd.data() + (mjd.size() - views.size()), lines.data() + (lines.size() - views.size()));
  return true;
}

}  // namespace zavik
