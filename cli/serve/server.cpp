#include "serve/serve.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "serve/api.h"
#include "textio/reader.h"
#include "textio/writer.h"
#include "web_assets.h"
#include "workers/workers.h"

namespace cli {

namespace {

using namespace api;

// ---------------------------------------------------------------------------
// Connections: a fixed set of threads, each serving one connection at a
// time, and a bounded queue of connections waiting for one. A connection
// beyond the queue goes to a few threads of their own kind that answer it
// 503 with "Connection: close" (a client then closes; one that does not is
// dropped after the read timeout), so that a flood is told to come back
// rather than left to time out, and the queue never grows without bound.

thread_local bool overflow_thread = false;

class ConnectionQueue : public httplib::TaskQueue {
 public:
  static constexpr int kOverflowThreads = 4;

  ConnectionQueue(int threads, int max_waiting)
      : max_waiting_(static_cast<std::size_t>(max_waiting)) {
    // As many threads as the process may start (an address-space limit
    // may allow fewer than asked): idle from the start, so that a
    // connection that comes before a thread has begun to wait is queued.
    std::lock_guard<std::mutex> lock(m_);
    for (int i = 0; i < threads + kOverflowThreads; ++i) {
      const bool overflow = i >= threads;
      try {
        workers_.emplace_back([this, overflow] { work(overflow); });
      } catch (const std::system_error&) {
        if (!overflow && i > 0) {
          i = threads - 1;  // on to the overflow threads
          continue;
        }
        if (i == 0) throw;
        break;
      }
      if (overflow) ++overflow_threads_;
      else ++idle_;
    }
  }
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (jobs_.size() < idle_ + max_waiting_ || overflow_threads_ == 0)
        jobs_.push_back(std::move(fn));
      else
        overflow_jobs_.push_back(std::move(fn));
    }
    cv_.notify_all();
  }
  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
  }

 private:
  void work(bool overflow) {
    overflow_thread = overflow;
    auto& mine = overflow ? overflow_jobs_ : jobs_;
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return !mine.empty() || stopping_; });
      if (mine.empty()) return;
      std::function<void()> fn = std::move(mine.front());
      mine.pop_front();
      if (!overflow) --idle_;
      lock.unlock();
      fn();
      lock.lock();
      if (!overflow) ++idle_;
    }
  }

  std::size_t max_waiting_, idle_ = 0, overflow_threads_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_, overflow_jobs_;
  std::vector<std::thread> workers_;
  bool stopping_ = false;
};

// ---------------------------------------------------------------------------
// Request logging: one line per request (time, client, method, path, status,
// bytes, milliseconds), with the query's parameters but never a body.

thread_local Clock::time_point request_start;
std::mutex log_lock;

void log_request(const httplib::Request& req, const httplib::Response& res) {
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - request_start).count();
  std::string query;
  for (const auto& [k, v] : req.params) {
    query += query.empty() ? "?" : "&";
    query += k + "=" + v;
  }
  std::string target = textio::printable(req.path + query);
  if (target.size() > 200) target = target.substr(0, 200) + "...";
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  char line[512];
  std::snprintf(line, sizeof line, "%s %s %s %s %d %zu %.2fms\n", when, req.remote_addr.c_str(), req.method.c_str(),
                target.c_str(), res.status, res.body.size(), ms);
  std::lock_guard<std::mutex> lock(log_lock);
  std::fputs(line, stderr);
}

void send(httplib::Response& res, int status, const Answer& a) {
  res.status = status;
  res.set_content(a.body, a.type.c_str());
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(json{{"error", message}}.dump(), "application/json");
}

// Blocks the signals that end the server in this thread and every thread it
// starts; the one that waits for them is the only one to see them.
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

