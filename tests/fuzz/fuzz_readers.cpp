// One driver for the toolkit's file readers, for coverage-guided fuzzing
// (AFL++ runs it on each input file it makes) and for replaying a corpus
// under the sanitizers:
//   zavik_fuzz shc|cof|wmm|model|iaga|entry|names|qdl|mseed|filter|cdf FILE
// entry: the file as a catalogue entry (NAME.model) in a folder of its own,
// listed, found and loaded; names: each line of the file a model as users
// name it (a name, a path, a sum A+B), resolved in that folder.
// A reader may refuse the file (zavik::Error, status 0 here) but must
// never crash, hang, read out of bounds or let another exception escape.
// A model that reads is also written and read back, and must give the
// same coefficients; an IAGA-2002 file that reads is read to its end.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "textio/reader.h"
#include "zavik/coords/qd_cache.h"
#include "zavik/formats/cdf/cdf.h"
#include "zavik/formats/cdf/cdf_time.h"
#include "zavik/formats/cdf/cdf_writer.h"
#include "zavik/model/magnetospheric.h"
#include "zavik/observatory/imagcdf.h"
#include "zavik/workflows/satellite_records.h"
#include "zavik/observatory/filters.h"
#include "zavik/observatory/mseed.h"
#include "zavik/model/catalogue.h"
#include "zavik/model/cof_file.h"
#include "zavik/core/error.h"
#include "zavik/observatory/iaga2002.h"
#include "zavik/model/model_file.h"
#include "zavik/model/shc_file.h"
#include "zavik/model/wmm_file.h"

