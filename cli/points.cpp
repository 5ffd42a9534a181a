#include "points.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/stat.h>

#include "reader.h"
#include "stop.h"
#include "workers.h"
#include "writer.h"
#include "zavik/elements.h"
#include "zavik/geodetic.h"
#include "zavik/point_engine.h"
#include "zavik/time_text.h"

namespace cli {

namespace {

constexpr std::size_t kBlock = 1 << 16;  // records read, evaluated and written together

// The records of one block: their text as read and their positions.
struct Block {
  std::vector<std::string> fields;  // the input fields, joined by the output separator
  std::vector<double> mjd, radius, colat, lon, cos_delta, sin_delta;
  std::vector<long> line;  // line numbers, for diagnostics
  std::size_t size() const { return mjd.size(); }
  // n records, those beyond the old size geocentric (no rotation).
  void resize(std::size_t n) {
    fields.resize(n);
    mjd.resize(n);
    radius.resize(n);
    colat.resize(n);
    lon.resize(n);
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
  int status = 0;
  std::string what;
  void note(long at, int st, const std::string& why) {
    if (line < 0 || at < line) {
      line = at;
      status = st;
      what = why;
    }
  }
};

int worker_threads(const Common& common) { return common.threads > 0 ? common.threads : zavik_30::worker_count(); }

// Sets record r of the block from its position; false with the reason.
bool place(const Columns& c, Block& b, std::size_t r, double lat, double lon, double h, std::string& why) {
  if (!(lat >= -90.0 && lat <= 90.0)) {
    why = "latitude " + textio::free_real(lat) + " out of range -90 to 90";
    return false;
  }
  if (!std::isfinite(lon)) {
    why = "longitude is not a finite number";
    return false;
  }
  if (c.geocentric) {
    b.radius[r] = h;
    b.colat[r] = 90.0 - lat;
    b.lon[r] = lon;
    return true;
  }
  why = zavik::geodetic_height_problem(lat, h);
  if (!why.empty()) return false;
  const zavik::Geocentric g = zavik::geodetic_to_geocentric(lat, lon, h);
  b.radius[r] = g.radius_km;
  b.colat[r] = g.colat_deg;
  b.lon[r] = g.lon_deg;
  b.cos_delta[r] = g.cos_delta;
  b.sin_delta[r] = g.sin_delta;
  return true;
}

std::string header_line(const Columns& c) {
  std::vector<std::string> names = {"time", "lat", "lon", c.geocentric ? "radius" : "height"};
  if (c.deriv > 0) {
    const std::string d = c.deriv == 1 ? "d" : "d" + std::to_string(c.deriv);
    for (int e = 0; e < 3; ++e) names.push_back(d + zavik::kFieldElements[e].name);
  } else {
    for (const auto& e : zavik::kFieldElements) names.push_back(e.name);
    if (c.rates)
      for (const auto& e : zavik::kFieldElements) names.push_back(std::string("d") + e.name);
  }
  std::string line = c.csv ? "" : "#";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (c.csv)
      line += (i ? "," : "") + names[i];
    else
      line += " " + names[i];
  }
  return line + "\n";
}

// Evaluates blocks and formats their lines.
class Evaluator {
 public:
  Evaluator(const Common& common, const zavik::Model& model, const Columns& c)
      : common_(common), columns_(c), threads_(worker_threads(common)) {
    zavik::Evaluation main;
    main.deriv = c.deriv;
    main.nmax = common.nmax;
    main_ = std::make_unique<zavik::PointEngine>(model, main);
    if (c.rates) {
      zavik::Evaluation rates = main;
      rates.deriv = 1;
      rates_ = std::make_unique<zavik::PointEngine>(model, rates);
    }
  }
  const zavik::PointEngine& engine() const { return *main_; }

