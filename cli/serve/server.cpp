// zavik serve's connections, on Boost.Beast over Boost.Asio: one event loop
// per I/O thread, each connection on one loop, so that idle and slow
// connections hold no thread; cheap requests answered on the loop, costly
// ones on the bounded workers (work_queue.h); one deadline for the whole
// of a request's reading, an idle timeout between requests, caps on the
// header, the target, the body and the connections, and framing checked
// strictly, so that no request can be read two ways behind a proxy.
#include "serve/serve.h"
#include "serve/session.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "serve/api.h"
#include "serve/metrics.h"
#include "serve/work_queue.h"
#include "textio/reader.h"
#include "textio/writer.h"
#include "web_assets.h"
#include "workers/workers.h"
#include "zavik/core/time_text.h"

namespace cli {

namespace {

using namespace api;
using namespace serving;
namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

// Sessions by their loop, for the stop.
class Registry {
 public:
  void add(const std::shared_ptr<Session>& s) {
    std::lock_guard<std::mutex> lock(m_);
    if (++added_ % 1024 == 0) sweep();
    sessions_.push_back(s);
  }
  // Every live session, collected under the lock and told without it (a
  // session that ends meanwhile takes no lock of ours).
  void stop_all() {
    std::vector<std::shared_ptr<Session>> live;
    {
      std::lock_guard<std::mutex> lock(m_);
      for (auto& w : sessions_)
        if (auto s = w.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) s->stop();
  }

 private:
  void sweep() {
    std::vector<std::weak_ptr<Session>> kept;
    for (auto& w : sessions_)
      if (!w.expired()) kept.push_back(std::move(w));
    sessions_.swap(kept);
  }
  std::mutex m_;
  std::vector<std::weak_ptr<Session>> sessions_;
  unsigned long added_ = 0;
};

class Listener {
 public:
  Listener(std::vector<std::unique_ptr<net::io_context>>& loops, tcp::acceptor& acceptor, Shared& shared,
           Registry& registry)
      : loops_(loops), acceptor_(acceptor), sh_(shared), registry_(registry) {}
  void accept() {
    net::io_context& loop = *loops_[next_++ % loops_.size()];
    acceptor_.async_accept(loop, [this](beast::error_code ec, tcp::socket socket) {
      if (ec) {
        if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
        return accept();  // too many open files, say: the next try
      }
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      const auto peer = socket.remote_endpoint(ignored);
      const std::string client = ignored ? std::string("-") : peer.address().to_string();
      int from_client;
      {
        std::lock_guard<std::mutex> lock(sh_.clients_lock);
        from_client = ++sh_.per_client[client];
      }
      auto session = std::make_shared<Session>(std::move(socket), sh_, client);
      if (sh_.metrics.open_connections > sh_.o.max_connections) session->refuse_busy(0);
      else if (from_client > sh_.o.max_per_client) session->refuse_busy(1);
      else {
        registry_.add(session);
        session->start();
      }
      accept();
    });
  }

