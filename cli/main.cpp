// zavik: the field model toolkit's command for batch work. Each
// subcommand registers its own options and help (cli/commands/); main
// parses the line and runs the one named.
#include <cstdio>
#include <malloc.h>
#include <sys/resource.h>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands/command.h"
#include "common.h"
#include "textio/reader.h"
#include "textio/stop.h"
#include "workers/workers.h"

int main(int argc, char** argv) {
  textio::start_program("zavik");
  // Under an address-space limit (ulimit -v) each thread's own malloc
  // arena (64 MB of address space apiece) leaves too little room, and
  // glibc falls back to slow paths: two arenas serve all the threads then.
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) mallopt(M_ARENA_MAX, 2);
  CLI::App app{"zavik: the geomagnetic core-field toolkit's batch command"};
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "All subcommands' help");
  app.set_version_flag("--version", std::string("zavik ") + ZAVIK_VERSION_TEXT);

  cli::Common common;
  std::vector<std::unique_ptr<cli::commands::Subcommand>> subcommands;
  for (const auto make : cli::commands::kSubcommands) subcommands.push_back(make(app, common));

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    std::fputs(app.help().c_str(), stdout);
    return textio::finish_program();
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return textio::finish_program();
  } catch (const CLI::CallForAllHelp& e) {
    std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
    return textio::finish_program();
  } catch (const CLI::ParseError& e) {
    // A subcommand's own --help arrives here too.
    if (e.get_exit_code() == 0) {
      for (auto* sub : app.get_subcommands()) {
        std::fputs(sub->help().c_str(), stdout);
        return textio::finish_program();
      }
      std::fputs(app.help().c_str(), stdout);
      return textio::finish_program();
    }
    std::fprintf(stderr, "zavik: %s\nRun 'zavik --help' (or 'zavik SUBCOMMAND --help') for the usage.\n", e.what());
    return textio::kInputStatus;
  }
  std::string why;
  try {
    if (!zavik_30::thread_setting_ok(why)) cli::fail(textio::printable(why), textio::kInputStatus);
    const std::vector<std::string> args(argv, argv + argc);
    for (const auto& sub : subcommands)
      if (sub->named()) return sub->run(args);
    cli::fail("no subcommand", textio::kInputStatus);
  } catch (const cli::CommandError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "zavik: %s\n", e.what());
    return e.status();
  } catch (const zavik::Error& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "zavik: %s\n", e.what());
    return e.status();
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("zavik: out of memory\n", stderr);
    return textio::kInputStatus;
  }
}
