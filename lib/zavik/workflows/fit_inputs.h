// The records of a fit from its data files, as any front end reads them:
// files of records with a header line naming their columns, IAGA-2002
// observatory files, and observatory secular variation; and files of knots.
//
// Records files: a header line (a leading '#' allowed) names the columns:
// time, lat, lon, height (geodetic; or radius with geocentric positions),
// then any of X Y Z F and sX sY sZ sF (nT; a missing standard deviation is
// 1 nT, counted); other columns are ignored, so that the field's own
// output is valid input. An empty field or nan is a missing value. X and Z
// stay in the frame they are given in (a geodetic record's, or the
// geocentric one). IAGA-2002 files: each record at the station in its
// geodetic frame with the components its set defines (X and Y only where
// the declination baseline is known), a bias per station and component.
// Secular variation: station, time, dX, dY, dZ (nT/yr), with the place from
// columns lat lon height or from the station's IAGA-2002 file among the
// same records. Every refusal throws Error (kInput) naming the file and
// line, in the concepts of the data, not of a front end's options.
#pragma once

#include <cmath>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "zavik/core/error.h"
#include "zavik/core/heights.h"
#include "zavik/fit/fit.h"
#include "zavik/core/geodetic.h"
#include "zavik/observatory/iaga2002.h"

namespace zavik {

struct FitInputOptions {
  bool geocentric = false;                 // records in geocentric latitude, radius (km) and frame
  bool mjd2000 = false;                    // times as days since 2000-01-01T00:00
  // Of a height (or radius) column named without its unit ("height"; a
  // column "height_m" says its own) and of values that do not end in one.
  HeightUnit height_unit = HeightUnit::kKm;
  bool height_unit_stated = false;  // given by the user: no doubt about large heights
  double declination_base = std::nan("");  // of IAGA-2002 files with a relative D or E; NaN: the files' own
  std::string channels, data_type;  // of miniSEED files: the channels' components; the data type
  StationCoords station;  // the user's position of the stations of IAGA-2002 files (as zavik residuals takes it)
  bool keep_flagged = false;  // satellite products: keep the data their flags mark not valid
  double t0 = -HUGE_VAL, t1 = HUGE_VAL;    // the span (MJD2000): records outside it are skipped and counted
};

// A station of the records, and where it is.
struct FitStation {
  int index = 0;
  bool placed = false;  // coordinates known (from an IAGA-2002 header)
  double lat = 0, lon = 0, height_km = 0;
  double last_mjd = -HUGE_VAL;  // of its last IAGA-2002 record read
};

// Secular-variation records (zavik residuals --sv) whose station's place
// comes from an IAGA-2002 file of the same run, unless they give it.
struct FitPendingRate {
  std::string station, time_text, where;
  double mjd = 0, lat = 0, lon = 0, height = 0;
  bool placed = false;
  double dx = 0, dy = 0, dz = 0;
};

struct FitRecords {
  FitData data;
  std::vector<std::string> time_text;  // as read, for the residuals
  long skipped = 0;                    // outside the span
  long empty = 0;                      // records with none of X, Y, Z, F
  long sigma_missing = 0;              // values whose standard deviation column is empty or nan
  long flagged = 0;                    // satellite records left out for their flags
  std::vector<std::string> notes;      // what the reading said of files it read (a frame left undefined)
  // The first height (km) above kHeightUnitDoubtKm given with no unit, when
  // none was stated for the run; NaN: none.
  double height_doubt_km = std::nan("");
  std::map<std::string, FitStation> stations;
  std::vector<FitPendingRate> rates;  // secular variation waiting for its station's place
  IagaStations iaga_files;
  void add(double mjd, const Geocentric& g, double x, double y, double z, double f, const double sigma[4], int station,
           bool rate, std::string time) {
    data.mjd.push_back(mjd);
    data.radius_km.push_back(g.radius_km);
    data.colat_deg.push_back(g.colat_deg);
    data.lon_deg.push_back(g.lon_deg);
    data.x.push_back(x);
    data.y.push_back(y);
    data.z.push_back(z);
    data.f.push_back(f);
    data.sx.push_back(sigma[0]);
    data.sy.push_back(sigma[1]);
    data.sz.push_back(sigma[2]);
    data.sf.push_back(sigma[3]);
    data.station.push_back(station);
    data.rate.push_back(rate ? 1 : 0);
    data.cos_delta.push_back(g.cos_delta);  // X and Z as given: in the frame of the place
    data.sin_delta.push_back(g.sin_delta);
    time_text.push_back(std::move(time));
  }
  // Room for n records in every column.
  void reserve(std::size_t n) {
    for (auto* v : {&data.mjd, &data.radius_km, &data.colat_deg, &data.lon_deg, &data.x, &data.y, &data.z, &data.f,
                    &data.sx, &data.sy, &data.sz, &data.sf, &data.cos_delta, &data.sin_delta})
      v->reserve(n);
    data.station.reserve(n);
    data.rate.reserve(n);
    time_text.reserve(n);
  }
  int station_index(const std::string& code) {
    auto it = stations.find(code);
    if (it != stations.end()) return it->second.index;
    FitStation st;
    st.index = static_cast<int>(data.station_names.size());
    data.station_names.push_back(code);
    stations.emplace(code, st);
    return st.index;
  }
};

// The kinds of data file, told apart by content: records, observatory
// files (IAGA-2002, gzip-compressed files among them, miniSEED), secular
// variation, satellite products in CDF (satellite_records.h). Throws Error
// (kInput) for a file that cannot be read, or a CDF that is neither a
// satellite product nor an observatory file.
enum class FitFileKind { kRecords, kObservatory, kRates, kSatellite };
FitFileKind fit_file_kind(const std::string& path);

// A records file read a stretch at a time, so that a fit may hold one
// block of a file however long it is. The header is read at once (its
// refusals thrown as Error, kInput, with the file and line).
class FitRecordsFile {
 public:
  FitRecordsFile(const FitInputOptions& options, const std::string& path);
  ~FitRecordsFile();
  FitRecordsFile(const FitRecordsFile&) = delete;
  FitRecordsFile& operator=(const FitRecordsFile&) = delete;
  // Appends the records of the next stretch of the file (some 8 MB of its
  // lines; those outside the span and those without data counted in out);
  // false at the end of the file. A bad line throws Error (kInput).
  bool next(FitRecords& out);

