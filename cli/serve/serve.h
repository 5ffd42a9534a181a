// zavik serve: the field calculator over HTTP, a JSON (or CSV) API under
// /api/v1/ and a page at /, for the models of the catalogue.
#pragma once

#include <string>
#include <vector>

#include "common.h"

namespace cli {

struct ServeOptions {
  std::string host = "127.0.0.1";  // loopback unless asked
  int port = 8080;                 // 0: a free port, said on standard error
  int io_threads = 0;              // threads reading and writing connections (0: one per CPU, at most 64)
  int threads = 0;                 // workers of the costly requests (0: one per CPU)
  std::vector<std::string> models;  // names served (empty: every model of the catalogue)
  std::size_t max_body = 8u << 20;  // bytes of a request's body
  std::size_t max_header_bytes = 16384;  // bytes of a request's header fields; more: 431
  std::size_t max_headers = 100;    // header fields of a request; more: 431
  std::size_t max_uri = 8192;       // bytes of a request's target; more: 414
  std::size_t max_points = 100000;  // records of a points request
  std::size_t max_times = 100000;   // times of a series
  std::size_t max_grid = 1000000;   // nodes of a NetCDF or PNG grid
  std::size_t max_grid_json = 100000;  // nodes of a JSON grid
  int max_waiting = 1024;       // costly requests waiting for a worker; beyond: 503 with Retry-After
  int max_connections = 10000;  // connections open at once; beyond: 503 and closed
  int max_per_client = 1000;    // connections open at once from one address; beyond: 503 and closed
  double time_limit = 30;  // seconds of work a points, series, (JSON, NetCDF) grid or coords request may take
  int read_timeout = 5;    // seconds a client may take to send a whole request (and to read an answer)
  int idle_timeout = 5;    // seconds a kept-alive connection may wait for its next request
  std::vector<std::string> cors_origins;  // origins allowed to read the API from a page of theirs (none: CORS off)
  bool log = true;         // one line per request on standard error
};

// Serves until SIGTERM or SIGINT, then lets the requests in flight finish.
int run_serve(const Common& common, const ServeOptions& options);

}  // namespace cli
