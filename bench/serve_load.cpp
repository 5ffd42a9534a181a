// Load on zavik serve over loopback: N concurrent keep-alive clients for a
// bounded time, single-point field requests or 1,000-record points
// requests; requests per second, the latency's median and 99th percentile,
// and the errors. It starts the server itself (on a free loopback port) and
// stops it with SIGTERM.
//
//   serve_load ZAVIK [--clients 64] [--seconds 10] [--kind field|points] [--threads N] [--io-threads N]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string zavik;
  int clients = 64;
  double seconds = 10;
  std::string kind = "field";
  std::string threads;     // the server's --threads ("" : its default)
  std::string io_threads;  // the server's --io-threads ("" : its default)
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "serve_load: %s\nusage: serve_load ZAVIK [--clients N] [--seconds S] [--kind field|points] [--threads N] [--io-threads N]\n", why);
  std::exit(2);
}

// The server: its process and port.
struct Server {
  pid_t pid = 0;
  int port = 0;
};

Server start(const Options& o) {
  int fd[2];
  if (pipe(fd) != 0) usage("no pipe");
  std::vector<std::string> args = {o.zavik, "serve", "--port", "0", "--no-log"};
  if (!o.threads.empty()) args.insert(args.end(), {"--threads", o.threads});
  if (!o.io_threads.empty()) args.insert(args.end(), {"--io-threads", o.io_threads});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd[1], 2);
  posix_spawn_file_actions_addclose(&actions, fd[0]);
  Server s;
  if (posix_spawn(&s.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) usage("cannot start the server");
  posix_spawn_file_actions_destroy(&actions);
  close(fd[1]);
  std::string line;
  char ch;
  while (read(fd[0], &ch, 1) == 1 && ch != '\n') line += ch;
  const std::size_t at = line.find("127.0.0.1:");
  if (at == std::string::npos) usage(("the server said: " + line).c_str());
  s.port = std::atoi(line.c_str() + at + 10);
  // The rest of its standard error is drained, so that it never blocks.
  std::thread([f = fd[0]] {
    char buf[4096];
    while (read(f, buf, sizeof buf) > 0) {
    }
    close(f);
  }).detach();
  return s;
}

// A body of 1,000 records of scattered places and times.
std::string points_body(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> lat(-89, 89), lon(-180, 180), year(1950, 2029), h(0, 500);
  std::string body;
  char line[128];
  for (int k = 0; k < 1000; ++k) {
    std::snprintf(line, sizeof line, "%.6f,%.5f,%.5f,%.3f\n", year(rng), lat(rng), lon(rng), h(rng));
    body += line;
  }
  return body;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (argc < 2) usage("the zavik program is needed");
  o.zavik = argv[1];
  for (int i = 2; i < argc; i += 2) {
    const std::string k = argv[i];
    if (i + 1 >= argc) usage("an option without its value");
    const std::string v = argv[i + 1];
    if (k == "--clients") o.clients = std::atoi(v.c_str());
    else if (k == "--seconds") o.seconds = std::atof(v.c_str());
    else if (k == "--kind") o.kind = v;
    else if (k == "--threads") o.threads = v;
    else if (k == "--io-threads") o.io_threads = v;
    else usage(("unknown option " + k).c_str());
  }
  // Bounded in count and time, whatever is asked.
  if (!(o.clients >= 1 && o.clients <= 1024)) usage("--clients: 1 to 1024");
  if (!(o.seconds > 0 && o.seconds <= 120)) usage("--seconds: up to 120");
  if (o.kind != "field" && o.kind != "points") usage("--kind: field or points");
  const Server server = start(o);

  std::atomic<bool> go{false}, stop{false};
  std::vector<std::vector<double>> latency(static_cast<std::size_t>(o.clients));
  std::vector<long> errors(static_cast<std::size_t>(o.clients), 0);
  std::vector<std::thread> clients;
  for (int c = 0; c < o.clients; ++c)
    clients.emplace_back([&, c] {
      httplib::Client cli("127.0.0.1", server.port);
      cli.set_keep_alive(true);
      cli.set_tcp_nodelay(true);
      cli.set_read_timeout(30, 0);
      std::mt19937_64 rng(static_cast<unsigned long>(c) * 7919u + 1);
      std::uniform_real_distribution<double> lat(-89, 89), lon(-180, 180), year(1950, 2029);
      const std::string body = o.kind == "points" ? points_body(rng) : "";
      auto& mine = latency[static_cast<std::size_t>(c)];
      mine.reserve(1 << 16);
      while (!go.load()) std::this_thread::yield();
      char path[160];
      while (!stop.load() && mine.size() < 10000000) {
        const auto t0 = Clock::now();
        if (o.kind == "field")
          std::snprintf(path, sizeof path, "/api/v1/field?latitude=%.4f&longitude=%.4f&date=%.4f", lat(rng), lon(rng),
                        year(rng));
        httplib::Result r = o.kind == "field" ? cli.Get(path) : cli.Post("/api/v1/points", body, "text/csv");
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!r || r->status != 200) {
          if (errors[static_cast<std::size_t>(c)]++ == 0)
            std::fprintf(stderr, "serve_load: client %d after %.3f s, request %zu: %s\n", c,
                         std::chrono::duration<double>(Clock::now() - t0).count(), mine.size(),
                         r ? ("status " + std::to_string(r->status) + " " + r->body.substr(0, 200)).c_str()
                           : httplib::to_string(r.error()).c_str());
        }
      }
    });
  const auto t0 = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
  stop = true;
  for (auto& t : clients) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  kill(server.pid, SIGTERM);
  int status = 0;
  waitpid(server.pid, &status, 0);

  std::vector<double> all;
  long bad = 0;
  for (int c = 0; c < o.clients; ++c) {
    all.insert(all.end(), latency[static_cast<std::size_t>(c)].begin(), latency[static_cast<std::size_t>(c)].end());
    bad += errors[static_cast<std::size_t>(c)];
  }
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<std::size_t>(p * all.size()))]; };
  std::printf("%s requests, %d keep-alive clients, %.1f s: %zu requests, %.0f per second (%.0f records per second), "
              "latency p50 %.3f ms, p99 %.3f ms, max %.3f ms, errors %ld; server exit %d\n",
              o.kind.c_str(), o.clients, elapsed, all.size(), all.size() / elapsed,
              all.size() * (o.kind == "points" ? 1000.0 : 1.0) / elapsed, pct(0.5), pct(0.99),
              all.empty() ? 0.0 : all.back(), bad, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return bad == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