 private:
  struct Columns;
  FitInputOptions options_;
  std::string path_;
  void* file_ = nullptr;  // a std::FILE
  std::string held_;      // read, not yet parsed
  long lines_ = 0;        // lines before held_
  bool eof_ = false;
  std::unique_ptr<Columns> columns_;
};

// The records of a fit as blocks (FitBlocks) of bounded size, for fits of
// more records than memory holds: in every pass the records files are read
// again, a stretch at a time, into blocks of about block_records records;
// then the records held in memory (observatory files and secular variation,
// read by read_fit_file) come as one last block. The stations are the held
// records' in every block. Each pass counts what it read.
class FitFileBlocks : public FitBlocks {
 public:
  FitFileBlocks(const FitInputOptions& options, std::vector<std::string> record_files, const FitRecords& held,
                std::size_t block_records);
  bool next(FitData& block) override;
  // The times as read of the block served last (FitData's records in order).
  const std::vector<std::string>& times() const { return times_; }
  // Of the last whole pass: the records served (MJD2000 times first and
  // last), and those skipped as outside the span, empty, or with a
  // standard deviation taken as 1 nT (the held records' counts not among them).
  struct Counts {
    long records = 0, skipped = 0, empty = 0, sigma_missing = 0;
    double first = HUGE_VAL, last = -HUGE_VAL;
    double height_doubt_km = std::nan("");  // as FitRecords'
  };
  const Counts& counts() const { return done_; }

