#include "commands/command.h"
#include "commands/options.h"

#include <string>

#include "serve/serve.h"
#include "textio/reader.h"
#include "textio/stop.h"

namespace cli::commands {

namespace {

// The serve subcommand and its options.
CLI::App* add_serve_command(CLI::App& app, ServeOptions& serve) {
  auto* sv = app.add_subcommand("serve", "The field calculator on the web: an HTTP/JSON API under /api/v1/ and a page "
                                         "at /, for models of the catalogue (stateless: run replicas behind a balancer)");
  sv->add_option("--host", serve.host, "Address to listen on (default 127.0.0.1, loopback only; 0.0.0.0: every one)");
  sv->add_option("--port", serve.port, "Port (default 8080; 0: a free one, said on standard error)")->check(whole_in(0, 65535));
  sv->add_option("--io-threads", serve.io_threads,
                 "Threads reading and writing connections, each an event loop of many connections (default: one "
                 "per CPU, at most 64)")
      ->check(whole_in(1, 256));
  sv->add_option("--threads", serve.threads,
                 "Workers of the costly requests: series, points, grids and coordinates (default: one per CPU)")
      ->check(whole_in(1, 16384));
  sv->add_option("--models", serve.models, "Names of the catalogue served, comma-separated (default: all)")->delimiter(',');
  sv->add_option("--max-body", serve.max_body, "Most bytes of a request's body (default 8388608); more: 413")
      ->check(whole_from(1));
  sv->add_option("--max-points", serve.max_points, "Most records of a points request (default 100000); more: 413")
      ->check(whole_from(1));
  sv->add_option("--max-times", serve.max_times, "Most times of a series (default 100000); more: 413")->check(whole_from(1));
  sv->add_option("--max-grid", serve.max_grid, "Most nodes of a NetCDF or PNG grid (default 1000000); more: 413")
      ->check(whole_from(1));
  sv->add_option("--max-grid-json", serve.max_grid_json, "Most nodes of a JSON grid (default 100000); more: 413")
      ->check(whole_from(1));
  sv->add_option("--max-waiting", serve.max_waiting,
                 "Most costly requests waiting for a worker (default 1024); beyond: 503 with Retry-After")
      ->check(whole_from(0));
  sv->add_option("--max-header-bytes", serve.max_header_bytes,
                 "Most bytes of a request's header fields (default 16384); more: 431")
      ->check(whole_from(256));
  sv->add_option("--max-headers", serve.max_headers, "Most header fields of a request (default 100); more: 431")
      ->check(whole_from(1));
  sv->add_option("--max-uri", serve.max_uri, "Most bytes of a request's address (default 8192); more: 414")
      ->check(whole_from(64));
  sv->add_option("--max-connections", serve.max_connections,
                 "Most connections open at once (default 10000); beyond: 503 and the connection closed")
      ->check(whole_from(1));
  sv->add_option("--max-per-client", serve.max_per_client,
                 "Most connections open at once from one address (default 1000); beyond: 503 and closed")
      ->check(whole_from(1));
  sv->add_option("--time-limit", serve.time_limit,
                 "Seconds of work a points, series, grid or coords request may take (default 30); longer: 503")
      ->check(CLI::Range(0.001, 3600.0));
  sv->add_option("--read-timeout", serve.read_timeout,
                 "Seconds a client may take to send a whole request, header and body, or to read an answer "
                 "(default 5)")
      ->check(whole_in(1, 600));
  sv->add_option("--idle-timeout", serve.idle_timeout,
                 "Seconds a kept-alive connection may wait for its next request (default 5)")
      ->check(whole_in(1, 3600));
  sv->add_option("--cors-origin", serve.cors_origins,
                 "Origins whose pages may read the API, comma-separated (default: none, CORS off)")
      ->delimiter(',');
  sv->add_flag_callback("--no-log", [&serve] { serve.log = false; }, "No line per request on standard error");
  return sv;
}

}  // namespace

std::unique_ptr<Subcommand> serve(CLI::App& app, Common& common) {
  return options_subcommand<ServeOptions>(
      [&](ServeOptions& o) { return add_serve_command(app, o); },
      [&common](ServeOptions& o, CLI::App&, const std::vector<std::string>&) {
        return run_serve(common, o);
      });
}

}  // namespace cli::commands
