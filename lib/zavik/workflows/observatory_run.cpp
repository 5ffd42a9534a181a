#include "zavik/workflows/observatory_run.h"

#include <algorithm>
#include <map>

#include "textio/reader.h"
#include "workers/workers.h"
#include "zavik/core/error.h"
#include "zavik/core/line_reader.h"
#include "zavik/core/time_text.h"
#include "zavik/observatory/products.h"
#include "zavik/synthesis/station_engine.h"

namespace zavik {

namespace {

constexpr int kNc = kObsComponents;

// The model at one place: its geodetic X, Y, Z (or their rates) at many
// times.
struct PlaceModel {
  Geocentric place;
  StationEngine engine;
  const std::vector<MagnetosphericModel>* magnetosphere;  // added to the field (none for rates)
  PlaceModel(const Model& model, const Evaluation& options, const Geocentric& g,
             const std::vector<MagnetosphericModel>* parts = nullptr)
      : place(g), engine(model, options, g.radius_km, g.colat_deg, g.lon_deg), magnetosphere(parts) {}
  void evaluate(std::size_t n, const double* mjd, std::vector<double>& x, std::vector<double>& y,
                std::vector<double>& z) const {
    x.resize(n);
    y.resize(n);
    z.resize(n);
    engine.evaluate(n, mjd, x.data(), y.data(), z.data());
    if (magnetosphere != nullptr && !magnetosphere->empty()) {
      const std::vector<double> r(n, place.radius_km), colat(n, place.colat_deg), lon(n, place.lon_deg);
      std::vector<double> mx(n), my(n), mz(n);
      for (const MagnetosphericModel& m : *magnetosphere) {
        magnetospheric_field(m, FieldSource::kBoth, {mjd, n}, r, colat, lon, mx, my, mz);
        for (std::size_t i = 0; i < n; ++i) {
          x[i] += mx[i];
          y[i] += my[i];
          z[i] += mz[i];
        }
      }
    }
    for (std::size_t i = 0; i < n; ++i) rotate_to_geodetic(place, x[i], z[i]);
  }
};

bool same_place(const Geocentric& a, const Geocentric& b) {
  return a.radius_km == b.radius_km && a.colat_deg == b.colat_deg && a.lon_deg == b.lon_deg;
}

// Residuals of a row's observed and model values; the model NaN where the
// row has no observation.
void residuals_of(const double* ob, double* mo, double* re) {
  for (int c = 0; c < kNc; ++c) {
    if (std::isnan(ob[c])) mo[c] = ob[c];
    re[c] = std::isnan(ob[c]) ? ob[c] : observatory_residual(c, ob[c], mo[c]);
  }
}

}  // namespace

struct ObservatoryRun::State {
  Model frame;  // the model (coefficients and all: the secular variation evaluates it at the end)
  ObservatoryRunOptions options;
  ObservatorySink* sink;
  Evaluation main, rates;
  struct Station {
    ObservatoryStation result;
    std::unique_ptr<PlaceModel> at;
    std::unique_ptr<MeanAccumulator> means;
    std::vector<MeanRow> monthly;
    // One-second records on their way to minute values (INTERMAGNET's
    // Gaussian filter): the seconds not yet past every window that needs
    // them, observed and model values in pairs; the next minute to give.
    bool decided = false, gaussian = false;
    std::vector<double> sec_t, sec_rows;
    long long next_minute_s = -(1LL << 62);
    // The summaries of the pool's shares of the records, joined at the end.
    std::vector<ObservatoryStation> shares;
  };
  std::vector<Station> stations;
  std::map<std::string, std::size_t> index;
  std::vector<ObservatoryStation> results;
  bool finished = false;
  // Scratch of one batch.
  std::vector<double> mx, my, mz, ob, mo, re, t;
  std::vector<long> counts;
  std::vector<MeanRow> done;

  void emit(Station& st, std::size_t n, const double* mjd, const long* cnt) {
    ObservatoryRows rows;
    rows.station = &st.result.code;
    rows.n = n;
    rows.mjd = mjd;
    rows.observed = ob.data();
    rows.model = mo.data();
    rows.residual = re.data();
    rows.counts = cnt;
    sink->rows(rows);
  }

