#include "common.h"

#include <algorithm>
#include <climits>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "textio/reader.h"
#include "textio/stop.h"
#include "textio/writer.h"
#include "zavik/model/catalogue.h"
#include "zavik/core/heights.h"
#include "zavik/core/time_text.h"
#include "zavik/model/model_file.h"

namespace cli {

namespace {

std::string executable_folder() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<std::size_t>(n));
  return path.substr(0, path.find_last_of('/'));
}

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

namespace {

// Where a path will be written: its folder resolved, then its own name
// (with a link followed, as the output files follow it).
std::string resolved_output(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) != nullptr) return buf;
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  if (realpath(folder.c_str(), buf) == nullptr) return path;
  return std::string(buf) + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

BeyondSpan::BeyondSpan(const zavik::Model& model, bool extrapolating)
    : on_(extrapolating && !model.timeless),
      start_(model.timeless ? -HUGE_VAL : model.start_mjd()),
      end_(model.timeless ? HUGE_VAL : model.end_mjd()) {}

void BeyondSpan::note(double mjd) {
  ++count_;
  if (mjd < start_) before_ = std::max(before_, start_ - mjd);
  if (mjd > end_) after_ = std::max(after_, mjd - end_);
}

void BeyondSpan::warn() const {
  if (count_ == 0) return;
  auto years = [](double days) {
    char buf[48];
    std::snprintf(buf, sizeof buf, days >= 36.525 ? "%.1f years" : "%.1f days", days >= 36.525 ? days / 365.25 : days);
    return std::string(buf);
  };
  std::string how;
  if (after_ > 0) how += "up to " + years(after_) + " after its end";
  if (before_ > 0) how += std::string(how.empty() ? "" : " and ") + "up to " + years(before_) + " before its start";
  std::fprintf(stderr, "zavik: %ld time%s outside the span of the model (%s to %s) extrapolated linearly from the nearer "
               "end, %s: not the model's values\n",
               count_, count_ == 1 ? "" : "s", zavik::span_date_text(start_, true).c_str(),
               zavik::span_date_text(end_, false).c_str(), how.c_str());
}

void warn_doubtful_height(double km) {
  std::fprintf(stderr, "zavik: %s\n", zavik::height_unit_warning(km).c_str());
}

void distinct_outputs(const std::vector<std::pair<std::string, std::string>>& outputs) {
  for (std::size_t i = 0; i < outputs.size(); ++i)
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      const std::string &a = outputs[i].second, &b = outputs[j].second;
      if (a.empty() || b.empty() || a == "-" || b == "-") continue;
      struct stat sa, sb;
      const bool same_inode = stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
                              sa.st_ino == sb.st_ino;
      if (same_inode || resolved_output(a) == resolved_output(b))
        fail(outputs[i].first + " and " + outputs[j].first + " name one file (" + textio::printable(a) +
                 "): give each output its own",
             textio::kInputStatus);
    }
}

std::vector<std::string> model_folders() {
  const std::string folder = executable_folder();
  // The build tree's models beside the program, the install tree's under share.
  return zavik::catalogue_folders({folder + "/models", folder + "/../share/zavik/models"});
}

std::string model_asked(const Common& common) {
  if (!common.model_path.empty()) return common.model_path;
  if (const char* env = std::getenv("ZAVIK_MODEL"); env != nullptr && *env != '\0') return env;
  return kDefaultModel;
}

zavik::Model load(const Common& common, std::string* named) {
  return zavik::resolve_model(model_asked(common), model_folders(),
                              common.calendar_years ? zavik::Years::kCalendar : zavik::Years::kFromFile, named);
}

zavik::Model load_or_fail(const Common& common, std::string* path) {
  zavik::Model model;
  try {
    std::string named;
    model = load(common, &named);
    if (path != nullptr) *path = named.empty() ? model.source : named;
  } catch (const zavik::Error& e) {
    fail(e.what(), e.status());
  }
  if (common.nmax >= 0 && common.nmax < model.nmin)
    fail("--nmax " + std::to_string(common.nmax) + ": below the model's lowest degree " + std::to_string(model.nmin),
         textio::kInputStatus);
  return model;
}

