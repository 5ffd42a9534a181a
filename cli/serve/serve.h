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
  int threads = 0;                 // threads serving connections (0: 4 per CPU, at least 256)
  std::vector<std::string> models;  // names served (empty: every model of the catalogue)
  std::size_t max_body = 8u << 20;  // bytes of a request's body
  std::size_t max_points = 100000;  // records of a points request
  std::size_t max_times = 100000;   // times of a series
  std::size_t max_grid = 1000000;   // nodes of a NetCDF or PNG grid
  std::size_t max_grid_json = 100000;  // nodes of a JSON grid
  int max_waiting = 1024;  // connections waiting for a thread; beyond it: 503
  double time_limit = 30;  // seconds of work a points, series or (JSON, NetCDF) grid request may take
  int read_timeout = 5;    // seconds a client may take to send a request (and to read an answer)
  bool log = true;         // one line per request on standard error
};

// Serves until SIGTERM or SIGINT, then lets the requests in flight finish.
int run_serve(const Common& common, const ServeOptions& options);

}  // namespace cli