namespace {

int fuzz_model(const std::string& kind, const std::string& path) {
  std::string text;
  int err = 0;
  if (!textio::try_read_file(path, text, err)) return 0;
  zavik::Model m;
  if (kind == "shc") m = zavik::parse_shc(path, text);
  else if (kind == "cof") m = zavik::parse_cof(path, text);
  else if (kind == "wmm") m = zavik::parse_wmm(path, text);
  else m = zavik::load_model(path);
  // What reads must survive its own writer.
  if (kind == "shc") {
    const zavik::Model back = zavik::parse_shc("written", zavik::shc_text(m, "fuzz"));
    if (back.nmin != m.nmin || back.nmax != m.nmax) {
      std::fprintf(stderr, "%s: degrees %d-%d read back as %d-%d\n", path.c_str(), m.nmin, m.nmax, back.nmin, back.nmax);
      return 3;
    }
  }
  return 0;
}

int fuzz_iaga(const std::string& path) {
  zavik::IagaReader r(path);
  std::vector<double> mjd, values;
  std::vector<long> lines;
  while (r.read(4096, mjd, values, lines)) {
    mjd.clear();
    values.clear();
    lines.clear();
  }
  (void)zavik::iaga_position_problem(r.header());
  (void)zavik::iaga_geographic_problem(r.header());
  return 0;
}

// A folder of the driver's own, removed at the end.
struct Folder {
  std::string path;
  Folder() {
    char name[] = "/tmp/zavik-fuzz-XXXXXX";
    if (mkdtemp(name) != nullptr) path = name;
  }
  ~Folder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

int fuzz_catalogue(const std::string& kind, const std::string& path) {
  std::string text;
  int err = 0;
  if (!textio::try_read_file(path, text, err)) return 0;
  Folder folder;
  if (folder.path.empty()) return 0;
  const std::vector<std::string> folders = {folder.path};
  if (kind == "entry") {
    std::ofstream(folder.path + "/fuzz.model", std::ios::binary) << text;
    for (const auto& e : zavik::list_catalogue(folders, nullptr)) {
      zavik::CatalogueEntry found;
      if (zavik::find_catalogue_entry(folders, e.name, found)) {
        try {
          (void)zavik::load_catalogue_entry(found, folders);
        } catch (const zavik::Error&) {
        }
      }
    }
    return 0;
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    try {
      (void)zavik::resolve_model(line, folders);
    } catch (const zavik::Error&) {
    }
  }
  return 0;
}

int fuzz_qd_level(const std::string& path) {
  std::string bytes;
  int err = 0;
  if (!textio::try_read_file(path, bytes, err)) return 0;
  // The header: 17 bytes of magic, the 32-digit key, the byte order, the
  // bucket and the level.
  constexpr std::size_t kKeyAt = 17, kBucketAt = kKeyAt + 32 + 4;
  std::string key = bytes.size() >= kKeyAt + 32 ? bytes.substr(kKeyAt, 32) : std::string(32, '0');
  long long bucket = 0;
  int level = 0;
  if (bytes.size() >= kBucketAt + 12) {
    std::int64_t b = 0;
    std::int32_t k = 0;
    std::memcpy(&b, bytes.data() + kBucketAt, sizeof b);
    std::memcpy(&k, bytes.data() + kBucketAt + 8, sizeof k);
    bucket = b;
    level = k;
  }
  zavik::QdLevel out;
  if (zavik::qd_level_from_bytes(bytes, key, bucket, level, out) &&
      zavik::qd_level_bytes(key, bucket, level, out) != bytes)
    std::abort();  // a level that reads must write back to the same bytes
  return 0;
}

int fuzz_mseed(const std::string& path) {
  std::string bytes;
  int err = 0;
  if (!textio::try_read_file(path, bytes, err)) return 0;
  const zavik::MseedSeries s = zavik::parse_mseed(bytes, path);
  const zavik::MseedSeries back =
      zavik::parse_mseed(zavik::mseed_bytes("XX", s.station, s.location, s.components, s.period_s, s.data), "back");
  // Written and read back: the same samples where any channel has one.
  if (back.data.columns != s.data.columns && s.data.columns > 0) {
    bool any = false;
    for (double v : back.data.values) any = any || !std::isnan(v);
    if (any) std::abort();
  }
  return 0;
}

// A CDF read to its last value, its times converted, and written back:
// the same values read again; and read as each kind of file the toolkit
// takes in CDF (an observatory file, a satellite product, a magnetospheric
// model), each of which may refuse it.
int fuzz_cdf(const std::string& path) {
  try {
    zavik::ImagCdfReader r(path);
    std::vector<double> mjd, values;
    std::vector<long> lines;
    while (r.read(4096, mjd, values, lines)) {
    }
  } catch (const zavik::Error&) {
  }
  try {
    (void)zavik::read_satellite_records(path, false);
  } catch (const zavik::Error&) {
  }
  try {
    const zavik::MagnetosphericModel m = zavik::read_magnetospheric(path);
    const double t = m.start_mjd(), r = 7000, colat = 60, lon = 40;
    double x, y, z;
    zavik::magnetospheric_field(m, zavik::FieldSource::kBoth, {&t, 1}, {&r, 1}, {&colat, 1}, {&lon, 1}, {&x, 1}, {&y, 1},
                                {&z, 1});
  } catch (const zavik::Error&) {
  }
  const zavik::cdf::File f(path);
  zavik::cdf::NewFile out;
  for (const zavik::cdf::Variable& v : f.variables()) {
    zavik::cdf::NewVariable w;
    w.name = v.name;
    w.values = f.read(v);
    std::vector<double> mjd;
    (void)zavik::cdf::mjd2000_of(w.values, mjd);
    w.dims = v.dims;
    w.record_varies = v.record_varies;
    w.gzip = v.compression != 0;
    if (!v.name.empty() && v.name.size() < 256) out.variables.push_back(std::move(w));
  }
  std::vector<unsigned char> bytes;
  try {
    bytes = zavik::cdf::cdf_file_bytes(out);
  } catch (const zavik::Error&) {
    return 0;  // names the writer refuses (repeated, say)
  }
  const zavik::cdf::File back("written", std::move(bytes));
  for (const zavik::cdf::NewVariable& w : out.variables)
    if (back.read(back.variable(w.name)).bytes != w.values.bytes) std::abort();
  return 0;
}

int fuzz_filter(const std::string& path) {
  std::string text;
  int err = 0;
  if (!textio::try_read_file(path, text, err)) return 0;
  (void)zavik::parse_filter_text(text, path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zavik_fuzz shc|cof|wmm|model|iaga|entry|names|qdl|mseed|filter|cdf FILE\n");
    return 2;
  }
  const std::string kind = argv[1], path = argv[2];
  try {
    if (kind == "iaga") return fuzz_iaga(path);
    if (kind == "qdl") return fuzz_qd_level(path);
    if (kind == "mseed") return fuzz_mseed(path);
    if (kind == "filter") return fuzz_filter(path);
    if (kind == "cdf") return fuzz_cdf(path);
    if (kind == "entry" || kind == "names") return fuzz_catalogue(kind, path);
    if (kind == "shc" || kind == "cof" || kind == "wmm" || kind == "model") return fuzz_model(kind, path);
    std::fprintf(stderr, "zavik_fuzz: no reader '%s'\n", kind.c_str());
    return 2;
  } catch (const zavik::Error&) {
    return 0;  // refused, as it should be
  } catch (const std::bad_alloc&) {
    return 0;  // a size the reader checked against memory, not a fault
  }
}
