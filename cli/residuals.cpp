#include "residuals.h"

#include <cstdio>

#include <cstring>

#include <cerrno>

#include <cmath>
#include <algorithm>

#include "records.h"
#include "satellite.h"
#include "textio/reader.h"
#include "textio/stop.h"
#include "textio/writer.h"
#include "workers/workers.h"
#include "zavik/core/error.h"
#include "zavik/core/time_text.h"
#include "zavik/workflows/observatory_run.h"

namespace cli {

namespace {

// The components a run writes, in the order of kObservatoryNames.
constexpr int kX = zavik::kObsX, kY = zavik::kObsY, kZ = zavik::kObsZ, kD = zavik::kObsD, kComponents = zavik::kObsComponents;
const char* const* const kNames = zavik::kObservatoryNames;

// "YYYY-MM-DDThh:mm:ss.sss" of an MJD2000 time (milliseconds, as the
// format's times hold them), appended. Each thread keeps the text of the
// last day it wrote (a day of minute values shares one): a cache keyed by
// the day itself, on which no result depends.
void append_iso_time(std::string& out, double mjd) {
  const long long ms = std::llround(mjd * 86400000.0);
  long long day = ms / 86400000, rest = ms % 86400000;
  if (rest < 0) {
    rest += 86400000;
    --day;
  }
  thread_local long long last_day = -(1LL << 62);
  thread_local char date[16];
  if (day != last_day) {
    int y = 0, mo = 0, d = 0;
    double s = 0;
    zavik::calendar_date(static_cast<double>(day), y, mo, d, s);
    std::snprintf(date, sizeof date, "%04d-%02d-%02dT", y, mo, d);
    last_day = day;
  }
  char t[13];
  const int h = static_cast<int>(rest / 3600000), mi = static_cast<int>(rest / 60000 % 60),
            sec = static_cast<int>(rest / 1000 % 60), milli = static_cast<int>(rest % 1000);
  t[0] = static_cast<char>('0' + h / 10);
  t[1] = static_cast<char>('0' + h % 10);
  t[2] = ':';
  t[3] = static_cast<char>('0' + mi / 10);
  t[4] = static_cast<char>('0' + mi % 10);
  t[5] = ':';
  t[6] = static_cast<char>('0' + sec / 10);
  t[7] = static_cast<char>('0' + sec % 10);
  t[8] = '.';
  t[9] = static_cast<char>('0' + milli / 100);
  t[10] = static_cast<char>('0' + milli / 10 % 10);
  t[11] = static_cast<char>('0' + milli % 10);
  out += date;
  out.append(t, 12);
}

// Rows as text lines: the station, the time, and observed, model and
// residual of each column (nan where the row has none), and for means the
// values each holds. A batch of records is formatted on the pool's threads.
class TextSink : public zavik::ObservatorySink {
 public:
  TextSink(const ResidualsCommand& o, const std::vector<int>& columns, int threads, Output& out)
      : o_(o), columns_(columns), threads_(threads), out_(out) {}
  std::string header(bool sv) const {
    const char sep = o_.csv ? ',' : ' ';
    std::string line = o_.csv ? "station,time" : "# station time";
    const bool counts = !sv && !o_.mean.empty();
    for (int c : columns_) {
      for (const char* suffix : {"", "_model", "_res"})
        line += sep + std::string(sv ? "d" : "") + kNames[c] + suffix;
      if (counts) line += sep + std::string(kNames[c]) + "_n";
    }
    return line + "\n";
  }
  void rows(const zavik::ObservatoryRows& r) override {
    const int workers = std::max(1, std::min(threads_, static_cast<int>(r.n / 2048) + 1));
    if (static_cast<int>(text_.size()) < workers) text_.resize(static_cast<std::size_t>(workers));
    zavik_30::run_on_workers(workers, [&](int w, int count) {
      std::string& out = text_[static_cast<std::size_t>(w)];
      out.clear();
      for (std::size_t i = r.n * w / count; i < r.n * (w + 1) / count; ++i) row(out, r, i);
    });
    for (int w = 0; w < workers; ++w) out_.write(text_[static_cast<std::size_t>(w)]);
  }

