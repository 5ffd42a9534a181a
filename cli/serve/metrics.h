// What /metrics tells, in Prometheus' text format: requests by endpoint
// and status, their latencies as histograms, the work queue's depth, the
// open connections and the connections and requests refused, by reason.
// Counted with atomics: a request pays no lock for them.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <string>

namespace cli::api {

class Metrics {
 public:
  static constexpr const char* kEndpoints[] = {"field", "series", "points", "grid", "coords", "models",
                                                "health", "metrics", "page", "other"};
  static constexpr std::size_t kNumEndpoints = std::size(kEndpoints);
  static constexpr int kStatuses[] = {200, 304, 400, 404, 405, 408, 413, 414, 431, 500, 503};
  static constexpr std::size_t kNumStatuses = std::size(kStatuses);
  static constexpr double kBuckets[] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
  static constexpr std::size_t kNumBuckets = std::size(kBuckets);
  static constexpr const char* kRefusals[] = {"connections", "per_client", "queue_full", "header", "framing"};
  static constexpr std::size_t kNumRefusals = std::size(kRefusals);

  static std::size_t endpoint_index(const std::string& name) {
    for (std::size_t i = 0; i < kNumEndpoints; ++i)
      if (name == kEndpoints[i]) return i;
    return kNumEndpoints - 1;
  }
  void request(std::size_t endpoint, int status, double seconds) {
    std::size_t s = kNumStatuses;
    for (std::size_t i = 0; i < kNumStatuses; ++i)
      if (kStatuses[i] == status) s = i;
    if (s < kNumStatuses) counts_[endpoint][s].fetch_add(1, std::memory_order_relaxed);
    for (std::size_t b = 0; b < kNumBuckets; ++b)
      if (seconds <= kBuckets[b]) buckets_[endpoint][b].fetch_add(1, std::memory_order_relaxed);
    observed_[endpoint].fetch_add(1, std::memory_order_relaxed);
    micros_[endpoint].fetch_add(static_cast<long long>(seconds * 1e6), std::memory_order_relaxed);
  }
  void refused(std::size_t reason) { refusals_[reason].fetch_add(1, std::memory_order_relaxed); }
  std::atomic<long> open_connections{0};

  std::string text(std::size_t queue_depth) const {
    std::string t = "# HELP zavik_requests_total Requests answered, by endpoint and status.\n"
                    "# TYPE zavik_requests_total counter\n";
    for (std::size_t e = 0; e < kNumEndpoints; ++e)
      for (std::size_t s = 0; s < kNumStatuses; ++s)
        if (const long n = counts_[e][s].load(); n > 0)
          t += std::string("zavik_requests_total{endpoint=\"") + kEndpoints[e] + "\",status=\"" +
               std::to_string(kStatuses[s]) + "\"} " + std::to_string(n) + "\n";
    t += "# HELP zavik_request_seconds Time from a request's reading to its answer, by endpoint.\n"
         "# TYPE zavik_request_seconds histogram\n";
    for (std::size_t e = 0; e < kNumEndpoints; ++e) {
      const long n = observed_[e].load();
      if (n == 0) continue;
      const std::string name = std::string("zavik_request_seconds");
      const std::string label = std::string("endpoint=\"") + kEndpoints[e] + "\"";
      for (std::size_t b = 0; b < kNumBuckets; ++b)
        t += name + "_bucket{" + label + ",le=\"" + number(kBuckets[b]) + "\"} " +
             std::to_string(buckets_[e][b].load()) + "\n";
      t += name + "_bucket{" + label + ",le=\"+Inf\"} " + std::to_string(n) + "\n";
      t += name + "_sum{" + label + "} " + number(static_cast<double>(micros_[e].load()) / 1e6) + "\n";
      t += name + "_count{" + label + "} " + std::to_string(n) + "\n";
    }
    t += "# HELP zavik_work_queue_depth Costly requests waiting for a worker.\n# TYPE zavik_work_queue_depth gauge\n";
    t += "zavik_work_queue_depth " + std::to_string(queue_depth) + "\n";
    t += "# HELP zavik_open_connections Connections open.\n# TYPE zavik_open_connections gauge\n";
    t += "zavik_open_connections " + std::to_string(open_connections.load()) + "\n";
    t += "# HELP zavik_refused_total Connections and requests refused, by reason.\n# TYPE zavik_refused_total counter\n";
    for (std::size_t r = 0; r < kNumRefusals; ++r)
      t += std::string("zavik_refused_total{reason=\"") + kRefusals[r] + "\"} " + std::to_string(refusals_[r].load()) +
           "\n";
    return t;
  }

 private:
  static std::string number(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
  }
  std::array<std::array<std::atomic<long>, kNumStatuses>, kNumEndpoints> counts_{};
  std::array<std::array<std::atomic<long>, kNumBuckets>, kNumEndpoints> buckets_{};
  std::array<std::atomic<long>, kNumEndpoints> observed_{};
  std::array<std::atomic<long long>, kNumEndpoints> micros_{};
  std::array<std::atomic<long>, kNumRefusals> refusals_{};
};

}  // namespace cli::api
