// What the subcommands of zavik share: the options every one takes, the
// model they evaluate, number formatting, the output sink and the
// diagnostics.
#pragma once

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "textio/replace.h"
#include "zavik/core/error.h"
#include "zavik/model/field_sum.h"
#include "zavik/model/magnetospheric.h"
#include "zavik/model/spline_model.h"

namespace cli {

// Options of every subcommand.
struct Common {
  std::string model_path;      // --model (a name, a path or a sum); empty: ZAVIK_MODEL, then the default
  int nmax = -1;               // --nmax
  int threads = 0;             // --threads (0: ZAVIK_THREADS or the CPUs the process may use)
  bool calendar_years = false;  // --calendar-years: SHC times as calendar decimal years
};

// The toolkit's default model: a name of the catalogue.
inline constexpr const char* kDefaultModel = "igrf14";

// The folders of the model catalogue: the user's, ZAVIK_MODEL_PATH's, and
// the toolkit's own beside the executable (the build tree's models/, the
// install tree's share/zavik/models), never the working folder.
std::vector<std::string> model_folders();

// The model the options name: --model, else ZAVIK_MODEL when set, else the
// default; a name of the catalogue, a path or a sum "A+B" of either.
std::string model_asked(const Common& common);

// The model the options name. Throws zavik::Error. named: the catalogue
// name it came by (empty for a path).
zavik::Model load(const Common& common, std::string* named = nullptr);

// The model, or the command ends with the reason (and its status); --nmax
// below the model's lowest degree ends it too. path: the model's name in
// the catalogue, else its file (a sum's files joined by " + ").
zavik::Model load_or_fail(const Common& common, std::string* path = nullptr);

// The same for the commands that add magnetospheric models (CDF files or
// catalogue names among the terms of --model's sum, as A+MMA_SHA_2C.cdf)
// to the field: those terms read into magnetosphere, the rest loaded as
// any model. With no other term, internal is false and the model is one
// of no field (zero), so that the magnetospheric field is evaluated alone.
// path: as load_or_fail's, of the internal model.
zavik::Model load_with_magnetosphere(const Common& common, std::vector<zavik::MagnetosphericModel>& magnetosphere,
                                     bool* internal = nullptr, std::string* path = nullptr);

// Ends the command (status 2) unless deriv is an order of time derivative
// the model's splines have: 0 .. order-1.
void check_deriv(const zavik::Model& model, int deriv);

// A command that cannot go on: the one line for standard error (without
// the "zavik: " prefix) and the exit status. Thrown by fail() and caught
// once, in main, after every owner of a temporary file has removed it.
class CommandError : public std::runtime_error {
 public:
  CommandError(const std::string& what, int status) : std::runtime_error(what), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// Ends the command (status 2) when two of a command's output files (option
// and path; "" and "-" are none) are one file: the same path once its
// folder and links are resolved, or the same device and inode.
void distinct_outputs(const std::vector<std::pair<std::string, std::string>>& outputs);

// The one-line warning on standard error for a height (km) given with no
// unit that is likelier metres (zavik::height_unit_warning).
void warn_doubtful_height(double km);

// Times beyond a model's span in a run that extrapolates: counted, and
// said once at the end on standard error, with how far they went:
// "zavik: 2 times outside the span of the model (2015-01-01 to
// 2020-01-01) extrapolated linearly, up to 1.5 years after its end".
class BeyondSpan {
 public:
  BeyondSpan(const zavik::Model& model, bool extrapolating);
  void add(double mjd) {
    if (!(mjd >= start_ && mjd <= end_) && on_) note(mjd);
  }
  void warn() const;

 private:
  void note(double mjd);
  bool on_;
  double start_, end_;
  long count_ = 0;
  double before_ = 0, after_ = 0;  // days
};

// Ends the command: throws CommandError(what, status).
[[noreturn]] void fail(const std::string& what, int status);

// A value with p decimals ("%.pf"), never cut or starred; p >= 17 gives the
// shortest text that reads back to the same double.
void append_fixed(std::string& out, double value, int p);

// The command's output: standard output, or a file that appears only when
// complete (written beside it and renamed by commit()).
class Output {
 public:
  explicit Output(const std::string& path);  // "" or "-": standard output
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  void write(const std::string& text);       // a failed write ends the command (status 2)
  void commit();                             // flushes, closes, renames; failures end the command
 private:
  std::string path_;
  std::unique_ptr<textio::FileReplacement> file_;
};

// A one-line progress bar on standard error, shown only when it is a
// terminal and the work has taken over a second.
class Progress {
 public:
  explicit Progress(double total);  // total amount of work (0: unknown, no bar)
  void update(double done);
  void finish();

 private:
  double total_;
  double start_;
  bool shown_ = false, enabled_ = false;
};

}  // namespace cli
