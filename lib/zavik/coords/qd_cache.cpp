#include "zavik/coords/qd_cache.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

namespace zavik {

namespace {

namespace fs = std::filesystem;

constexpr char kMagic[] = "zavik-qd-level 2\n";
constexpr std::size_t kMagicSize = sizeof kMagic - 1;
constexpr std::uint32_t kByteOrder = 0x01020304u;

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

template <class T>
void put(std::string& out, const T& v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

template <class T>
bool take(std::string_view& in, T& v) {
  if (in.size() < sizeof v) return false;
  std::memcpy(&v, in.data(), sizeof v);
  in.remove_prefix(sizeof v);
  return true;
}

std::string level_name(const std::string& key, long long bucket, int level) {
  return key + "_" + std::to_string(bucket) + "_" + std::to_string(level) + ".qdl";
}

// The process's levels, the least recently used dropped first.
struct MemoryStore {
  std::mutex mutex;
  std::map<std::string, std::pair<std::shared_ptr<const QdLevel>, std::uint64_t>> levels;
  std::uint64_t tick = 0;
};

MemoryStore& memory() {
  static MemoryStore store;
  return store;
}

std::string folder_levels() {
  const std::string f = qd_cache_folder();
  return f.empty() ? f : (fs::path(f) / "qd-tables").string();
}

std::uintmax_t folder_cap_bytes() {
  const char* v = std::getenv("ZAVIK_CACHE_MAX_MB");
  double mb = 256.0;
  if (v != nullptr && *v != '\0') {
    char* end = nullptr;
    const double x = std::strtod(v, &end);
    if (end != v && *end == '\0' && x >= 0.0 && x <= 1e7) mb = x;
  }
  return static_cast<std::uintmax_t>(mb * 1024.0 * 1024.0);
}

// Holds the folder to its cap: the oldest files go first.
void trim_folder(const fs::path& dir) {
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  std::uintmax_t total = 0;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().extension() != ".qdl") continue;
    std::error_code e2;
    const std::uintmax_t size = e.file_size(e2);
    if (e2) continue;
    total += size;
    files.emplace_back(e.last_write_time(e2), e.path());
  }
  const std::uintmax_t cap = folder_cap_bytes();
  if (total <= cap) return;
  std::sort(files.begin(), files.end());
  for (const auto& [when, path] : files) {
    if (total <= cap) break;
    std::error_code e2;
    const std::uintmax_t size = fs::file_size(path, e2);
    if (fs::remove(path, e2)) total -= std::min(total, size);
  }
}

void remember(const std::string& name, std::shared_ptr<const QdLevel> data) {
  MemoryStore& m = memory();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.levels[name] = {std::move(data), ++m.tick};
  while (m.levels.size() > kQdLevelsInMemory) {
    auto oldest = m.levels.begin();
    for (auto it = m.levels.begin(); it != m.levels.end(); ++it)
      if (it->second.second < oldest->second.second) oldest = it;
    m.levels.erase(oldest);
  }
}

}  // namespace

std::string qd_tables_key(const Model& model, const LineOptions& lines) {
  std::string bytes;
  put(bytes, model.nmin);
  put(bytes, model.nmax);
  put(bytes, model.order);
  put(bytes, model.origin_mjd);
  put(bytes, model.radius_km);
  put(bytes, static_cast<int>(model.timeless));
  bytes.append(reinterpret_cast<const char*>(model.knots.data()), model.knots.size() * sizeof(double));
  bytes.append(reinterpret_cast<const char*>(model.coeffs.data()), model.coeffs.size() * sizeof(double));
  put(bytes, lines.nmax);
  put(bytes, lines.max_radius_km);
  put(bytes, static_cast<int>(lines.extrapolate));
  char hex[40];
  std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(fnv1a(bytes)),
                static_cast<unsigned long long>(fnv1a(bytes, 0x84222325cbf29ce4ull)));
  return hex;
}

std::string qd_cache_folder() {
  if (const char* off = std::getenv("ZAVIK_CACHE"); off != nullptr && std::string(off) == "off") return "";
  if (const char* d = std::getenv("ZAVIK_CACHE_DIR"); d != nullptr && d[0] == '/') return d;
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x != nullptr && x[0] == '/') return (fs::path(x) / "zavik").string();
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') return (fs::path(h) / ".cache/zavik").string();
  return "";
}

std::string qd_level_bytes(const std::string& key, long long bucket, int level, const QdLevel& d) {
  std::string out(kMagic, kMagicSize);
  out += key;
  put(out, kByteOrder);
  put(out, static_cast<std::int64_t>(bucket));
  put(out, static_cast<std::int32_t>(level));
  put(out, static_cast<std::int32_t>(d.nlat));
  put(out, static_cast<std::int32_t>(d.nlon));
  put(out, d.height_km);
  put(out, d.lat0_deg);
  put(out, d.lat_limit_deg);
  for (const auto* v : {&d.x, &d.y, &d.z})
    out.append(reinterpret_cast<const char*>(v->data()), v->size() * sizeof(double));
  put(out, fnv1a(out));
  return out;
}

