#include "zavik/observatory/mseed.h"

#include <libmseed.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <mutex>

#include "textio/reader.h"
#include "textio/writer.h"
#include "zavik/core/error.h"
#include "zavik/core/time_text.h"

namespace zavik {

namespace {

constexpr long long kMicro = 1000000;
// MJD2000 0 (2000-01-01T00:00) in libmseed's high-precision time
// (microseconds from 1970-01-01T00:00, no leap seconds).
constexpr long long kEpoch2000 = 946684800LL * kMicro;

// libmseed writes its diagnostics to standard error itself; the reader
// reports them as errors of its own instead.
void quiet(char*) {}
void silence_libmseed() {
  static std::once_flag once;
  std::call_once(once, [] { ms_loginit(quiet, nullptr, quiet, nullptr); });
}

// A record's nominal rate as a period in microseconds: a whole second, or
// a whole number of samples a second, where it lies within 1e-4 of one.
long long period_of(double rate) {
  if (!(rate > 0.0 && rate < 1e6)) return 0;
  const double p = 1.0 / rate;
  if (p >= 1.0 && std::fabs(p - std::round(p)) <= 1e-4 * p) return std::llround(p) * kMicro;
  if (p < 1.0 && std::fabs(rate - std::round(rate)) <= 1e-4 * rate) return std::llround(kMicro / std::round(rate));
  return std::llround(p * kMicro);
}

std::string channel_key(const MSRecord* m) { return m->channel; }

std::string time_text(long long origin, long long index, long long period) {
  return date_text(static_cast<double>(origin + index * period) / (86400.0 * kMicro));
}

struct Segment {
  long long first;  // sample index on the grid
  std::vector<double> samples;
};

// A record's header (parsed without its data) must claim no more samples
// than its data bytes hold in its encoding: libmseed's decoders trust the
// count. Throws Error (kInput) naming the record's byte offset.
void check_sample_count(const MSRecord* msr, std::size_t off, const std::string& name) {
  const std::size_t reclen = static_cast<std::size_t>(msr->reclen);
  std::size_t data_bytes = 0;
  if (msr->fsdh != nullptr) {
    // (the fixed header as libmseed leaves it: in the host's order)
    const std::uint16_t at = msr->fsdh->data_offset;
    if (at >= 48 && at < reclen) data_bytes = reclen - at;
  }
  std::size_t most = 0;
  switch (msr->encoding) {
    case DE_INT16: most = data_bytes / 2; break;
    case DE_INT32: case DE_FLOAT32: most = data_bytes / 4; break;
    case DE_FLOAT64: most = data_bytes / 8; break;
    case DE_STEIM1: most = data_bytes / 64 * 60; break;
    case DE_STEIM2: most = data_bytes / 64 * 105; break;
    default:
      throw Error(Error::kInput, name + ": the record at byte " + std::to_string(off) + " has samples in encoding " +
                                     std::to_string(msr->encoding) + ", which is not read here (integers, floats, "
                                     "Steim-1 and Steim-2 are)");
  }
  if (msr->samplecnt < 0 || static_cast<std::size_t>(msr->samplecnt) > most)
    throw Error(Error::kInput, name + ": the record at byte " + std::to_string(off) + " claims " +
                                   std::to_string(msr->samplecnt) + " samples, more than its " +
                                   std::to_string(data_bytes) + " bytes of data hold");
}

}  // namespace

bool parse_channel_map(const std::string& text, std::map<std::string, std::string>& out, std::string& why) {
  out.clear();
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(pos, comma - pos);
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 >= item.size() || item.size() - eq - 1 > 3) {
      why = textio::quoted(item) + " is not CHANNEL=COMPONENT (as U=X)";
      return false;
    }
    if (!out.emplace(item.substr(0, eq), item.substr(eq + 1)).second) {
      why = "the channel " + textio::quoted(item.substr(0, eq)) + " is named twice";
      return false;
    }
    pos = comma + 1;
  }
  return true;
}