 private:
  void row(std::string& out, const zavik::ObservatoryRows& r, std::size_t i) const {
    const char sep = o_.csv ? ',' : ' ';
    out += *r.station;
    out += sep;
    append_iso_time(out, r.mjd[i]);
    for (int c : columns_) {
      const std::size_t k = i * kComponents + static_cast<std::size_t>(c);
      const int digits = c == kD ? o_.precision + 2 : o_.precision;
      for (double v : {r.observed[k], r.model[k], r.residual[k]}) {
        out += sep;
        if (std::isnan(v)) out += "nan";
        else append_fixed(out, v, digits);
      }
      if (r.counts != nullptr) {
        out += sep;
        out += std::to_string(r.counts[k]);
      }
    }
    out += '\n';
  }
  const ResidualsCommand& o_;
  std::vector<int> columns_;
  int threads_;
  Output& out_;
  std::vector<std::string> text_;  // the workers' lines of a batch (kept: their memory is reused)
};

// The table of the residuals, per station and component. With means, the
// means of each component left out (fewer than 90% of their values) are
// counted in a last column.
void write_summary(const ResidualsCommand& o, const std::vector<int>& columns, bool means,
                   const std::vector<zavik::ObservatoryStation>& stations) {
  std::string table = std::string("# station component count mean std median min max") + (means ? " left_out" : "") + "\n";
  for (const auto& st : stations) {
    for (int c : columns) {
      const zavik::Summary& s = st.summary[c];
      const long left = means ? st.left_out[c] : 0;
      if (s.count() == 0 && left == 0) continue;
      table += st.code + ' ' + (o.sv ? "d" : "") + kNames[c] + ' ' + std::to_string(s.count());
      for (double v : {s.mean(), s.stddev(), s.median(), s.min(), s.max()}) {
        table += ' ';
        if (std::isnan(v)) table += "nan";
        else append_fixed(table, v, c == kD ? 5 : 3);
      }
      if (means) table += ' ' + std::to_string(left);
      table += '\n';
    }
  }
  if (o.summary.empty()) {
    // The summary is the run's result: lost on a failing standard error is a failure.
    if (std::fputs(table.c_str(), stderr) == EOF || std::fflush(stderr) != 0 || std::ferror(stderr))
      fail(std::string("standard error: write failed: ") + std::strerror(errno ? errno : EIO), textio::kInputStatus);
  } else {
    Output s(o.summary);
    s.write(table);
    s.commit();
  }
}

}  // namespace

int run_residuals(const Common& common, const ResidualsCommand& o) {
  if (satellite_inputs(o.files)) return run_satellite_residuals(common, o);
  zavik::ObservatoryRunOptions options;
  if (!o.mean.empty() && !zavik::parse_mean_period(o.mean, options.period))
    fail("--mean: " + textio::quoted(o.mean) + " is not minute, hour, day, month or year", textio::kInputStatus);
  if (o.sv && options.period != zavik::MeanPeriod::kNone)
    fail("--sv forms monthly means itself: give --mean or --sv, not both", textio::kInputStatus);
  options.sv = o.sv;
  if (!(o.declination_base >= -180.0 && o.declination_base <= 360.0) && !std::isnan(o.declination_base))
    fail("--declination-base: not a declination in -180 to 360 degrees", textio::kInputStatus);
  zavik::StationCoords station;
  std::string why;
  if (!o.station_coords.empty() && !zavik::parse_station_coords(o.station_coords, station, why))
    fail("--station-coords: " + why, textio::kInputStatus);
  distinct_outputs({{"-o", o.output}, {"--summary", o.summary}});
  const zavik::Model model = load_with_magnetosphere(common, options.magnetosphere);
  if (o.sv && !options.magnetosphere.empty())
    fail("--sv: a magnetospheric model gives the field, not its secular variation", textio::kInputStatus);
  if (o.sv) check_deriv(model, 1);
  options.evaluation.nmax = common.nmax;
  options.threads = worker_threads(common);

  try {
    // The headers first: every file must be usable before anything is written.
    zavik::ObservatoryFileOptions files;
    files.declination_base = o.declination_base;
    files.station = station;
    files.channels = o.channels;
    files.data_type = o.data_type;
    const zavik::ObservatoryFilesCheck check = zavik::check_observatory_files(o.files, files);
    for (const auto& n : check.notices)
      std::fprintf(stderr, "zavik: %s%s\n", n.text.c_str(),
                   n.kind == zavik::ObservatoryNotice::kNoBaseline ? " (--declination-base DEG)" : "");
    std::vector<int> columns;
    for (int c = 0; c < kComponents; ++c)
      if (check.provides[c] && (!o.sv || c <= kZ)) columns.push_back(c);
    if (columns.empty()) fail("the files give no component to compare", textio::kInputStatus);
    Output out(o.output);
    TextSink sink(o, columns, options.threads, out);
    // The caveat of variation data goes into the output's header as well
    // (a comment line, in the text layout), beside the residuals it explains.
    if (o.header && !o.csv)
      for (const auto& n : check.notices)
        if (n.kind == zavik::ObservatoryNotice::kVariation) {
          out.write("# note: variation data: H, D and Z are relative to the instruments' baselines, not absolute "
                    "values, and so are their residuals\n");
          break;
        }
    if (o.header) out.write(sink.header(o.sv));
    zavik::ObservatoryRun run(model, options, sink);
    zavik::read_observatory_files(o.files, files, options.threads, run);
    run.finish();
    out.commit();
    // Which filter a run used, where it is not a plain mean.
    for (const auto& st : run.stations())
      if (st.gaussian_minutes)
        std::fprintf(stderr, "zavik: %s: one-second records: one-minute values by INTERMAGNET's Gaussian filter%s\n",
                     st.code.c_str(), options.period == zavik::MeanPeriod::kMinute ? ""
                                      : (std::string(", then their ") + zavik::mean_period_name(options.period) + " means").c_str());
    for (const auto& st : run.stations())
      if (st.left_out_total > 0)
        std::fprintf(stderr, "zavik: %s: %ld %s means of one component left out (fewer than 90%% of their values)\n",
                     st.code.c_str(), st.left_out_total,
                     zavik::mean_period_name(o.sv ? zavik::MeanPeriod::kMonth : options.period));
    write_summary(o, columns, options.period != zavik::MeanPeriod::kNone && !o.sv, run.stations());
  } catch (const zavik::Error& e) {
    fail(e.what(), e.status());
  }
  return textio::finish_program();
}

}  // namespace cli