int run_serve(const Common& common, const ServeOptions& o) {
  const sigset_t ending = ending_signals();
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  const ServedModels models(o.models, kDefaultModel);
  const Limits limits{o.max_body, o.max_points, o.max_times, o.max_grid, o.max_grid_json, o.time_limit};
  const int threads = o.threads > 0 ? o.threads : std::max(256, 4 * zavik_30::worker_count());

  httplib::Server server;
  server.new_task_queue = [threads, &o] { return new ConnectionQueue(threads, o.max_waiting); };
  server.set_payload_max_length(o.max_body);
  server.set_read_timeout(o.read_timeout, 0);
  server.set_write_timeout(o.read_timeout, 0);
  server.set_keep_alive_timeout(o.read_timeout);
  server.set_keep_alive_max_count(10000);
  server.set_tcp_nodelay(true);
  server.set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
    request_start = Clock::now();
    if (!overflow_thread) return httplib::Server::HandlerResponse::Unhandled;
    send_error(res, 503, "the server is busy: try again later");
    res.set_header("Connection", "close");
    res.set_header("Retry-After", "1");
    return httplib::Server::HandlerResponse::Handled;
  });
  if (o.log) server.set_logger(log_request);
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    send_error(res, 500, "internal error");
  });
  // Statuses the library sets by itself (an unknown path, a body over the
  // cap, a malformed request) get a JSON message too.
  server.set_error_handler([max_body = o.max_body](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return;
    if (res.status == 404)
      send_error(res, 404, "no such path: " + textio::printable(req.path.substr(0, 200)));
    else if (res.status == 413)
      send_error(res, 413, "the body is over the cap of " + std::to_string(max_body) + " bytes");
    else if (res.status == 414)
      send_error(res, 414, "the request's address is too long");
    else
      send_error(res, res.status, "the request could not be read");
  });

  // Every endpoint: its answer, or the status and message of its refusal.
  // A parameter it does not take (a misspelt one above all) is refused
  // with the list of those it takes, never passed over.
  auto endpoint = [](std::vector<std::string> accepted, std::function<Answer(const httplib::Request&)> f) {
    return [accepted = std::move(accepted), f = std::move(f)](const httplib::Request& req, httplib::Response& res) {
      try {
        for (const auto& [name, value] : req.params)
          if (std::find(accepted.begin(), accepted.end(), name) == accepted.end()) {
            std::string list;
            for (const auto& a : accepted) list += (list.empty() ? "" : ", ") + a;
            refuse("unknown parameter " + shown(name) + "; " +
                   (accepted.empty() ? std::string("this endpoint takes none") : "accepted: " + list));
          }
        send(res, 200, f(req));
      } catch (const ApiError& e) {
        send_error(res, e.status, e.message);
      } catch (const std::bad_alloc&) {
        send_error(res, 503, "out of memory for this request");
      } catch (const zavik::Error& e) {
        send_error(res, http_status(e), e.kind() == zavik::Error::kInternal ? "internal error" : e.what());
      }
      res.set_header("Cache-Control", "no-store");
    };
  };
  const std::vector<std::string> height_params = {"height", "height_unit", "height_reference"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  server.Get("/api/v1/field",
             endpoint(with({"model", "date", "latitude", "longitude", "format", "extrapolate"}, height_params),
                      [&](const httplib::Request& r) { return field(models, r); }));
  server.Get("/api/v1/series",
             endpoint(with({"model", "latitude", "longitude", "start", "end", "step", "format", "extrapolate"}, height_params),
                      [&](const httplib::Request& r) { return series(models, r, limits); }));
  server.Post("/api/v1/points", endpoint({"model", "extrapolate", "height_unit", "height_reference"},
                                         [&](const httplib::Request& r) { return points(models, r, limits); }));
  server.Get("/api/v1/grid",
             endpoint(with({"model", "date", "radius", "step", "region", "element", "format"}, height_params),
                      [&](const httplib::Request& r) { return grid(models, r, limits, common); }));
  server.Get("/api/v1/coords", endpoint(with({"model", "date", "latitude", "longitude"}, height_params),
                                        [&](const httplib::Request& r) { return coords(models, r); }));
  server.Get("/api/v1/models", endpoint({}, [&](const httplib::Request&) { return model_list(models); }));
  server.Get("/api/v1/health", endpoint({}, [&](const httplib::Request&) {
               return json_answer({{"status", "ok"}, {"version", ZAVIK_VERSION_TEXT}, {"models", models.names().size()}});
             }));
  // The page and its assets, all built into the program.
  server.Get(R"(/([A-Za-z0-9_.\-]*))", [](const httplib::Request& req, httplib::Response& res) {
    const WebAsset* a = find_web_asset(req.path == "/" ? "index.html" : req.path.substr(1));
    if (a == nullptr) {
      send_error(res, 404, "no such path: " + textio::printable(req.path.substr(0, 200)));
      return;
    }
    res.set_content(std::string(reinterpret_cast<const char*>(a->data), a->size), a->type);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy", "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'");
  });

  // The library listens with a backlog of 5 connections, which a burst of
  // clients overflows (their handshakes then wait a second or more for a
  // retry): the socket it makes is kept, and listened on again with a
  // backlog fit for a server once bound.
  int listening = -1;
  server.set_socket_options([&listening](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening = sock;
  });
  const int port = o.port == 0 ? server.bind_to_any_port(o.host) : (server.bind_to_port(o.host, o.port) ? o.port : -1);
  if (port < 0) fail("serve: cannot listen on " + textio::printable(o.host) + " port " + std::to_string(o.port), 2);
  if (listening >= 0) ::listen(listening, 4096);
  std::fprintf(stderr, "zavik serve: listening on http://%s:%d/ (up to %d threads; models %zu, default %s)\n",
               o.host.find(':') != std::string::npos ? ("[" + o.host + "]").c_str() : o.host.c_str(), port, threads,
               models.names().size(), models.default_name().c_str());
  std::fflush(stderr);

  // SIGTERM or SIGINT stops the listening; the requests in flight finish
  // (the task queue's shutdown waits for them) before listen returns.
  std::thread stopper([&server, ending] {
    int sig = 0;
    sigwait(&ending, &sig);
    if (sig == 0) return;
    std::fputs("zavik serve: stopping (the requests in flight finish first)\n", stderr);
    server.stop();
  });
  const bool ok = server.listen_after_bind();
  // A stop of any other kind: the stopper is woken so that it can end.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  std::fputs("zavik serve: stopped\n", stderr);
  return ok ? 0 : 2;
}

}  // namespace cli