bool looks_like_mseed(const std::string& start) {
  // The fixed header of a data record: six digits (or blanks) of sequence
  // number, the quality code, a blank, and the station code.
  if (start.size() < 20) return false;
  for (int i = 0; i < 6; ++i)
    if (!(std::isdigit(static_cast<unsigned char>(start[i])) || start[i] == ' ' || start[i] == '0')) return false;
  return std::strchr("DRQM", start[6]) != nullptr && start[6] != '\0' && (start[7] == ' ' || start[7] == '\0');
}

MseedSeries parse_mseed(std::string_view bytes, const std::string& name,
                        const std::map<std::string, std::string>& channel_map) {
  silence_libmseed();
  MseedSeries out;
  std::vector<char> buf(bytes.begin(), bytes.end());
  std::map<std::string, std::vector<Segment>> channels;
  long long period = 0, origin = 0;
  bool have_origin = false;
  MSRecord* msr = nullptr;
  struct Free {
    MSRecord*& m;
    ~Free() { msr_free(&m); }
  } free_record{msr};
  std::size_t off = 0;
  bool first = true;
  while (off < buf.size()) {
    const std::size_t left = buf.size() - off;
    const int avail = left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
    // The header first: a record must hold the samples it claims before
    // they are unpacked (the decoders trust the count).
    int r = msr_parse(buf.data() + off, avail, &msr, 0, 0, 0);
    if (r == 0 && msr != nullptr && msr->reclen > 0) {
      check_sample_count(msr, off, name);
      r = msr_parse(buf.data() + off, avail, &msr, 0, 1, 0);
    }
    if (r > 0)
      throw Error(Error::kInput, name + ": the record at byte " + std::to_string(off) + " is cut short (" +
                                     std::to_string(left) + " bytes left)");
    if (r < 0 || msr == nullptr || msr->reclen <= 0)
      throw Error(Error::kInput, name + ": no miniSEED data record at byte " + std::to_string(off) +
                                     (r < 0 ? std::string(" (") + ms_errorstr(r) + ")" : std::string()));
    const std::size_t reclen = static_cast<std::size_t>(msr->reclen);
    if (first) {
      out.network = msr->network;
      out.station = msr->station;
      out.location = msr->location;
      first = false;
    } else if (out.network != msr->network || out.station != msr->station || out.location != msr->location) {
      throw Error(Error::kInput, name + ": the record at byte " + std::to_string(off) + " is of " +
                                     textio::printable(std::string(msr->network) + "." + msr->station + "." +
                                                       msr->location) +
                                     ", not of the file's first station: a file is of one station");
    }
    if (msr->numsamples > 0) {
      const long long p = period_of(msr->samprate);
      if (p <= 0)
        throw Error(Error::kInput, name + ": the record at byte " + std::to_string(off) + " has no sample rate");
      if (period == 0) period = p;
      if (p != period)
        throw Error(Error::kInput, name + ": the record at byte " + std::to_string(off) + " samples at " +
                                       textio::free_real(msr->samprate) + " Hz, not at the file's rate");
      // The grid: the first record's first sample, and the period.
      const long long us = static_cast<long long>(msr->starttime) - kEpoch2000;
      if (!have_origin) {
        origin = us;
        have_origin = true;
      }
      const long long index =
          static_cast<long long>(std::llround(static_cast<double>(us - origin) / static_cast<double>(period)));
      if (std::llabs(us - origin - index * period) > period / 100)
        throw Error(Error::kInput, name + ": the record at byte " + std::to_string(off) +
                                       " starts off the grid of its sample period");
      Segment seg;
      seg.first = index;
      seg.samples.resize(static_cast<std::size_t>(msr->numsamples));
      for (std::size_t i = 0; i < seg.samples.size(); ++i) {
        switch (msr->sampletype) {
          case 'i': seg.samples[i] = static_cast<const int32_t*>(msr->datasamples)[i]; break;
          case 'f': seg.samples[i] = static_cast<const float*>(msr->datasamples)[i]; break;
          case 'd': seg.samples[i] = static_cast<const double*>(msr->datasamples)[i]; break;
          default:
            throw Error(Error::kInput, name + ": the record at byte " + std::to_string(off) +
                                           " holds text, not samples");
        }
      }
      const std::string key = channel_key(msr);
      if (channels.find(key) == channels.end()) out.channels.push_back(key);
      channels[key].push_back(std::move(seg));
    }
    off += reclen;
  }
  if (out.channels.empty()) throw Error(Error::kInput, name + ": no samples");
  out.period_s = static_cast<double>(period) / kMicro;
  // The grid of all channels.
  long long lo = 0, hi = 0;
  bool any = false;
  for (const auto& [key, segs] : channels)
    for (const Segment& s : segs) {
      const long long a = s.first, b = s.first + static_cast<long long>(s.samples.size()) - 1;
      lo = any ? std::min(lo, a) : a;
      hi = any ? std::max(hi, b) : b;
      any = true;
    }
  const std::size_t nch = out.channels.size(), n = static_cast<std::size_t>(hi - lo + 1);
  if (n > (std::size_t{1} << 31) / nch)
    throw Error(Error::kInput, name + ": the records span more samples than a file is read with");
  out.data.columns = nch;
  out.data.values.assign(n * nch, std::nan(""));
  std::vector<char> set(n * nch, 0);
  for (std::size_t c = 0; c < nch; ++c) {
    for (const Segment& s : channels[out.channels[c]])
      for (std::size_t i = 0; i < s.samples.size(); ++i) {
        const std::size_t at = static_cast<std::size_t>(s.first - lo) + i;
        double& v = out.data.values[at * nch + c];
        if (set[at * nch + c] && !(v == s.samples[i] || (std::isnan(v) && std::isnan(s.samples[i]))))
          throw Error(Error::kInput, name + ": records of the channel " + textio::printable(out.channels[c]) +
                                         " overlap at " + time_text(origin, s.first + static_cast<long long>(i), period) +
                                         " and disagree");
        v = s.samples[i];
        set[at * nch + c] = 1;
      }
  }
  out.data.mjd.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    out.data.mjd[i] = static_cast<double>(origin + (lo + static_cast<long long>(i)) * period) / (86400.0 * kMicro);
  // Components by the mapping, else the orientation code.
  for (const std::string& ch : out.channels) {
    auto it = channel_map.find(ch);
    if (it == channel_map.end()) it = channel_map.find(ch.substr(ch.size() - 1));
    out.components.push_back(it != channel_map.end() ? it->second : ch.substr(ch.size() - 1));
  }
  for (const auto& [from, to] : channel_map) {
    bool used = false;
    for (const std::string& ch : out.channels) used = used || ch == from || ch.substr(ch.size() - 1) == from;
    if (!used)
      throw Error(Error::kInput, name + ": --channels names " + textio::quoted(from) + ", which the file has not (" +
                                     "its channels: " + [&] {
                                       std::string all;
                                       for (const auto& ch : out.channels) all += (all.empty() ? "" : ", ") + ch;
                                       return all;
                                     }() + ")");
  }
  return out;
}