  // The lines of a block, in order. A record whose field is not a finite
  // number ends the command, named by where(record).
  std::string run(const Block& b, const std::function<std::string(std::size_t)>& where) {
    const std::size_t n = b.size();
    x_.resize(n);
    y_.resize(n);
    z_.resize(n);
    try {
      main_->evaluate(n, b.mjd.data(), b.radius.data(), b.colat.data(), b.lon.data(), x_.data(), y_.data(),
                      z_.data(), threads_, 0);
      if (rates_) {
        dx_.resize(n);
        dy_.resize(n);
        dz_.resize(n);
        rates_->evaluate(n, b.mjd.data(), b.radius.data(), b.colat.data(), b.lon.data(), dx_.data(), dy_.data(),
                         dz_.data(), threads_, 0);
      }
    } catch (const zavik::PointError& e) {
      fail(where(e.point()) + ": " + e.reason(), e.status());
    }
    const int parts = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads_), (n + 1023) / 1024));
    std::vector<std::string> text(static_cast<std::size_t>(std::max(parts, 1)));
    std::vector<std::size_t> bad(text.size(), n);  // each part's first record with a value not finite
    zavik_30::run_on_workers(std::max(parts, 1), [&](int w, int nw) {
      const std::size_t from = n * w / nw, to = n * (w + 1) / nw;
      std::string& out = text[static_cast<std::size_t>(w)];
      out.reserve((to - from) * 128);
      for (std::size_t r = from; r < to; ++r)
        if (!format(b, r, out)) {
          bad[static_cast<std::size_t>(w)] = r;
          return;
        }
    });
    for (std::size_t r : bad)
      if (r < n)
        fail(where(r) + ": an element is not a finite number there (the field is too large, or a rate is "
                        "undefined where H = 0)",
             textio::kInputStatus);
    std::string all;
    for (auto& t : text) all += t;
    return all;
  }

 private:
  // Appends the line of record r; false when a value is not a finite number.
  bool format(const Block& b, std::size_t r, std::string& out) const {
    const char sep = columns_.csv ? ',' : ' ';
    const int p = columns_.precision, pd = p >= 17 ? p : p + 2;
    out += b.fields[r];
    double x = x_[r], y = y_[r], z = z_[r];
    if (!columns_.geocentric) zavik::rotate_to_geodetic(geocentric(b, r), x, z);
    bool finite = true;
    auto put = [&](double v, int digits) {
      if (!std::isfinite(v)) finite = false;
      out += sep;
      append_fixed(out, v, digits);
    };
    if (columns_.deriv > 0) {
      put(x, p);
      put(y, p);
      put(z, p);
    } else {
      double v[7];
      zavik::column_values(0, x, y, z, v);
      for (int k = 0; k < 7; ++k) put(v[k], zavik::kFieldElements[k].angle ? pd : p);
      if (rates_) {
        double dx = dx_[r], dy = dy_[r], dz = dz_[r];
        if (!columns_.geocentric) zavik::rotate_to_geodetic(geocentric(b, r), dx, dz);
        const zavik::Elements d = zavik::element_rates(x, y, z, dx, dy, dz);
        const double rates[7] = {dx, dy, dz, d.h, d.f, d.d, d.i};
        for (int k = 0; k < 7; ++k) put(rates[k], zavik::kFieldElements[k].angle ? pd : p);
      }
    }
    out += '\n';
    return finite;
  }
  static zavik::Geocentric geocentric(const Block& b, std::size_t r) {
    zavik::Geocentric g;
    g.cos_delta = b.cos_delta[r];
    g.sin_delta = b.sin_delta[r];
    return g;
  }

  const Common& common_;
  Columns columns_;
  int threads_;
  std::unique_ptr<zavik::PointEngine> main_, rates_;
  std::vector<double> x_, y_, z_, dx_, dy_, dz_;
};