bool qd_level_from_bytes(std::string_view bytes, const std::string& key, long long bucket, int level, QdLevel& out) {
  if (bytes.size() < kMagicSize + key.size() + sizeof(std::uint64_t)) return false;
  std::uint64_t sum = 0;
  std::memcpy(&sum, bytes.data() + bytes.size() - sizeof sum, sizeof sum);
  if (fnv1a(bytes.substr(0, bytes.size() - sizeof sum)) != sum) return false;
  std::string_view in = bytes.substr(0, bytes.size() - sizeof sum);
  if (in.substr(0, kMagicSize) != std::string_view(kMagic, kMagicSize)) return false;
  in.remove_prefix(kMagicSize);
  if (in.substr(0, key.size()) != key) return false;
  in.remove_prefix(key.size());
  std::uint32_t order = 0;
  std::int64_t b = 0;
  std::int32_t k = 0, nlat = 0, nlon = 0;
  double height = 0, lat0 = 0, limit = 0;
  if (!take(in, order) || !take(in, b) || !take(in, k) || !take(in, nlat) || !take(in, nlon) || !take(in, height) ||
      !take(in, lat0) || !take(in, limit))
    return false;
  if (order != kByteOrder || b != bucket || k != level || !(limit == kQdTableLatLimitDeg) ||
      !(height == level * kQdTableLevelKm))
    return false;
  QdLevel d = QdLevel::grid(height, limit);
  if (nlat != d.nlat || nlon != d.nlon || !(lat0 == d.lat0_deg)) return false;
  if (in.size() != 3 * d.nodes() * sizeof(double)) return false;
  for (auto* v : {&d.x, &d.y, &d.z}) {
    std::memcpy(v->data(), in.data(), v->size() * sizeof(double));
    in.remove_prefix(v->size() * sizeof(double));
  }
  // Every node a unit vector, or NaN for an open line.
  for (std::size_t i = 0; i < d.nodes(); ++i) {
    const double x = d.x[i], y = d.y[i], z = d.z[i];
    const bool open = std::isnan(x) && std::isnan(y) && std::isnan(z);
    if (!open && !(std::fabs(x * x + y * y + z * z - 1.0) < 1e-9)) return false;
  }
  out = std::move(d);
  return true;
}

std::shared_ptr<const QdLevel> kept_qd_level(const std::string& key, long long bucket, int level) {
  const std::string name = level_name(key, bucket, level);
  {
    MemoryStore& m = memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    auto it = m.levels.find(name);
    if (it != m.levels.end()) {
      it->second.second = ++m.tick;
      return it->second.first;
    }
  }
  const std::string dir = folder_levels();
  if (dir.empty()) return nullptr;
  const fs::path path = fs::path(dir) / name;
  std::ifstream f(path, std::ios::binary);
  if (!f) return nullptr;
  std::ostringstream text;
  text << f.rdbuf();
  QdLevel d;
  if (!qd_level_from_bytes(text.str(), key, bucket, level, d)) {
    std::error_code ec;
    fs::remove(path, ec);  // damaged or foreign: traced again
    return nullptr;
  }
  auto data = std::make_shared<const QdLevel>(std::move(d));
  remember(name, data);
  return data;
}

bool qd_level_kept(const std::string& key, long long bucket, int level) {
  const std::string name = level_name(key, bucket, level);
  {
    MemoryStore& m = memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (m.levels.count(name) != 0) return true;
  }
  const std::string dir = folder_levels();
  std::error_code ec;
  return !dir.empty() && fs::is_regular_file(fs::path(dir) / name, ec);
}

void keep_qd_level(const std::string& key, long long bucket, int level, std::shared_ptr<const QdLevel> data) {
  const std::string name = level_name(key, bucket, level);
  const std::string dir = folder_levels();
  if (!dir.empty()) {
    // The cache is a convenience: a folder that cannot be written leaves
    // the level in memory only.
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path final_path = fs::path(dir) / name;
    const fs::path part = fs::path(dir) / (name + "." + std::to_string(::getpid()) + ".part");
    const std::string bytes = qd_level_bytes(key, bucket, level, *data);
    bool written = false;
    {
      std::ofstream f(part, std::ios::binary | std::ios::trunc);
      if (f) {
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        f.close();
        written = static_cast<bool>(f);
      }
    }
    if (written) fs::rename(part, final_path, ec);
    if (!written || ec) fs::remove(part, ec);
    else trim_folder(dir);
  }
  remember(name, std::move(data));
}

std::size_t clear_qd_cache() {
  {
    MemoryStore& m = memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.levels.clear();
  }
  const std::string dir = folder_levels();
  std::size_t removed = 0;
  if (dir.empty()) return removed;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string ext = e.path().extension().string();
    std::error_code e2;
    if ((ext == ".qdl" || ext == ".part") && fs::remove(e.path(), e2)) ++removed;
  }
  return removed;
}

}  // namespace zavik