MseedReader::MseedReader(const std::string& path, const std::map<std::string, std::string>& channel_map,
                         const std::string& data_type) {
  std::string bytes;
  int err = 0;
  if (!textio::try_read_file(path, bytes, err))
    throw Error(Error::kInput, textio::printable(path) + ": cannot read the file: " + std::strerror(err), path);
  series_ = parse_mseed(bytes, textio::printable(path), channel_map);
  header_.path = path;
  header_.format = "miniSEED";
  header_.iaga_code = series_.station;
  header_.station_name = series_.station;
  header_.source = series_.network;
  header_.lat_deg = header_.lon_deg = header_.elevation_m = std::nan("");
  header_.components = series_.components;
  for (const auto& c : series_.components) header_.reported += c;
  header_.interval_s = series_.period_s;
  header_.interval_type = interval_type_text(series_.period_s);
  header_.network = series_.network;
  header_.location = series_.location;
  header_.data_type = data_type.empty() ? "variation" : data_type;
  header_.comments.push_back("Read from miniSEED " + series_.network + "." + series_.station + "." +
                             series_.location + " (channels " + [&] {
                               std::string all;
                               for (const auto& ch : series_.channels) all += (all.empty() ? "" : ", ") + ch;
                               return all;
                             }() + ").");
}