// Lines of an input, a block at a time, with their numbers; memory stays
// that of one block whatever the input's length.
class LineSource {
 public:
  LineSource(std::FILE* f, std::string name) : f_(f), name_(std::move(name)) {}
  // Up to max lines (without their line ends), valid until the next call;
  // false at the end of input.
  bool next(std::size_t max, std::vector<std::string_view>& lines, std::vector<long>& numbers) {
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

 private:
  std::FILE* f_;
  std::string name_;
  std::string held_;
  std::size_t used_ = 0;
  long line_ = 0;
  bool eof_ = false, started_ = false;
};

// Parses the lines of a block into records: "TIME LAT LON HEIGHT" (or
// RADIUS), fields separated by blanks, tabs or commas, '#' starting a
// comment, blank lines skipped.
void parse_block(const Columns& c, const zavik::PointEngine& engine, const std::string& name,
                 const std::vector<std::string_view>& lines, const std::vector<long>& numbers, int threads,
                 Block& b, Failure& failure) {
  // Records: the lines that hold fields.
  std::vector<std::size_t> which;
  which.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view s = lines[i];
    const std::size_t hash = s.find('#');
    if (hash != std::string_view::npos) s = s.substr(0, hash);
    if (s.find_first_not_of(" \t\r,") != std::string_view::npos) which.push_back(i);
  }
  b.reset(which.size());
  const char sep = c.csv ? ',' : ' ';
  const int parts = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), (which.size() + 1023) / 1024));
  std::vector<Failure> failures(static_cast<std::size_t>(std::max(parts, 1)));
  zavik_30::run_on_workers(std::max(parts, 1), [&](int w, int nw) {
    Failure& f = failures[static_cast<std::size_t>(w)];
    const std::size_t from = which.size() * w / nw, to = which.size() * (w + 1) / nw;
    for (std::size_t r = from; r < to; ++r) {
      const std::size_t i = which[r];
      std::string_view s = lines[i];
      const std::size_t hash = s.find('#');
      if (hash != std::string_view::npos) s = s.substr(0, hash);
      const long at = numbers[i];
      b.line[r] = at;
      auto bad = [&](const std::string& why, int status = textio::kInputStatus) {
        f.note(at, status, textio::printable(name) + ", line " + std::to_string(at) + ": " + why);
      };
      const auto fields = textio::split_fields(s, true);
      if (fields.size() != 4) {
        bad("expected 4 fields (time, latitude, longitude, " + std::string(c.geocentric ? "radius" : "height") +
            "), found " + std::to_string(fields.size()));
        continue;
      }
      bool ok = true;
      for (auto field : fields)
        if (field.empty()) ok = false;
      if (!ok) {
        bad("empty field");
        continue;
      }
      std::string why;
      if (!zavik::parse_time(fields[0], c.mjd2000, b.mjd[r], why)) {
        bad(why);
        continue;
      }
      double v[3];
      const char* names[3] = {"latitude", "longitude", c.geocentric ? "radius" : "height"};
      for (int k = 0; k < 3 && ok; ++k)
        if (!textio::parse_real(fields[1 + k], v[k])) {
          bad(textio::quoted(fields[1 + k]) + " is not a number (" + names[k] + ")");
          ok = false;
        }
      if (!ok) continue;
      if (!place(c, b, r, v[0], v[1], v[2], why)) {
        bad(why);
        continue;
      }
      try {
        engine.check_point(b.mjd[r], b.radius[r], b.colat[r], b.lon[r], 0);
      } catch (const zavik::Error& e) {
        std::string what = e.what();
        what = what.substr(what.find(": ") + 2);  // drop "point 0: "
        bad(what, e.status());
        continue;
      }
      std::string& text = b.fields[r];
      text.clear();
      for (std::size_t k = 0; k < 4; ++k) {
        if (k) text += sep;
        text.append(fields[k]);
      }
    }
  });
  for (const auto& f : failures)
    if (f.line >= 0) failure.note(f.line, f.status, f.what);
}

double file_size(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return static_cast<double>(st.st_size);
  return 0.0;
}

}  // namespace