 private:
  std::vector<std::unique_ptr<net::io_context>>& loops_;
  tcp::acceptor& acceptor_;
  Shared& sh_;
  Registry& registry_;
  std::size_t next_ = 0;
};

// Blocks the signals that end the server in this thread and every thread it
// starts; the one that waits for them is the only one to see them.
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

std::vector<Route> routes(const ServedModels& models, const Limits& limits, const Common& common) {
  const std::vector<std::string> height = {"height", "height_unit", "height_reference"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<Route> r;
  r.push_back({"/api/v1/field", false, with({"model", "date", "latitude", "longitude", "format", "extrapolate"}, height),
               [&models](const Request& q) { return field(models, q); }, false, true, "field"});
  r.push_back({"/api/v1/series", false,
               with({"model", "latitude", "longitude", "start", "end", "step", "format", "extrapolate"}, height),
               [&models, limits](const Request& q) { return series(models, q, limits); }, true, false, "series"});
  r.push_back({"/api/v1/points", true, {"model", "extrapolate", "height_unit", "height_reference"},
               [&models, limits](const Request& q) { return points(models, q, limits); }, true, false, "points"});
  r.push_back({"/api/v1/grid", false, with({"model", "date", "radius", "step", "region", "element", "format"}, height),
               [&models, limits, &common](const Request& q) { return grid(models, q, limits, common); }, true, true,
               "grid"});
  r.push_back({"/api/v1/coords", false,
               with({"model", "date", "latitude", "longitude", "height_ref", "base", "map_height", "map_conjugate",
                     "e_field", "drift"}, height),
               [&models, limits](const Request& q) { return coords(models, q, limits); }, true, true, "coords"});
  r.push_back({"/api/v1/models", false, {}, [&models](const Request&) { return model_list(models); }, false, false,
               "models"});
  r.push_back({"/api/v1/health", false, {},
               [&models](const Request&) {
                 return json_answer({{"status", "ok"}, {"version", ZAVIK_VERSION_TEXT}, {"models", models.names().size()}});
               },
               false, false, "health"});
  return r;
}

}  // namespace

int run_serve(const Common& common, const ServeOptions& o) {
  const sigset_t ending = ending_signals();
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // Many idle connections are many open files: as many as the system allows.
  struct rlimit files {};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  const ServedModels models(o.models, kDefaultModel);
  const Limits limits{o.max_body, o.max_points, o.max_times, o.max_grid, o.max_grid_json, o.time_limit};
  const int cpus = zavik_30::worker_count();
  const int io_threads = o.io_threads > 0 ? o.io_threads : std::min(64, std::max(1, cpus));
  const int workers = o.threads > 0 ? o.threads : std::max(1, cpus);
  Shared shared(o, models, workers);
  shared.routes = routes(models, limits, common);
  Metrics& metrics = shared.metrics;
  // /metrics where Prometheus looks by default, and beside the API.
  const auto metrics_text = [&metrics, &shared](const Request&) {
    return Answer{metrics.text(shared.work.depth() + shared.heavy.depth()), "text/plain; version=0.0.4"};
  };
  for (const char* path : {"/api/v1/metrics", "/metrics"})
    shared.routes.push_back({path, false, {}, metrics_text, false, false, "metrics"});

  std::vector<std::unique_ptr<net::io_context>> loops;
  for (int i = 0; i < io_threads; ++i) loops.push_back(std::make_unique<net::io_context>(1));
  tcp::acceptor acceptor(*loops[0]);
  beast::error_code ec;
  const auto address = net::ip::make_address(o.host, ec);
  if (ec) fail("serve: cannot listen on " + textio::printable(o.host) + " port " + std::to_string(o.port), 2);
  const tcp::endpoint where(address, static_cast<unsigned short>(o.port));
  acceptor.open(where.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(where, ec);
  if (!ec) acceptor.listen(4096, ec);
  if (ec) fail("serve: cannot listen on " + textio::printable(o.host) + " port " + std::to_string(o.port), 2);
  const int port = acceptor.local_endpoint().port();
  Registry registry;
  Listener listener(loops, acceptor, shared, registry);
  listener.accept();
  std::fprintf(stderr,
               "zavik serve: listening on http://%s:%d/ (%d I/O threads, %d workers; models %zu, default %s)\n",
               o.host.find(':') != std::string::npos ? ("[" + o.host + "]").c_str() : o.host.c_str(), port,
               io_threads, workers, models.names().size(), models.default_name().c_str());
  std::fflush(stderr);

  // The loops stay up while there is anything to do; SIGTERM or SIGINT
  // stops the listening, ends the connections that wait or are still
  // reading, lets the requests at work finish, and then the loops.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
  for (auto& l : loops) guards.push_back(net::make_work_guard(*l));
  std::vector<std::thread> threads;
  for (auto& l : loops) threads.emplace_back([&l] { l->run(); });
  int sig = 0;
  sigwait(&ending, &sig);
  std::fputs("zavik serve: stopping (the requests in flight finish first)\n", stderr);
  shared.stopping = true;
  net::post(*loops[0], [&acceptor] {
    beast::error_code ignored;
    acceptor.close(ignored);
  });
  registry.stop_all();
  const auto give_up = Clock::now() + std::chrono::seconds(600);
  while (metrics.open_connections > 0 && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    registry.stop_all();
  }
  guards.clear();
  for (auto& l : loops) l->stop();
  for (auto& t : threads) t.join();
  shared.work.stop();
  shared.heavy.stop();
  std::fputs("zavik serve: stopped\n", stderr);
  return 0;
}

}  // namespace cli
