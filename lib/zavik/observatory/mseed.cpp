#include "zavik/observatory/mseed.h"

#include <libmseed.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <algorithm>
#include <cstdio>
#include <memory>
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

// Where a file's bytes come from: memory, or the file read as needed.
class MseedSource {
 public:
  virtual ~MseedSource() = default;
  virtual std::size_t size() const = 0;
  // Up to n bytes at off into buf; the count read.
  virtual std::size_t read(std::size_t off, std::size_t n, char* buf) = 0;
};

namespace {

class MemorySource : public MseedSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::size_t size() const override { return bytes_.size(); }
  std::size_t read(std::size_t off, std::size_t n, char* buf) override {
    const std::size_t m = off < bytes_.size() ? std::min(n, bytes_.size() - off) : 0;
    std::memcpy(buf, bytes_.data() + off, m);
    return m;
  }

 private:
  std::string_view bytes_;
};

class FileSource : public MseedSource {
 public:
  explicit FileSource(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {
    if (file_ == nullptr)
      throw Error(Error::kInput, textio::printable(path) + ": cannot read the file: " + std::strerror(errno), path);
    std::fseek(file_, 0, SEEK_END);
    const long end = std::ftell(file_);
    size_ = end > 0 ? static_cast<std::size_t>(end) : 0;
  }
  ~FileSource() override { std::fclose(file_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  std::size_t size() const override { return size_; }
  std::size_t read(std::size_t off, std::size_t n, char* buf) override {
    if (std::fseek(file_, static_cast<long>(off), SEEK_SET) != 0) return 0;
    return std::fread(buf, 1, n, file_);
  }

 private:
  std::FILE* file_;
  std::size_t size_ = 0;
};

// A parsed record, freed with the object.
struct Record {
  MSRecord* msr = nullptr;
  ~Record() { msr_free(&msr); }
};

}  // namespace

// Every record's header checked and its place on the grid, per channel.
struct MseedIndex {
  struct Ref {
    std::size_t offset;
    int reclen;
    long long first, count;  // grid index of its first sample, and its samples
  };
  std::string network, station, location;
  std::vector<std::string> channels;
  long long period = 0, origin = 0, lo = 0, hi = -1;
  std::vector<std::vector<Ref>> records;  // per channel, by first sample
};

namespace {

// The record at off: its bytes read into buf and parsed (with its samples
// or without); throws for a record cut short or not a data record.
void parse_at(MseedSource& src, std::size_t off, std::vector<char>& buf, Record& rec, bool data, const std::string& name) {
  const std::size_t left = src.size() - off;
  std::size_t chunk = std::min<std::size_t>(left, 4096);
  while (true) {
    buf.resize(chunk);
    if (src.read(off, chunk, buf.data()) != chunk)
      throw Error(Error::kInput, name + ": cannot read the record at byte " + std::to_string(off));
    const int r = msr_parse(buf.data(), static_cast<int>(chunk), &rec.msr, 0, data ? 1 : 0, 0);
    if (r == 0 && rec.msr != nullptr && rec.msr->reclen > 0) return;
    if (r > 0 && chunk < left && chunk < (std::size_t{1} << 20)) {
      chunk = std::min(left, chunk + static_cast<std::size_t>(r));
      continue;
    }
    if (r > 0)
      throw Error(Error::kInput, name + ": the record at byte " + std::to_string(off) + " is cut short (" +
                                     std::to_string(left) + " bytes left)");
    throw Error(Error::kInput, name + ": no miniSEED data record at byte " + std::to_string(off) +
                                   (r < 0 ? std::string(" (") + ms_errorstr(r) + ")" : std::string()));
  }
}

MseedIndex index_mseed(MseedSource& src, const std::string& name) {
  silence_libmseed();
  MseedIndex ix;
  std::vector<char> buf;
  bool first = true, have_origin = false, any = false;
  for (std::size_t off = 0; off < src.size();) {
    Record rec;
    parse_at(src, off, buf, rec, false, name);
    const MSRecord* msr = rec.msr;
    check_sample_count(msr, off, name);
    if (first) {
      ix.network = msr->network;
      ix.station = msr->station;
      ix.location = msr->location;
      first = false;
    } else if (ix.network != msr->network || ix.station != msr->station || ix.location != msr->location) {
      throw Error(Error::kInput, name + ": the record at byte " + std::to_string(off) + " is of " +
                                     textio::printable(std::string(msr->network) + "." + msr->station + "." +
                                                       msr->location) +
                                     ", not of the file's first station: a file is of one station");
    }
    if (msr->samplecnt > 0) {
      const long long p = period_of(msr->samprate);
      if (p <= 0)
        throw Error(Error::kInput, name + ": the record at byte " + std::to_string(off) + " has no sample rate");
      if (ix.period == 0) ix.period = p;
      if (p != ix.period)
        throw Error(Error::kInput, name + ": the record at byte " + std::to_string(off) + " samples at " +
                                       textio::free_real(msr->samprate) + " Hz, not at the file's rate");
      // The grid: the first record's first sample, and the period.
      const long long us = static_cast<long long>(msr->starttime) - kEpoch2000;
      if (!have_origin) {
        ix.origin = us;
        have_origin = true;
      }
      const long long index =
          static_cast<long long>(std::llround(static_cast<double>(us - ix.origin) / static_cast<double>(ix.period)));
      if (std::llabs(us - ix.origin - index * ix.period) > ix.period / 100)
        throw Error(Error::kInput, name + ": the record at byte " + std::to_string(off) +
                                       " starts off the grid of its sample period");
      const std::string key = channel_key(msr);
      std::size_t c = 0;
      while (c < ix.channels.size() && ix.channels[c] != key) ++c;
      if (c == ix.channels.size()) {
        ix.channels.push_back(key);
        ix.records.emplace_back();
      }
      ix.records[c].push_back({off, msr->reclen, index, msr->samplecnt});
      const long long last = index + msr->samplecnt - 1;
      ix.lo = any ? std::min(ix.lo, index) : index;
      ix.hi = any ? std::max(ix.hi, last) : last;
      any = true;
    }
    off += static_cast<std::size_t>(msr->reclen);
  }
  if (ix.channels.empty()) throw Error(Error::kInput, name + ": no samples");
  for (auto& refs : ix.records)
    std::stable_sort(refs.begin(), refs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return ix;
}

// Samples [a, b) of the grid, channel after channel in each row (NaN
// where no record has one); records of a channel that overlap must agree.
void fill_mseed(MseedSource& src, const MseedIndex& ix, long long a, long long b, std::vector<double>& values,
                const std::string& name) {
  const std::size_t nch = ix.channels.size(), n = static_cast<std::size_t>(b - a);
  values.assign(n * nch, std::nan(""));
  std::vector<char> set(n * nch, 0), buf;
  for (std::size_t c = 0; c < nch; ++c)
    for (const auto& ref : ix.records[c]) {
      if (ref.first >= b) break;
      if (ref.first + ref.count <= a) continue;
      Record rec;
      parse_at(src, ref.offset, buf, rec, true, name);
      const MSRecord* msr = rec.msr;
      const long long got = std::min<long long>(msr->numsamples, ref.count);
      for (long long i = std::max(0LL, a - ref.first); i < got && ref.first + i < b; ++i) {
        double x;
        switch (msr->sampletype) {
          case 'i': x = static_cast<const int32_t*>(msr->datasamples)[i]; break;
          case 'f': x = static_cast<const float*>(msr->datasamples)[i]; break;
          case 'd': x = static_cast<const double*>(msr->datasamples)[i]; break;
          default:
            throw Error(Error::kInput, name + ": the record at byte " + std::to_string(ref.offset) +
                                           " holds text, not samples");
        }
        const std::size_t at = static_cast<std::size_t>(ref.first + i - a) * nch + c;
        if (set[at] && !(values[at] == x || (std::isnan(values[at]) && std::isnan(x))))
          throw Error(Error::kInput, name + ": records of the channel " + textio::printable(ix.channels[c]) +
                                         " overlap at " + time_text(ix.origin, ref.first + i, ix.period) +
                                         " and disagree");
        values[at] = x;
        set[at] = 1;
      }
    }
}

// Components by the mapping, else each channel's orientation code.
std::vector<std::string> components_of(const std::vector<std::string>& channels,
                                       const std::map<std::string, std::string>& channel_map, const std::string& name) {
  std::vector<std::string> out;
  for (const std::string& ch : channels) {
    auto it = channel_map.find(ch);
    if (it == channel_map.end()) it = channel_map.find(ch.substr(ch.size() - 1));
    out.push_back(it != channel_map.end() ? it->second : ch.substr(ch.size() - 1));
  }
  for (const auto& [from, to] : channel_map) {
    bool used = false;
    std::string all;
    for (const std::string& ch : channels) {
      used = used || ch == from || ch.substr(ch.size() - 1) == from;
      all += (all.empty() ? "" : ", ") + ch;
    }
    if (!used)
      throw Error(Error::kInput, name + ": --channels names " + textio::quoted(from) +
                                     ", which the file has not (its channels: " + all + ")");
  }
  return out;
}

double grid_mjd(const MseedIndex& ix, long long index) {
  return static_cast<double>(ix.origin + index * ix.period) / (86400.0 * kMicro);
}

}  // namespace

MseedSeries parse_mseed(std::string_view bytes, const std::string& name,
                        const std::map<std::string, std::string>& channel_map) {
  MemorySource src(bytes);
  const MseedIndex ix = index_mseed(src, name);
  MseedSeries out;
  out.network = ix.network;
  out.station = ix.station;
  out.location = ix.location;
  out.channels = ix.channels;
  out.components = components_of(ix.channels, channel_map, name);
  out.period_s = static_cast<double>(ix.period) / kMicro;
  const std::size_t n = static_cast<std::size_t>(ix.hi - ix.lo + 1);
  if (n > (std::size_t{1} << 31) / ix.channels.size())
    throw Error(Error::kInput, name + ": the records span more samples than a file is read with");
  out.data.columns = ix.channels.size();
  fill_mseed(src, ix, ix.lo, ix.hi + 1, out.data.values, name);
  out.data.mjd.resize(n);
  for (std::size_t i = 0; i < n; ++i) out.data.mjd[i] = grid_mjd(ix, ix.lo + static_cast<long long>(i));
  return out;
}

MseedReader::MseedReader(const std::string& path, const std::map<std::string, std::string>& channel_map,
                         const std::string& data_type)
    : source_(std::make_unique<FileSource>(path)), name_(textio::printable(path)) {
  index_ = std::make_unique<MseedIndex>(index_mseed(*source_, name_));
  next_ = index_->lo;
  const std::vector<std::string> components = components_of(index_->channels, channel_map, name_);
  header_.path = path;
  header_.format = "miniSEED";
  header_.iaga_code = index_->station;
  header_.station_name = index_->station;
  header_.source = index_->network;
  header_.lat_deg = header_.lon_deg = header_.elevation_m = std::nan("");
  header_.components = components;
  for (const auto& c : components) header_.reported += c;
  const double period_s = static_cast<double>(index_->period) / kMicro;
  header_.interval_s = period_s;
  header_.interval_type = interval_type_text(period_s);
  header_.network = index_->network;
  header_.location = index_->location;
  header_.data_type = data_type.empty() ? "variation" : data_type;
  std::string all;
  for (const auto& ch : index_->channels) all += (all.empty() ? "" : ", ") + ch;
  header_.comments.push_back("Read from miniSEED " + index_->network + "." + index_->station + "." +
                             index_->location + " (channels " + all + ").");
}

MseedReader::~MseedReader() = default;

void MseedReader::override_station(const StationCoords& coords) { place_station(header_, coords); }

bool MseedReader::read(std::size_t max, std::vector<double>& mjd, std::vector<double>& values, std::vector<long>& lines) {
  if (next_ > index_->hi || max == 0) return false;
  if (next_ == index_->lo && !(grid_mjd(*index_, next_) > last_mjd_))
    throw Error(Error::kInput, name_ + ": its first sample (" + date_text(grid_mjd(*index_, next_)) +
                                   ") does not follow the file before it");
  const long long end = std::min(index_->hi + 1, next_ + static_cast<long long>(max));
  std::vector<double> block;
  fill_mseed(*source_, *index_, next_, end, block, name_);
  values.insert(values.end(), block.begin(), block.end());
  for (long long i = next_; i < end; ++i) {
    mjd.push_back(grid_mjd(*index_, i));
    lines.push_back(static_cast<long>(i - index_->lo + 1));
  }
  next_ = end;
  last_mjd_ = mjd.back();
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