int run_point(const Common& common, const PointOptions& options) {
  const Columns& c = options.columns;
  const zavik::Model model = load_or_fail(common);
  check_deriv(model, c.deriv);
  Evaluator evaluator(common, model, c);
  Output out(c.output);
  if (c.header) out.write(header_line(c));
  std::vector<std::string> inputs = options.files;
  if (inputs.empty()) inputs.push_back("-");
  double total = 0;
  for (const auto& in : inputs) total += in == "-" ? 0.0 : file_size(in);
  if (std::find(inputs.begin(), inputs.end(), "-") != inputs.end()) total = 0;  // size unknown
  Progress progress(total);
  double done = 0;
  const int threads = worker_threads(common);
  for (const auto& in : inputs) {
    std::FILE* f = stdin;
    std::string name = "standard input";
    if (in != "-") {
      f = std::fopen(in.c_str(), "rb");
      name = in;
      if (f == nullptr) {
        const int err = errno;
        fail(textio::printable(in) + ": cannot read the file: " + std::strerror(err), textio::kInputStatus);
      }
    }
    LineSource source(f, name);
    std::vector<std::string_view> lines;
    std::vector<long> numbers;
    Block block;
    while (source.next(kBlock, lines, numbers)) {
      Failure failure;
      parse_block(c, evaluator.engine(), name, lines, numbers, threads, block, failure);
      if (failure.line >= 0) fail(failure.what, failure.status);
      out.write(evaluator.run(block, [&](std::size_t r) {
        return textio::printable(name) + ", line " + std::to_string(block.line[r]);
      }));
      for (auto l : lines) done += static_cast<double>(l.size() + 1);
      progress.update(done);
    }
    if (f != stdin) std::fclose(f);
  }
  progress.finish();
  out.commit();
  return textio::finish_program();
}

int run_series(const Common& common, const SeriesOptions& options) {
  // Most times a series may have: about a gigabyte of text.
  constexpr long kMostTimes = 10000000;
  const Columns& c = options.columns;
  const zavik::Model model = load_or_fail(common);
  check_deriv(model, c.deriv);
  double t1 = 0;
  std::string why;
  zavik::SeriesStep step;
  if (!zavik::parse_series_step(options.step, step))
    fail("--step: " + textio::quoted(options.step) + " is not a step (years, or N followed by m or d)",
         textio::kInputStatus);
  zavik::SeriesTimes times;
  if (!times.start(options.from, c.mjd2000, step, why)) fail("--from: " + why, textio::kInputStatus);
  if (!zavik::parse_time(options.to, c.mjd2000, t1, why)) fail("--to: " + why, textio::kInputStatus);
  if (!(t1 >= times.first())) fail("--to is before --from", textio::kInputStatus);
  // All the times are counted, and checked, before anything is written.
  long count = 0;
  if (!times.count(t1, kMostTimes, count, why)) fail("--step: " + why, textio::kInputStatus);
  const double h = c.geocentric ? options.radius : options.height;
  Evaluator evaluator(common, model, c);
  Block block;
  block.resize(1);
  if (!place(c, block, 0, options.lat, options.lon, h, why)) fail(why, textio::kInputStatus);
  Output out(c.output);
  if (c.header) out.write(header_line(c));
  const char sep = c.csv ? ',' : ' ';
  std::string place_text;
  for (double v : {options.lat, options.lon, h}) {
    place_text += sep;
    place_text += textio::free_real(v);
  }
  block = Block();
  auto at_time = [&](std::size_t r) {
    const std::string& f = block.fields[r];
    return "time " + f.substr(0, f.find(sep));
  };
  for (long k = 0; k < count; ++k) {
    double t = 0;
    std::string time_text;
    times.at(k, t, time_text);
    const std::size_t r = block.size();
    block.resize(r + 1);  // small blocks: a series is short next to a file of records
    block.mjd[r] = t;
    place(c, block, r, options.lat, options.lon, h, why);
    try {
      evaluator.engine().check_point(t, block.radius[r], block.colat[r], block.lon[r], 0);
    } catch (const zavik::Error& e) {
      std::string what = e.what();
      fail("time " + time_text + ": " + what.substr(what.find(": ") + 2), e.status());
    }
    block.fields[r] = time_text + place_text;
    if (block.size() >= kBlock) {
      out.write(evaluator.run(block, at_time));
      block = Block();
    }
  }
  if (block.size() > 0) out.write(evaluator.run(block, at_time));
  out.commit();
  return textio::finish_program();
}

}  // namespace cli