  // The minute values of the buffered seconds whose windows are complete
  // (all of them at the end), as Gaussian minute rows or into the means.
  void drain(Station& st, bool final) {
    if (st.sec_t.empty()) return;
    const long long last_s = std::llround(st.sec_t.back() * 86400.0);
    std::vector<long> cnt;
    const ObservatorySeriesData m = seconds_to_minutes(st.sec_t, st.sec_rows, 2 * kNc, kPublishedSampleCentre, &cnt);
    long long done_to = st.next_minute_s - 60;
    std::vector<double> mt, mrows;
    std::vector<long> mcounts;
    for (std::size_t j = 0; j < m.mjd.size(); ++j) {
      const long long ms = std::llround(m.mjd[j] * 86400.0);
      if (ms < st.next_minute_s) continue;
      if (!final && ms + kGaussianHalfWidth > last_s) break;
      done_to = ms;
      // A minute inside a gap, with no second of its window: no row.
      bool any = false;
      for (int c = 0; c < 2 * kNc; ++c) any = any || cnt[j * 2 * kNc + c] > 0;
      if (!any) continue;
      mt.push_back(m.mjd[j]);
      mrows.insert(mrows.end(), &m.values[j * 2 * kNc], &m.values[j * 2 * kNc] + 2 * kNc);
      mcounts.insert(mcounts.end(), &cnt[j * 2 * kNc], &cnt[j * 2 * kNc] + 2 * kNc);
    }
    st.next_minute_s = done_to + 60;
    // The seconds every later window still needs stay.
    std::size_t keep = 0;
    while (keep < st.sec_t.size() && std::llround(st.sec_t[keep] * 86400.0) < st.next_minute_s - kGaussianHalfWidth) ++keep;
    st.sec_t.erase(st.sec_t.begin(), st.sec_t.begin() + static_cast<std::ptrdiff_t>(keep));
    st.sec_rows.erase(st.sec_rows.begin(), st.sec_rows.begin() + static_cast<std::ptrdiff_t>(keep * 2 * kNc));
    if (mt.empty()) return;
    if (options.period == MeanPeriod::kMinute) {
      const std::size_t n = mt.size();
      ob.resize(n * kNc);
      mo.resize(n * kNc);
      re.resize(n * kNc);
      counts.resize(n * kNc);
      for (std::size_t r = 0; r < n; ++r) {
        for (int c = 0; c < kNc; ++c) {
          ob[r * kNc + c] = mrows[r * 2 * kNc + 2 * c];
          mo[r * kNc + c] = mrows[r * 2 * kNc + 2 * c + 1];
          counts[r * kNc + c] = mcounts[r * 2 * kNc + 2 * c];
          if (std::isnan(ob[r * kNc + c]) && counts[r * kNc + c] > 0) {
            ++st.result.left_out[c];
            ++st.result.left_out_total;
          }
        }
        residuals_of(&ob[r * kNc], &mo[r * kNc], &re[r * kNc]);
        for (int c = 0; c < kNc; ++c) st.result.summary[c].add(re[r * kNc + c]);
      }
      emit(st, n, mt.data(), counts.data());
      return;
    }
    for (std::size_t r = 0; r < mt.size(); ++r) {
      st.means->add(mt[r], &mrows[r * 2 * kNc], done);
      means_done(st);
    }
  }