void MseedReader::override_station(const StationCoords& coords) {
  if (!coords.given) return;
  header_.lat_deg = coords.lat_deg;
  header_.lon_deg = coords.lon_deg;
  header_.elevation_m = coords.elevation_m;
}

bool MseedReader::read(std::size_t max, std::vector<double>& mjd, std::vector<double>& values, std::vector<long>& lines) {
  const std::size_t n = series_.data.mjd.size(), cols = series_.data.columns;
  if (next_ >= n) return false;
  if (next_ == 0 && !(series_.data.mjd.front() > last_mjd_))
    throw Error(Error::kInput, textio::printable(header_.path) + ": its first sample (" +
                                   date_text(series_.data.mjd.front()) + ") does not follow the file before it");
  const std::size_t end = std::min(n, next_ + max);
  for (std::size_t i = next_; i < end; ++i) {
    mjd.push_back(series_.data.mjd[i]);
    values.insert(values.end(), &series_.data.values[i * cols], &series_.data.values[i * cols] + cols);
    lines.push_back(static_cast<long>(i + 1));
  }
  next_ = end;
  last_mjd_ = series_.data.mjd[end - 1];
  return true;
}

void MseedReader::follow(double mjd) { last_mjd_ = mjd; }

std::string mseed_bytes(const std::string& network, const std::string& station, const std::string& location,
                        const std::vector<std::string>& components, double period_s, const ObservatorySeriesData& data) {
  silence_libmseed();
  std::string out;
  const std::size_t cols = data.columns, n = data.mjd.size();
  auto handler = [](char* record, int reclen, void* text) { static_cast<std::string*>(text)->append(record, static_cast<std::size_t>(reclen)); };
  for (std::size_t c = 0; c < cols; ++c) {
    std::size_t i = 0;
    while (i < n) {
      while (i < n && std::isnan(data.values[i * cols + c])) ++i;
      if (i >= n) break;
      std::size_t j = i;
      std::vector<double> samples;
      while (j < n && !std::isnan(data.values[j * cols + c]) &&
             (j == i || std::fabs((data.mjd[j] - data.mjd[j - 1]) * 86400.0 - period_s) < 1e-3 * period_s)) {
        samples.push_back(data.values[j * cols + c]);
        ++j;
      }
      MSTrace* mst = mst_init(nullptr);
      std::snprintf(mst->network, sizeof mst->network, "%s", network.substr(0, 2).c_str());
      std::snprintf(mst->station, sizeof mst->station, "%s", station.substr(0, 5).c_str());
      std::snprintf(mst->location, sizeof mst->location, "%s", location.substr(0, 2).c_str());
      std::snprintf(mst->channel, sizeof mst->channel, "%s", components[c].substr(0, 3).c_str());
      mst->dataquality = 'D';
      mst->starttime = static_cast<hptime_t>(std::llround(data.mjd[i] * 86400.0 * kMicro)) + kEpoch2000;
      mst->samprate = 1.0 / period_s;
      // The trace owns its samples: packing moves what it has not yet
      // packed within them, and mst_free frees them.
      mst->datasamples = std::malloc(samples.size() * sizeof(double));
      if (mst->datasamples == nullptr) {
        mst_free(&mst);
        throw std::bad_alloc();
      }
      std::memcpy(mst->datasamples, samples.data(), samples.size() * sizeof(double));
      mst->numsamples = static_cast<int64_t>(samples.size());
      mst->samplecnt = mst->numsamples;
      mst->sampletype = 'd';
      int64_t packed = 0;
      const int records = mst_pack(mst, handler, &out, 4096, DE_FLOAT64, 1, &packed, 1, 0, nullptr);
      mst_free(&mst);
      if (records < 0 || packed != static_cast<int64_t>(samples.size()))
        throw Error(Error::kInternal, "internal: libmseed did not pack a trace");
      i = j;
    }
  }
  return out;
}

}  // namespace zavik
