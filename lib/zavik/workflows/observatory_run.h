// An observatory run: a model compared with the records of observatories,
// station by station, as records, calendar means or the secular variation
// (annual differences of monthly means), with the summaries of the
// residuals. Front ends receive the rows through a sink (a text writer,
// arrays) and write them as they like; the run itself writes nothing.
#pragma once

#include <cmath>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "zavik/core/geodetic.h"
#include "zavik/model/magnetospheric.h"
#include "zavik/model/spline_model.h"
#include "zavik/observatory/iaga2002.h"
#include "zavik/workflows/observatory_files.h"
#include "zavik/observatory/observatory.h"

namespace zavik {

// What a run forms from each station's records.
struct ObservatoryRunOptions {
  // kNone: the records themselves; kMinute: the Gaussian minute values of
  // one-second records (a value needs 90% of its window's seconds); else
  // calendar means (a mean needs 90% of the values its period holds at the
  // records' sampling interval; one-second records are first made minute
  // values, as INTERMAGNET's hourly and daily products are).
  MeanPeriod period = MeanPeriod::kNone;
  // The secular variation: annual differences of monthly means of X, Y, Z
  // (nT/yr) beside the model's rate at their centre times. period must be
  // kNone (the run forms the monthly means itself); the model must have a
  // first derivative in time.
  bool sv = false;
  Evaluation evaluation;  // truncation, kernels and span rule (its deriv is ignored)
  int threads = 0;        // as run_on_workers (0: the default count)
  // Magnetospheric models added to the model's field (not with sv).
  std::vector<MagnetosphericModel> magnetosphere;
};

// A batch of rows of one station, in time order. Every array holds
// kObsComponents values per row, in the order of ObservatoryComponent
// (X, Y, Z, F, H in nT, D in degrees, the geodetic frame; their rates per
// year for the secular variation). A row's model and residual are NaN
// where it has no observation.
struct ObservatoryRows {
  const std::string* station = nullptr;  // its IAGA code ("-" for none)
  std::size_t n = 0;
  const double* mjd = nullptr;       // MJD2000 days: record times, mean centroids, SV centre times
  const double* observed = nullptr;  // n x kObsComponents
  const double* model = nullptr;     // n x kObsComponents
  const double* residual = nullptr;  // observed minus model; D in -180..180 degrees
  const long* counts = nullptr;      // values in each mean (n x kObsComponents); nullptr for records and SV
};

class ObservatorySink {
 public:
  virtual ~ObservatorySink() = default;
  // Called from the thread that drives the run, batch after batch.
  virtual void rows(const ObservatoryRows& rows) = 0;
};

// A station's results once the run has finished.
struct ObservatoryStation {
  std::string code;
  Geocentric place;  // of its last block of records
  // The residuals of every row written (medians to 0.001 nT, D to 0.00001
  // degrees).
  Summary summary[kObsComponents] = {Summary(1e-3), Summary(1e-3), Summary(1e-3),
                                     Summary(1e-3), Summary(1e-3), Summary(1e-5)};
  // Means left out (fewer than 90% of their values), per component and in
  // all; for the secular variation, the monthly means left out.
  long left_out[kObsComponents] = {};
  long left_out_total = 0;
  // Its records were one-second values, and its means were made by way of
  // INTERMAGNET's Gaussian minute values (products.h).
  bool gaussian_minutes = false;
};

// Where a station's records come from and how to read their columns.
struct ObservatorySeries {
  std::string code;        // the station's IAGA code ("-" for none)
  Geocentric place;        // the station (from its geodetic latitude, longitude and elevation)
  IagaLayout layout;       // the reported components in their frame
  std::size_t columns = 0; // value columns per record
  // The sampling interval a header states (s): means count values by the
  // interval the records show, and by this where they show none.
  double interval_s = 0;
  std::string source;      // the file (or data set) named in messages
};

class ObservatoryRun {
 public:
  // Throws Error (kInput) for options that do not go together.
  ObservatoryRun(const Model& model, const ObservatoryRunOptions& options, ObservatorySink& sink);
  ~ObservatoryRun();
  ObservatoryRun(const ObservatoryRun&) = delete;
  ObservatoryRun& operator=(const ObservatoryRun&) = delete;

  // n records of a station in time order after its records before:
  // MJD2000 times (mjd, n) and per record the value columns of its layout
  // (values, n x series.columns; NaN where missing). Records become rows at
  // once; means as their periods close. A record outside the model's span,
  // or out of order for means, throws Error (kInput) naming it: the
  // series' source and lines[i] where lines are given (a file's line
  // numbers), else the source and the record's number counted from 1 over
  // the call.
  void add(const ObservatorySeries& series, std::span<const double> mjd, std::span<const double> values,
           std::span<const long> lines = {});

  // Closes every station's last means and forms the secular variation;
  // then stations() holds the results in the order the stations were met.
  void finish();
  const std::vector<ObservatoryStation>& stations() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The files a run reads, as their headers tell: which components they
// give and what a user should hear of them.
struct ObservatoryFilesCheck {
  bool provides[kObsComponents] = {};  // what any of the files gives
  std::vector<ObservatoryNotice> notices;
};

// Checks every file's header before any record is read: a file that cannot
// be opened or read, a set that is not geographic, a station position that
// is missing or impossible, a file given twice or a station's files that
// disagree throw Error naming the file. options: a declination baseline,
// the station's place replacing every file's, miniSEED's channels and data
// type (observatory_files.h).
ObservatoryFilesCheck check_observatory_files(const std::vector<std::string>& paths,
                                              const ObservatoryFileOptions& options);

// Reads the files in turn, block by block (records parsed on the pool's
// threads), into the run; each file's records must follow its station's
// before. Does not call finish().
void read_observatory_files(const std::vector<std::string>& paths, const ObservatoryFileOptions& options,
                            int threads, ObservatoryRun& run);

}  // namespace zavik