 private:
  FitInputOptions options_;
  std::vector<std::string> files_;
  const FitRecords& held_;
  std::size_t block_;
  std::size_t file_ = 0;
  bool held_served_ = false;
  std::unique_ptr<FitRecordsFile> reader_;
  std::vector<std::string> times_;
  Counts pass_, done_;
};

// Appends the records of one data file (of any of the kinds, told apart by
// content; gzip-compressed files are IAGA-2002). A satellite product's
// records are geocentric (B_NEC as X, Y, Z: north, east, centre; the radius
// in km), each value's standard deviation 1 nT, no bias; records its flags
// mark not valid are left out and counted (FitRecords::flagged) unless
// kept, and a note says so.
void read_fit_file(const FitInputOptions& options, const std::string& path, FitRecords& out);

// One station's observatory records (a file's, read already) appended as
// fit records, as read_fit_file appends an IAGA-2002 file's: code, the
// geodetic place, the reported set in its frame, the times (MJD2000) and
// per record the value columns (n x columns). Records outside [t0, t1] are
// skipped and counted, records with none of X, Y, Z, F counted; a set whose
// declination baseline is unknown adds a note and gives Z and F only.
struct FitStationSeries {
  std::string code;
  double lat_deg = 0, lon_deg = 0, height_km = 0;  // geodetic (WGS84)
  IagaLayout layout;
  std::size_t columns = 0;
};
void add_station_records(const FitStationSeries& station, std::span<const double> mjd, std::span<const double> values,
                         double t0, double t1, FitRecords& out);

// A station's secular variation (nT/yr in its geodetic frame, NaN where
// missing) at its place, appended as rate records with no bias; outside
// [t0, t1] skipped and counted.
void add_station_rates(const std::string& code, double lat_deg, double lon_deg, double height_km,
                       std::span<const double> mjd, std::span<const double> dx, std::span<const double> dy,
                       std::span<const double> dz, double t0, double t1, FitRecords& out);

// Places the secular-variation records read so far (their own columns, or
// their station's IAGA-2002 file) and appends them: after the last file.
void place_rate_records(FitRecords& out);

// How a fit's knots are asked for, and the span of its records.
struct FitKnotPlan {
  int order = 6;                          // B-spline order in time
  double step_years = 0;                  // knots every step (years of 365.25 days) over the span, widened to whole steps,
  std::vector<double> breaks;             // or these breaks (MJD2000 days, increasing): one of the two
  double t0 = -HUGE_VAL, t1 = HUGE_VAL;   // the span asked for (MJD2000 days); infinite ends: the data's own
};

// What in a knot plan does not hold, and which setting: front ends name the
// setting in their own spelling before the message.
class FitPlanError : public Error {
 public:
  enum Setting { kStep, kBreaks, kSpan };
  FitPlanError(Setting setting, const std::string& what) : Error(Error::kInput, what), setting_(setting) {}
  Setting setting() const { return setting_; }

 private:
  Setting setting_;
};

// The span records are taken from before any is read: the one asked for,
// within the breaks. Throws FitPlanError for neither or both of a step and
// breaks, breaks that are fewer than two or do not increase, or a span
// whose ends are not in order.
void fit_record_span(const FitKnotPlan& plan, double& t0, double& t1);

// The knots (as FitOptions::knots) once the times of the records in the
// span are known (first, last; MJD2000 days); t0 and t1 become the span of
// the records (the data's own where none was asked for: a single time
// spans one day). Throws FitPlanError for a step longer than the span (not
// one knot interval would lie inside it) or one that makes no knots.
std::vector<double> fit_plan_knots(const FitKnotPlan& plan, double first, double last, double& t0, double& t1);

// The knots of a file: times (as the records give them), one or more a
// line, increasing; at least two.
std::vector<double> read_knot_file(const std::string& path, bool mjd2000);

}  // namespace zavik
