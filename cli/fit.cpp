#include "fit.h"
#include "zavik/workflows/fit_covariance.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <memory>

#include "textio/reader.h"
#include "textio/stop.h"
#include "textio/writer.h"
#include "fit_report.h"
#include "zavik/fit/fit.h"
#include "zavik/workflows/fit_inputs.h"
#include "zavik/model/shc_file.h"
#include "zavik/core/time_text.h"

namespace cli {

namespace {

// Records files of more bytes than this (some 1.5 million records) are
// read again in every iteration, in blocks of kBlockRecords.
constexpr double kStreamBytes = 1.5e8;
constexpr std::size_t kBlockRecords = 1u << 20;

double file_bytes(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0.0;
  std::fseek(f, 0, SEEK_END);
  const double n = static_cast<double>(std::ftell(f));
  std::fclose(f);
  return n;
}

// The span T0/T1 (times in the formats of the records).
void parse_span(const FitCommand& o, double& t0, double& t1) {
  const std::size_t slash = o.span.find('/');
  std::string why;
  if (slash == std::string::npos || !zavik::parse_time(o.span.substr(0, slash), o.mjd2000, t0, why) ||
      !zavik::parse_time(o.span.substr(slash + 1), o.mjd2000, t1, why) || !(t0 < t1))
    fail("--span: " + textio::quoted(o.span) + " is not T0/T1 with T0 before T1" + (why.empty() ? "" : " (" + why + ")"),
         textio::kInputStatus);
}

// The library's remedies in this command's options.
std::string command_spelling(std::string message) {
  for (const auto& [concept_words, option] :
       {std::pair<std::string, std::string>{"a starting model", " (--start-model FILE)"},
        {"temporal or spatial regularisation", " (--lambda-t, --lambda-s)"}}) {
    const std::size_t at = message.find(concept_words);
    if (at != std::string::npos) message.insert(at + concept_words.size(), option);
  }
  return message;
}

std::string today() {
  const std::time_t now = std::time(nullptr);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", std::gmtime(&now));
  return buf;
}

// A knot plan's refusal with the option it concerns.
std::string plan_message(const zavik::FitPlanError& e) {
  const char* option = e.setting() == zavik::FitPlanError::kStep     ? "--knot-step"
                       : e.setting() == zavik::FitPlanError::kBreaks ? "--knots"
                                                                   : "--span";
  std::string m = e.what();
  const std::string longer = "a longer span";
  const std::size_t at = m.find(longer);
  if (at != std::string::npos) m.replace(at, longer.size(), "a longer --span");
  return std::string(option) + ": " + m;
}

}  // namespace

namespace {

// The solver's settings of the command's options.
zavik::FitOptions solver_options(const FitCommand& o) {
  zavik::FitOptions f;
  f.nmin = o.nmin;
  f.nmax = o.nmax;
  f.order = o.order;
  f.lambda_t = o.lambda_t;
  f.lambda_e = o.lambda_end;
  f.lambda_s = o.lambda_s;
  f.smooth_deriv = o.smooth_deriv;
  f.max_iter = o.max_iter;
  if (o.huber == "off") {
    f.huber = 0.0;
  } else if (!textio::parse_real(o.huber, f.huber) || !(f.huber > 0.0 && std::isfinite(f.huber))) {
    fail("--huber: " + textio::quoted(o.huber) + " is not a number above 0 or off", textio::kInputStatus);
  }
  return f;
}

// What the reading left out, one line each on standard error.
void report_left_out(const zavik::FitRecords& records, double t0, double t1) {
  if (records.skipped > 0)
    std::fprintf(stderr, "zavik: %ld records outside the span %s to %s skipped\n", records.skipped,
                 zavik::date_text(t0).c_str(), zavik::date_text(t1).c_str());
  if (records.empty > 0) std::fprintf(stderr, "zavik: %ld records with none of X, Y, Z, F skipped\n", records.empty);
  if (records.sigma_missing > 0)
    std::fprintf(stderr, "zavik: %ld values with an empty or nan standard deviation: 1 nT taken for them\n",
                 records.sigma_missing);
  if (records.flagged > 0)
    std::fprintf(stderr, "zavik: %ld satellite records flagged not valid left out (--keep-flagged keeps them)\n",
                 records.flagged);
}

// The covariance of the fit (with --covariance), scaled as asked.
zavik::CoefficientCovariance covariance_of(const FitCommand& o, const zavik::FitResult& r,
                                           const std::vector<std::string>& stations) {
  if (o.covariance.empty()) return {};
  try {
    return zavik::fit_covariance(r, stations, o.scale_errors ? zavik::fit_error_scale(r) : 1.0);
  } catch (const zavik::Error& e) {
    fail("--scale-errors: " + std::string(e.what()), e.status());
  }
}

void write_covariance(const std::string& path, const zavik::CoefficientCovariance& covariance) {
  try {
    zavik::write_covariance_file(path, covariance);
  } catch (const zavik::Error& e) {
    fail(e.what(), e.status());
  }
}

// The SHC file's comment lines: the date, the command, the misfits, the
// regularisation, the biases and where the covariance is.
std::string file_comment(const FitCommand& o, const zavik::FitOptions& f, const zavik::FitResult& r,
                         const std::string& biases, const zavik::CoefficientCovariance& covariance) {
  return "model fitted by zavik fit on " + today() + "\n# command: " + textio::printable(o.command_line) + "\n# " +
         misfit_summary(r, "\n# ") + "\n# " + regularisation_line(f, r.iterations) +
         (biases.empty() ? "" : "\n# station biases: station component bias standard-error "
                                "(nT, the station's geodetic frame)" + biases) +
         (o.covariance.empty() ? std::string()
                               : "\n# covariance: " + textio::printable(o.covariance) +
                                     " (the coefficients' posterior covariance, NetCDF; error scale " +
                                     textio::free_real(covariance.error_scale) + ")");
}

}  // namespace

int run_fit(const Common& common, const FitCommand& o) {
  if (o.output.empty()) fail("fit needs -o OUT.shc", textio::kInputStatus);
  distinct_outputs({{"-o", o.output}, {"--residuals", o.residuals}, {"--covariance", o.covariance}});
  if (o.scale_errors && o.covariance.empty())
    fail("--scale-errors scales the covariance: give --covariance FILE.nc with it", textio::kInputStatus);
  if (o.files.empty()) fail("fit needs DATA files", textio::kInputStatus);
  if ((o.knot_step > 0.0) == !o.knots.empty())
    fail("fit needs --knot-step YEARS (with --span T0/T1 or the data's span) or --knots FILE", textio::kInputStatus);
  zavik::FitOptions f = solver_options(o);
  f.covariance = !o.covariance.empty();
  // The knots and the span: given, from the knots, or the data's own.
  zavik::FitKnotPlan plan;
  plan.order = o.order;
  plan.step_years = o.knot_step;
  if (!o.span.empty()) parse_span(o, plan.t0, plan.t1);
  double t0 = -HUGE_VAL, t1 = HUGE_VAL;
  try {
    if (!o.knots.empty()) plan.breaks = zavik::read_knot_file(o.knots, o.mjd2000);
    zavik::fit_record_span(plan, t0, t1);
  } catch (const zavik::FitPlanError& e) {
    fail(plan_message(e), e.status());
  } catch (const zavik::Error& e) {
    fail(e.what(), e.status());
  }
  zavik::FitInputOptions in;
  in.geocentric = o.geocentric;
  in.mjd2000 = o.mjd2000;
  in.height_unit = o.height_unit;
  std::string why;
  if (!o.station_coords.empty() && !zavik::parse_station_coords(o.station_coords, in.station, why))
    fail("--station-coords: " + why, textio::kInputStatus);
  in.height_unit_stated = o.height_unit_stated;
  in.declination_base = o.declination_base;
  in.channels = o.channels;
  in.data_type = o.data_type;
  in.keep_flagged = o.keep_flagged;
  in.t0 = t0;
  in.t1 = t1;
  // Records files beyond kStreamBytes (or with --block-records) are read
  // again in every iteration, a block at a time, so that memory holds one
  // block and the normal equations whatever their length; the observatory
  // and secular-variation records are held.
  std::vector<std::string> streamed;
  bool stream = o.block_records > 0;
  zavik::FitRecords records;
  try {
    double bytes = 0.0;
    for (const auto& path : o.files)
      if (zavik::fit_file_kind(path) == zavik::FitFileKind::kRecords) bytes += file_bytes(path);
    stream = stream || bytes > kStreamBytes;
    for (const auto& path : o.files) {
      if (stream && zavik::fit_file_kind(path) == zavik::FitFileKind::kRecords)
        streamed.push_back(path);
      else
        read_fit_file(in, path, records);
    }
    zavik::place_rate_records(records);
  } catch (const zavik::Error& e) {
    fail(e.what(), e.status());
  }
  for (const auto& note : records.notes) std::fprintf(stderr, "zavik: %s (--declination-base DEG)\n", note.c_str());
  zavik::FitData& d = records.data;
  std::unique_ptr<zavik::FitFileBlocks> blocks;
  double first = HUGE_VAL, last = -HUGE_VAL;
  if (stream) {
    // A first pass: the records' times and what was left out.
    blocks = std::make_unique<zavik::FitFileBlocks>(in, streamed, records,
                                                    o.block_records > 0 ? static_cast<std::size_t>(o.block_records)
                                                                        : kBlockRecords);
    zavik::FitData block;
    try {
      while (blocks->next(block)) {
      }
    } catch (const zavik::Error& e) {
      fail(e.what(), e.status());
    }
    const auto& n = blocks->counts();
    if (n.records == 0) fail("no records with data in the span", textio::kInputStatus);
    first = n.first;
    last = n.last;
    records.skipped += n.skipped;
    records.empty += n.empty;
    records.sigma_missing += n.sigma_missing;
    records.height_doubt_km = n.height_doubt_km;
  } else {
    if (d.mjd.empty()) fail("no records with data in the span", textio::kInputStatus);
    first = *std::min_element(d.mjd.begin(), d.mjd.end());
    last = *std::max_element(d.mjd.begin(), d.mjd.end());
  }
  if (!std::isnan(records.height_doubt_km))
    warn_doubtful_height(records.height_doubt_km);
  try {
    f.knots = zavik::fit_plan_knots(plan, first, last, t0, t1);
  } catch (const zavik::FitPlanError& e) {
    fail(plan_message(e), e.status());
  }
  report_left_out(records, t0, t1);
  zavik::Model start;
  if (!o.start_model.empty()) {
    Common c = common;
    c.model_path = o.start_model;
    c.nmax = -1;
    start = load_or_fail(c);
    f.start = &start;
  }
  f.threads = common.threads;
  FitProgress progress(f);
  textio::FileReplacement shc(o.output);
  if (!shc.ok()) fail(textio::printable(o.output) + ": " + shc.error(), textio::kInputStatus);
  std::unique_ptr<Output> residual_file;
  if (!o.residuals.empty()) residual_file = std::make_unique<Output>(o.residuals);

  zavik::FitResult r;
  try {
    if (blocks) {
      if (residual_file) write_fit_residual_header(*residual_file);
      r = zavik::fit_model_blocks(*blocks, f, [&](const zavik::FitData& block, const zavik::FitResult& part) {
        if (residual_file) write_fit_residual_lines(*residual_file, block, blocks->times(), part);
      });
    } else {
      r = zavik::fit_model(d, f);
    }
  } catch (const zavik::Error& e) {
    fail(command_spelling(e.what()), e.status());
  }
  progress.end();
  const std::string summary = misfit_summary(r, ", ");
  const std::string biases = bias_lines(r, d);
  const zavik::CoefficientCovariance covariance = covariance_of(o, r, records.data.station_names);
  const std::string comment = file_comment(o, f, r, biases, covariance);
  // The covariance file before the model's appears, so that the model names only a file that is there.
  if (!o.covariance.empty()) write_covariance(o.covariance, covariance);
  const std::string shc_file_text = zavik::shc_text(r.model, comment);  // it must give the fit back
  if (!zavik::shc_reads_back(r.model, shc_file_text))
    fail("the SHC file of the fit would not read back to the fit (a knot step or span beyond what decimal years "
         "hold): nothing written",
         textio::kInputStatus);
  if (!shc.write(shc_file_text))
    fail(textio::printable(o.output) + ": " + shc.error(), textio::kInputStatus);
  if (residual_file && !blocks) write_fit_residuals(*residual_file, records, r);
  if (residual_file && blocks) residual_file->commit();
  if (!shc.commit()) fail(textio::printable(o.output) + ": " + shc.error(), textio::kInputStatus);
  std::fprintf(stderr, "zavik: %s; %d iterations\n", summary.c_str(), r.iterations);
  if (!biases.empty()) {
    std::string shown = "zavik: station biases (nT, the station's geodetic frame): station component bias standard-error";
    for (char ch : biases) shown += ch == '#' ? ' ' : ch;
    std::fprintf(stderr, "%s\n", shown.c_str());
  }
  return textio::finish_program();
}

}  // namespace cli