  // Means closed by the accumulator: kept for the secular variation, else
  // written with their counts (columns: observed and model in pairs).
  void means_done(Station& st) {
    if (done.empty()) return;
    if (options.sv) {
      for (auto& m : done) st.monthly.push_back(std::move(m));
      done.clear();
      return;
    }
    const std::size_t n = done.size();
    t.resize(n);
    ob.resize(n * kNc);
    mo.resize(n * kNc);
    re.resize(n * kNc);
    counts.resize(n * kNc);
    for (std::size_t r = 0; r < n; ++r) {
      const MeanRow& m = done[r];
      t[r] = m.mjd;
      for (int c = 0; c < kNc; ++c) {
        ob[r * kNc + c] = m.value[static_cast<std::size_t>(2 * c)];
        mo[r * kNc + c] = m.value[static_cast<std::size_t>(2 * c + 1)];
        counts[r * kNc + c] = m.count[static_cast<std::size_t>(2 * c)];
      }
      residuals_of(&ob[r * kNc], &mo[r * kNc], &re[r * kNc]);
      for (int c = 0; c < kNc; ++c) st.result.summary[c].add(re[r * kNc + c]);
    }
    done.clear();
    emit(st, n, t.data(), counts.data());
  }
};

ObservatoryRun::ObservatoryRun(const Model& model, const ObservatoryRunOptions& options, ObservatorySink& sink)
    : state_(std::make_unique<State>()) {
  if (options.sv && options.period != MeanPeriod::kNone)
    throw Error(Error::kInput, "the secular variation forms monthly means itself: ask for means or for it, not both");
  state_->frame = model;
  state_->options = options;
  state_->sink = &sink;
  state_->main = options.evaluation;
  state_->main.deriv = 0;
  state_->rates = state_->main;
  state_->rates.deriv = 1;
  if (options.sv) state_->options.period = MeanPeriod::kMonth;
}

ObservatoryRun::~ObservatoryRun() = default;

void ObservatoryRun::add(const ObservatorySeries& series, std::span<const double> times,
                         std::span<const double> values, std::span<const long> lines) {
  State& s = *state_;
  if (s.finished) throw Error(Error::kInternal, "internal: records added to a finished observatory run");
  const std::size_t n = times.size(), ncol = series.columns;
  if (values.size() != n * ncol || (!lines.empty() && lines.size() != n))
    throw Error(Error::kInternal, "internal: an observatory series' values or lines do not match its times");
  auto it = s.index.find(series.code);
  if (it == s.index.end()) {
    it = s.index.emplace(series.code, s.stations.size()).first;
    s.stations.emplace_back();
    s.stations.back().result.code = series.code;
  }
  State::Station& st = s.stations[it->second];
  const Geocentric& place = series.place;
  if (!st.at || !same_place(st.at->place, place))
    st.at = std::make_unique<PlaceModel>(s.frame, s.main, place, &s.options.magnetosphere);
  st.result.place = place;
  if (n == 0) return;
  const double* mjd = times.data();
  const IagaLayout& layout = series.layout;
  auto message = [&](std::size_t i, const std::string& what) {
    return lines.empty() ? series.source + ": record " + std::to_string(i + 1) + ": " + what
                         : line_message(series.source, lines[i], what);
  };
  try {
    st.at->evaluate(n, mjd, s.mx, s.my, s.mz);
  } catch (const PointError& e) {
    throw Error(e.kind(), message(e.point() - 1, e.reason()));
  }
  if (s.options.period == MeanPeriod::kNone) {
    // Rows and their summaries on the pool's threads, each a share of the
    // batch; each share's summaries are kept over the station's batches.
    s.ob.resize(n * kNc);
    s.mo.resize(n * kNc);
    s.re.resize(n * kNc);
    const int workers = std::max(1, std::min((s.options.threads > 0 ? s.options.threads : zavik_30::worker_count()), static_cast<int>(n / 2048) + 1));
    if (static_cast<int>(st.shares.size()) < workers) st.shares.resize(static_cast<std::size_t>(workers));
    zavik_30::run_on_workers(workers, [&](int w, int count) {
      ObservatoryStation& share = st.shares[static_cast<std::size_t>(w)];
      for (std::size_t i = n * w / count; i < n * (w + 1) / count; ++i) {
        double* ob = &s.ob[i * kNc];
        double* mo = &s.mo[i * kNc];
        observatory_values(layout, &values[i * ncol], s.mx[i], s.my[i], s.mz[i], ob, mo);
        residuals_of(ob, mo, &s.re[i * kNc]);
        for (int c = 0; c < kNc; ++c) share.summary[c].add(s.re[i * kNc + c]);
      }
      for (auto& sm : share.summary) sm.compact();
    });
    s.emit(st, n, mjd, nullptr);
    return;
  }
  // Means: observed and model values side by side, the model's only where
  // the record has the observation. A station's first batch gives the
  // sampling interval its means count values by; one-second records go by
  // way of Gaussian minute values (INTERMAGNET's two-step products).
  if (!st.decided) {
    const double interval = sampling_interval(mjd, n, series.interval_s);
    st.decided = true;
    st.gaussian = std::fabs(interval - 1.0) < 1e-3;
    st.result.gaussian_minutes = st.gaussian;
    if (s.options.period == MeanPeriod::kMinute && !st.gaussian)
      throw Error(Error::kInput, series.source + ": one-minute values are made from one-second records, not from records " +
                                     std::to_string(interval) + " s apart");
    if (s.options.period != MeanPeriod::kMinute)
      st.means = std::make_unique<MeanAccumulator>(s.options.period, st.gaussian ? 60.0 : interval, 2 * kNc);
  }
  if (st.gaussian) {
    for (std::size_t i = 0; i < n; ++i) {
      double row[2 * kNc], ob[kNc], mo[kNc];
      observatory_values(layout, &values[i * ncol], s.mx[i], s.my[i], s.mz[i], ob, mo);
      for (int c = 0; c < kNc; ++c) {
        row[2 * c] = ob[c];
        row[2 * c + 1] = std::isnan(ob[c]) ? ob[c] : mo[c];
      }
      if (!st.sec_t.empty() && !(mjd[i] > st.sec_t.back()))
        throw Error(Error::kInput, message(i, "a time not after the one before"));
      st.sec_t.push_back(mjd[i]);
      st.sec_rows.insert(st.sec_rows.end(), row, row + 2 * kNc);
    }
    try {
      s.drain(st, false);
    } catch (const Error& e) {
      throw Error(Error::kInput, series.source + ": " + e.what());
    }
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    double row[2 * kNc], ob[kNc], mo[kNc];
    observatory_values(layout, &values[i * ncol], s.mx[i], s.my[i], s.mz[i], ob, mo);
    for (int c = 0; c < kNc; ++c) {
      row[2 * c] = ob[c];
      row[2 * c + 1] = std::isnan(ob[c]) ? ob[c] : mo[c];
    }
    try {
      st.means->add(mjd[i], row, s.done);
    } catch (const Error& e) {
      throw Error(Error::kInput, message(i, e.what()));
    }
    s.means_done(st);
  }
}

void ObservatoryRun::finish() {
  State& s = *state_;
  if (s.finished) return;
  s.finished = true;
  for (auto& st : s.stations) {
    for (const auto& share : st.shares)
      for (int c = 0; c < kNc; ++c) st.result.summary[c].merge(share.summary[c]);
    st.shares.clear();
    if (st.gaussian) s.drain(st, true);
    if (!st.means) continue;
    st.means->finish(s.done);
    s.means_done(st);
    // The accumulator's columns are observed and model values in pairs.
    st.result.left_out_total = st.means->left_out() / 2;
    for (int c = 0; c < kNc; ++c) st.result.left_out[c] = st.means->left_out(2 * c);
    if (!s.options.sv) continue;
    // Annual differences of the observed monthly means, the model's rate at
    // the centre times.
    std::vector<MeanRow> observed;
    for (const auto& m : st.monthly) {
      MeanRow r;
      r.mjd = m.mjd;
      for (int c = 0; c < kNc; ++c) r.value.push_back(m.value[static_cast<std::size_t>(2 * c)]);
      observed.push_back(std::move(r));
    }
    const std::vector<MeanRow> sv = annual_differences(observed);
    const std::size_t n = sv.size();
    s.t.resize(n);
    for (std::size_t i = 0; i < n; ++i) s.t[i] = sv[i].mjd;
    const PlaceModel at(s.frame, s.rates, st.result.place);
    try {
      at.evaluate(n, s.t.data(), s.mx, s.my, s.mz);
    } catch (const PointError& e) {
      throw Error(e.kind(), st.result.code + ": the secular variation at " + date_text(s.t[e.point() - 1]) + ": " +
                                e.reason());
    }
    s.ob.resize(n * kNc);
    s.mo.resize(n * kNc);
    s.re.resize(n * kNc);
    for (std::size_t i = 0; i < n; ++i) {
      double* ob = &s.ob[i * kNc];
      double* mo = &s.mo[i * kNc];
      for (int c = 0; c < kNc; ++c) {
        ob[c] = c <= kObsZ ? sv[i].value[static_cast<std::size_t>(c)] : std::nan("");
        mo[c] = std::nan("");
      }
      mo[kObsX] = s.mx[i];
      mo[kObsY] = s.my[i];
      mo[kObsZ] = s.mz[i];
      residuals_of(ob, mo, &s.re[i * kNc]);
      for (int c = 0; c < kNc; ++c) st.result.summary[c].add(s.re[i * kNc + c]);
    }
    s.emit(st, n, s.t.data(), nullptr);
  }
  s.results.clear();
  for (auto& st : s.stations) s.results.push_back(std::move(st.result));
}

const std::vector<ObservatoryStation>& ObservatoryRun::stations() const {
  if (!state_->finished) throw Error(Error::kInternal, "internal: an observatory run's stations before it finished");
  return state_->results;
}

ObservatoryFilesCheck check_observatory_files(const std::vector<std::string>& paths,
                                              const ObservatoryFileOptions& options) {
  ObservatoryFilesCheck out;
  IagaStations stations;
  for (const auto& path : paths) {
    const ObservatoryFile file(path, options, ObservatoryUse::kAgainstModel, &stations);
    for (int c = 0; c < kNc; ++c) out.provides[c] = out.provides[c] || observatory_provides(file.layout(), c);
    out.notices.insert(out.notices.end(), file.notices().begin(), file.notices().end());
  }
  return out;
}

void read_observatory_files(const std::vector<std::string>& paths, const ObservatoryFileOptions& options,
                            int threads, ObservatoryRun& run) {
  constexpr std::size_t kBlock = 65536;
  std::map<std::string, double> last;  // each station's last record time
  std::string text;
  std::vector<std::string_view> views;
  std::vector<long> lines;
  std::vector<double> mjd, values;
  for (const auto& path : paths) {
    ObservatoryFile file(path, options, ObservatoryUse::kRecorded);
    ObservatoryReader& reader = file.reader();
    const IagaHeader& h = reader.header();
    const std::string code = h.iaga_code.empty() ? "-" : h.iaga_code;
    auto it = last.emplace(code, -HUGE_VAL).first;
    reader.follow(it->second);
    ObservatorySeries series;
    series.code = code;
    series.place = geodetic_to_geocentric(h.lat_deg, h.lon_deg, h.elevation_m / 1000.0);
    series.layout = file.layout();
    series.columns = h.components.size();
    series.interval_s = h.interval_s;
    series.source = path;
    const std::size_t ncol = series.columns;
    bool any = false;
    IagaReader* iaga = file.iaga();
    if (iaga == nullptr) {
      // Another format: its records as its reader gives them.
      while (true) {
        mjd.clear();
        values.clear();
        lines.clear();
        if (!reader.read(kBlock, mjd, values, lines)) break;
        run.add(series, mjd, values, lines);
        any = true;
      }
    }
    while (iaga != nullptr && iaga->read_lines(kBlock, text, views, lines)) {
      const std::size_t n = views.size();
      mjd.resize(n);
      values.resize(n * ncol);
      // Parsed on the pool's threads; the first bad line (by number) is the
      // error.
      const int workers = std::max(1, std::min((threads > 0 ? threads : zavik_30::worker_count()), static_cast<int>(n / 4096) + 1));
      std::vector<std::string> errors(static_cast<std::size_t>(workers));
      zavik_30::run_on_workers(workers, [&](int w, int count) {
        try {
          for (std::size_t i = n * w / count; i < n * (w + 1) / count; ++i)
            iaga->parse(views[i], lines[i], mjd[i], &values[i * ncol]);
        } catch (const Error& e) {
          errors[static_cast<std::size_t>(w)] = e.what();
        }
      });
      for (const auto& e : errors)
        if (!e.empty()) throw Error(Error::kInput, e);
      iaga->check_order(n, mjd.data(), lines.data());
      run.add(series, mjd, values, lines);
      any = true;
    }
    // A station met only in files without records still has its place.
    if (!any) run.add(series, {}, {});
    it->second = reader.last_time();
  }
}

}  // namespace zavik