zavik::Model load_with_magnetosphere(const Common& common, std::vector<zavik::MagnetosphericModel>& magnetosphere,
                                     bool* internal, std::string* path) {
  zavik::FieldSum sum;
  try {
    sum = zavik::resolve_field_sum(model_asked(common), model_folders(),
                                   common.calendar_years ? zavik::Years::kCalendar : zavik::Years::kFromFile);
  } catch (const zavik::Error& e) {
    fail(e.what(), e.status());
  }
  magnetosphere = std::move(sum.magnetosphere);
  if (internal != nullptr) *internal = sum.has_internal;
  if (!sum.has_internal) return std::move(sum.internal);  // the magnetospheric field alone
  if (path != nullptr) *path = sum.named.empty() ? sum.internal.source : sum.named;
  if (common.nmax >= 0 && common.nmax < sum.internal.nmin)
    fail("--nmax " + std::to_string(common.nmax) + ": below the model's lowest degree " +
             std::to_string(sum.internal.nmin),
         textio::kInputStatus);
  return std::move(sum.internal);
}

void check_deriv(const zavik::Model& model, int deriv) {
  if (!zavik::derivative_ok(model, deriv))
    fail("--deriv " + std::to_string(deriv) + ": the model's splines are of order " + std::to_string(model.order) +
             " (derivatives 1 to " + std::to_string(model.order - 1) + ")",
         textio::kInputStatus);
}

void fail(const std::string& what, int status) { throw CommandError(what, status); }

void append_fixed(std::string& out, double value, int p) {
  if (p < 17) {
    textio::append_fixed(out, value, p);
    return;
  }
  char buf[512];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value);
  if (r.ec != std::errc()) {
    out += textio::free_real(value);
    return;
  }
  out.append(buf, r.ptr);
}

Output::Output(const std::string& path) : path_(path == "-" ? "" : path) {
  if (path_.empty()) return;
  file_ = std::make_unique<textio::FileReplacement>(path_);
  if (!file_->ok()) fail(textio::printable(path_) + ": " + file_->error(), textio::kInputStatus);
}

Output::~Output() = default;  // an uncommitted file's temporary goes with file_

void Output::write(const std::string& text) {
  if (file_) {
    if (!file_->write(text)) {
      const std::string why = file_->error();
      file_.reset();  // removes the temporary file
      fail(textio::printable(path_) + ": " + why, textio::kInputStatus);
    }
    return;
  }
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    const int err = errno;
    fail(std::string("standard output: write failed: ") + std::strerror(err), textio::kInputStatus);
  }
}

void Output::commit() {
  if (file_) {
    if (!file_->commit()) fail(textio::printable(path_) + ": " + file_->error(), textio::kInputStatus);
    file_.reset();
  }
}

Progress::Progress(double total) : total_(total), start_(seconds_now()) {
  enabled_ = total > 0 && isatty(STDERR_FILENO) == 1;
}

void Progress::update(double done) {
  if (!enabled_) return;
  const double elapsed = seconds_now() - start_;
  if (elapsed < 1.0) return;
  const double fraction = std::min(1.0, done / total_);
  constexpr int kWidth = 40;
  const int filled = static_cast<int>(fraction * kWidth);
  std::string bar = "\rzavik: [" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] ";
  char pct[32];
  std::snprintf(pct, sizeof pct, "%3d%%", static_cast<int>(fraction * 100.0));
  bar += pct;
  std::fputs(bar.c_str(), stderr);
  std::fflush(stderr);
  shown_ = true;
}

void Progress::finish() {
  if (shown_) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }
  shown_ = false;
}

}  // namespace cli
