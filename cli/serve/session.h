// One connection of zavik serve and what every connection shares: the
// routes, the workers, the counters. A session reads a request within its
// deadline, checks its framing and header, routes it, answers it on its
// I/O thread or has a worker do the work, and writes the answer; between
// requests it waits, up to the idle timeout, holding no thread. Internal
// to server.cpp.
#pragma once

#include "serve/serve.h"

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

namespace cli::serving {

using namespace api;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// An endpoint: its path, method, parameters, handler and whether its work
// goes to the workers.
struct Route {
  std::string path;
  bool post = false;  // POST (else GET and HEAD)
  std::vector<std::string> accepted;
  std::function<Answer(const Request&)> handler;
  bool costly = false;  // its work goes to the workers (else answered on the I/O thread)
  bool cacheable = true;  // a GET whose answer at a past date never changes
  std::string endpoint;   // as /metrics names it
};

// What every connection shares.
struct Shared {
  const ServeOptions& o;
  const ServedModels& models;
  std::vector<Route> routes;
  // The workers: the heavy work (maps drawn by GMT, field lines traced)
  // apart from the rest, so that a loop of it never makes the page's map
  // or a series wait behind it.
  WorkQueue work, heavy;
  Metrics metrics;
  std::atomic<bool> stopping{false};
  std::mutex clients_lock;
  std::map<std::string, int> per_client;
  std::mutex log_lock;
  Shared(const ServeOptions& options, const ServedModels& m, int workers)
      : o(options),
        models(m),
        work(workers, static_cast<std::size_t>(options.max_waiting)),
        heavy(workers, static_cast<std::size_t>(options.max_waiting)) {}
};

std::string error_json(const std::string& message) { return json{{"error", message}}.dump(); }

// A weak tag of an answer: FNV-1a over what the answer depends on.
std::string entity_tag(const std::string& text) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char b[24];
  std::snprintf(b, sizeof b, "\"%016llx\"", static_cast<unsigned long long>(h));
  return b;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Shared& shared, std::string client)
      : stream_(std::move(socket)), idle_(stream_.get_executor()), sh_(shared), client_(std::move(client)) {
    ++sh_.metrics.open_connections;
  }
  ~Session() {
    --sh_.metrics.open_connections;
    std::lock_guard<std::mutex> lock(sh_.clients_lock);
    if (--sh_.per_client[client_] <= 0) sh_.per_client.erase(client_);
  }

  void start() { wait_for_request(); }

  // Ends a connection that waits for or is reading a request (SIGTERM);
  // one at work finishes its answer first.
  void stop() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      if (!self->busy_) self->close();
    });
  }

  // Refuses the connection at once: 503, then closed.
  void refuse_busy(std::size_t reason) {
    sh_.metrics.refused(reason);
    Request none;
    answer_error(none, 503, "the server is busy: try again later", true);
  }

 private:
  void wait_for_request() {
    busy_ = false;
    if (sh_.stopping) return close();
    stream_.expires_never();
    if (buffer_.size() > 0) return read_request();  // a pipelined request is here already
    idle_.expires_after(std::chrono::seconds(sh_.o.idle_timeout));
    idle_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->close();
    });
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      self->idle_.cancel();
      if (ec) return self->close();
      self->read_request();
    });
  }

  void read_request() {
    started_ = Clock::now();
    stream_.expires_after(std::chrono::seconds(sh_.o.read_timeout));  // the whole request, not each read
    read_header_bytes();
  }

  // The header's bytes gathered before the parser sees them, so that what
  // the parser would quietly accept (a field folded over lines) is refused.
  void read_header_bytes() {
    const auto data = buffer_.data();
    const std::string_view have(static_cast<const char*>(data.data()), data.size());
    std::size_t end = have.find("\r\n\r\n");
    if (end == std::string_view::npos) end = have.find("\n\n");
    const std::size_t limit = sh_.o.max_header_bytes + sh_.o.max_uri + 64;
    if (end != std::string_view::npos || have.size() > limit) {
      if (end != std::string_view::npos)
        if (const std::string why = raw_header_problem(have.substr(0, end)); !why.empty()) {
          Request none;
          sh_.metrics.refused(4);
          busy_ = true;
          return answer_error(none, 400, why, true);
        }
      return parse();
    }
    stream_.async_read_some(buffer_.prepare(8192), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return self->on_read(ec);
      self->buffer_.commit(n);
      self->read_header_bytes();
    });
  }

  static std::string raw_header_problem(std::string_view header) {
    std::size_t at = header.find('\n');  // past the request line
    while (at != std::string_view::npos && at + 1 < header.size()) {
      const char first = header[at + 1];
      if (first == ' ' || first == '\t') return "the request folds a header field over lines";
      at = header.find('\n', at + 1);
    }
    return {};
  }

  void parse() {
    parser_.emplace();
    // The target and the fields are both bounded: the request line by
    // max_uri (414, told apart once the line is read), the rest by
    // max_header_bytes (431).
    parser_->header_limit(static_cast<std::uint32_t>(sh_.o.max_header_bytes + sh_.o.max_uri + 64));
    parser_->body_limit(sh_.o.max_body);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_read(ec);
    });
  }

  void on_read(beast::error_code ec) {
    Request req;
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::operation_aborted ||
        ec == net::error::connection_reset || ec == net::error::eof || ec == net::error::bad_descriptor)
      return close();
    if (ec == http::error::header_limit) {
      sh_.metrics.refused(3);
      return answer_error(req, 431, "the request's header is over the cap of " +
                                        std::to_string(sh_.o.max_header_bytes) + " bytes", true);
    }
    if (ec == http::error::body_limit)
      return answer_error(req, 413, "the body is over the cap of " + std::to_string(sh_.o.max_body) + " bytes",
                          true);
    if (ec) {
      sh_.metrics.refused(4);
      return answer_error(req, 400, "the request could not be read", true);
    }
    const auto& m = parser_->get();
    req.method = std::string(m.method_string());
    keep_alive_ = m.keep_alive();
    if (const std::string why = framing_problem(m); !why.empty()) {
      sh_.metrics.refused(4);
      return answer_error(req, 400, why, true);
    }
    std::size_t count = 0;
    for (const auto& f : m) {
      ++count;
      std::string name(f.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      req.headers.emplace(std::move(name), std::string(f.value()));
    }
    if (count > sh_.o.max_headers) {
      sh_.metrics.refused(3);
      return answer_error(req, 431, "the request has more than the cap of " + std::to_string(sh_.o.max_headers) +
                                        " header fields", true);
    }
    const std::string_view target(m.target().data(), m.target().size());
    if (target.size() > sh_.o.max_uri) return answer_error(req, 414, "the request's address is too long", true);
    const std::size_t q = target.find('?');
    std::string why;
    if (!decode_path(target.substr(0, q), req.path) ||
        (q != std::string_view::npos && !parse_query(target.substr(q + 1), req.params, why)))
      return answer_error(req, 400, why.empty() ? "the request's path has an escape that is not %XX" : why, false);
    if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
    req.body = std::move(parser_->get().body());
    route(std::move(req));
  }

  // Framing that a proxy in front could read another way: 400 and closed.
  template <class Message>
  std::string framing_problem(const Message& m) const {
    if (m.count(http::field::content_length) > 1) return "the request has two Content-Length fields";
    if (m.count(http::field::content_length) && m.count(http::field::transfer_encoding))
      return "the request has both Content-Length and Transfer-Encoding";
    if (m.version() >= 11 && m.count(http::field::host) != 1) return "an HTTP/1.1 request needs one Host field";
    for (const auto& f : m) {
      const auto v = f.value();
      if (v.find('\r') != beast::string_view::npos || v.find('\n') != beast::string_view::npos)
        return "the request folds a header field over lines";
      const auto n = f.name_string();
      if (n.find(' ') != beast::string_view::npos || n.find('\t') != beast::string_view::npos)
        return "a header field's name holds white space";
    }
    return {};
  }

  void route(Request req) {
    busy_ = true;  // from here to the answer's last byte: a stop waits for it
    endpoint_ = "other";
    const Route* r = nullptr;
    for (const auto& candidate : sh_.routes)
      if (candidate.path == req.path) r = &candidate;
    if (r == nullptr && req.path.rfind("/api/", 0) != 0) return page(req);
    if (r == nullptr) return answer_error(req, 404, "no such path: " + textio::printable(req.path.substr(0, 200)), false);
    endpoint_ = r->endpoint;
    const bool get = req.method == "GET" || req.method == "HEAD";
    if (r->post ? req.method != "POST" : !get) {
      extra_ = {{"Allow", r->post ? "POST" : "GET, HEAD"}};
      return answer_error(req, 405, "this endpoint takes " + std::string(r->post ? "POST" : "GET and HEAD"), false);
    }
    for (const auto& [name, value] : req.params)
      if (std::find(r->accepted.begin(), r->accepted.end(), name) == r->accepted.end()) {
        std::string list;
        for (const auto& a : r->accepted) list += (list.empty() ? "" : ", ") + a;
        return answer_error(req, 400,
                            "unknown parameter " + shown(name) + "; " +
                                (r->accepted.empty() ? std::string("this endpoint takes none") : "accepted: " + list),
                            false);
      }
    caching(*r, req);
    if (!tag_.empty() && req.get_header_value("If-None-Match") == tag_) return answer(req, 304, {"", ""});
    if (req.method == "HEAD") return answer(req, 200, {"", "application/json"});
    if (!r->costly) return answer(req, run(*r, req));
    auto self = shared_from_this();
    auto shared_req = std::make_shared<Request>(std::move(req));
    // A map drawn by GMT and a field line traced are heavy; the rest not.
    const bool heavy = r->endpoint == "coords" || (r->endpoint == "grid" && shared_req->get_param_value("format") == "png");
    const bool queued = (heavy ? sh_.heavy : sh_.work).post([self, r, shared_req] {
      auto result = std::make_shared<std::pair<int, Answer>>(self->run(*r, *shared_req));
      net::post(self->stream_.get_executor(), [self, result, shared_req] {
        self->answer(*shared_req, result->first, std::move(result->second));
      });
    });
    if (!queued) {
      sh_.metrics.refused(2);
      extra_ = {{"Retry-After", "1"}};
      answer_error(*shared_req, 503, "the server is busy: try again later", false);
    }
  }

  // A past date's answer never changes: cached, with a tag of the server,
  // the model and the query; any other answer is not stored.
  void caching(const Route& r, const Request& req) {
    tag_.clear();
    cache_ = "no-store";
    if (!r.cacheable || r.post) return;
    const std::string date = req.get_param_value("date");
    double mjd = 0;
    std::string why;
    if (date.empty() || date == "now" || !zavik::parse_time(date, false, mjd, why) || !(mjd < zavik::now_mjd() - 1.0))
      return;
    std::string basis = std::string(ZAVIK_VERSION_TEXT) + "\n" + req.path;
    try {
      const Served& s = sh_.models.get(req.get_param_value("model"));
      basis += "\n" + s.entry.name + "\n" + s.fingerprint + (s.summary.expired(zavik::now_mjd()) ? "\nexpired" : "");
    } catch (const ApiError&) {
      return;  // the handler refuses it
    }
    for (const auto& [k, v] : req.params) basis += "\n" + k + "=" + v;
    tag_ = entity_tag(basis);
    cache_ = "public, max-age=86400";
  }

  // The handler's answer, or the status and message of its refusal.
  std::pair<int, Answer> run(const Route& r, const Request& req) {
    try {
      return {200, r.handler(req)};
    } catch (const ApiError& e) {
      return {e.status, {error_json(e.message), "application/json"}};
    } catch (const std::bad_alloc&) {
      return {503, {error_json("out of memory for this request"), "application/json"}};
    } catch (const zavik::Error& e) {
      return {http_status(e),
              {error_json(e.kind() == zavik::Error::kInternal ? "internal error" : e.what()), "application/json"}};
    } catch (const std::exception&) {
      return {500, {error_json("internal error"), "application/json"}};
    }
  }

  void page(const Request& req) {
    endpoint_ = "page";
    if (req.method != "GET" && req.method != "HEAD") {
      extra_ = {{"Allow", "GET, HEAD"}};
      return answer_error(req, 405, "the page takes GET and HEAD", false);
    }
    const WebAsset* a = find_web_asset(req.path == "/" ? "index.html" : req.path.substr(1));
    if (a == nullptr || req.path.find('/', 1) != std::string::npos)
      return answer_error(req, 404, "no such path: " + textio::printable(req.path.substr(0, 200)), false);
    extra_ = {{"Content-Security-Policy",
               "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'"}};
    cache_ = "public, max-age=3600";
    answer(req, 200, {std::string(reinterpret_cast<const char*>(a->data), a->size), a->type});
  }

  void answer(const Request& req, std::pair<int, Answer> result) { answer(req, result.first, std::move(result.second)); }

  void answer_error(const Request& req, int status, const std::string& message, bool close_after) {
    cache_ = "no-store";
    tag_.clear();
    if (close_after) keep_alive_ = false;
    answer(req, status, {error_json(message), "application/json"});
  }

  void answer(const Request& req, int status, Answer a) {
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
    res->set(http::field::server, "zavik");
    if (!a.type.empty()) res->set(http::field::content_type, a.type);
    res->set("X-Content-Type-Options", "nosniff");
    res->set(http::field::cache_control, status == 200 || status == 304 ? cache_ : "no-store");
    if (!tag_.empty() && (status == 200 || status == 304)) res->set(http::field::etag, tag_);
    for (const auto& [k, v] : extra_) res->set(k, v);
    extra_.clear();
    if (status == 503 && res->find(http::field::retry_after) == res->end()) res->set(http::field::retry_after, "1");
    const std::string origin = req.get_header_value("Origin");
    for (const auto& allowed : sh_.o.cors_origins)
      if (!origin.empty() && origin == allowed) {
        res->set(http::field::access_control_allow_origin, origin);
        res->set(http::field::vary, "Origin");
      }
    const bool head = req.method == "HEAD";
    const std::size_t body_size = a.body.size();
    if (status != 304 && !head) res->body() = std::move(a.body);
    if (head && body_size > 0) res->content_length(body_size);
    else if (!head && status != 304) res->prepare_payload();
    if (sh_.stopping) keep_alive_ = false;
    res->keep_alive(keep_alive_);
    stream_.expires_after(std::chrono::seconds(sh_.o.read_timeout));
    const bool keep = keep_alive_;
    const std::size_t bytes = head || status == 304 ? 0 : body_size;
    std::string target = req.path + (req.query.empty() ? "" : "?" + req.query);
    http::async_write(stream_, *res, [self = shared_from_this(), res, keep, method = req.method,
                                      target = std::move(target), status, bytes](beast::error_code ec, std::size_t) {
      self->log(method, target, status, bytes);
      if (ec) return self->close();
      if (!keep) return self->linger_close();
      self->wait_for_request();
    });
  }

  void log(const std::string& method, const std::string& path, int status, std::size_t bytes) {
    const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    sh_.metrics.request(Metrics::endpoint_index(endpoint_), status, seconds);
    if (!sh_.o.log) return;
    std::string target = textio::printable(path);
    if (target.size() > 200) target = target.substr(0, 200) + "...";
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
    char line[512];
    std::snprintf(line, sizeof line, "%s %s %s %s %d %zu %.2fms\n", when, client_.c_str(),
                  method.empty() ? "-" : textio::printable(method).c_str(), target.empty() ? "-" : target.c_str(),
                  status, bytes, seconds * 1e3);
    std::lock_guard<std::mutex> lock(sh_.log_lock);
    std::fputs(line, stderr);
  }

  // After an answer that ends the connection, what the client still sends
  // (a body past a cap) is read and dropped for a moment, so that the
  // answer is not lost to a reset under its feet.
  void linger_close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(std::chrono::seconds(2));
    drain();
  }
  void drain() {
    stream_.async_read_some(net::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->drain();
    });
  }

  void close() {
    beast::error_code ec;
    idle_.cancel();
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  net::steady_timer idle_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Shared& sh_;
  std::string client_;
  Clock::time_point started_ = Clock::now();
  std::string endpoint_ = "other", cache_ = "no-store", tag_;
  std::vector<std::pair<std::string, std::string>> extra_;
  bool keep_alive_ = true;
  bool busy_ = false;  // a request read and not yet answered (read and written on this session's loop only)
  char scratch_[4096];
};

}  // namespace cli::serving
