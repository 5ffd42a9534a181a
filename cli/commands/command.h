// A subcommand of zavik: its options and help registered on the command
// line by the function that makes it, and what it runs once the line is
// parsed. One source a subcommand (cli/commands/NAME.cpp); main only
// parses and hands over to the one named.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "common.h"

namespace cli::commands {

class Subcommand {
 public:
  virtual ~Subcommand() = default;
  // Whether the command line named this subcommand.
  bool named() const { return app_ != nullptr && app_->parsed(); }
  // Runs it; args: the whole command line. Returns the exit status;
  // failures throw CommandError or zavik::Error.
  virtual int run(const std::vector<std::string>& args) = 0;

 protected:
  CLI::App* app_ = nullptr;
};

// A subcommand whose options are one struct, registered on the command
// line by add(options) and run by run(options, its app, the command line):
// what most subcommands are.
template <class Options>
class OptionsSubcommand final : public Subcommand {
 public:
  using Add = std::function<CLI::App*(Options&)>;
  using Run = std::function<int(Options&, CLI::App&, const std::vector<std::string>&)>;
  OptionsSubcommand(const Add& add, Run run) : run_(std::move(run)) { app_ = add(options_); }
  int run(const std::vector<std::string>& args) override { return run_(options_, *app_, args); }

 private:
  Options options_;
  Run run_;
};

template <class Options>
std::unique_ptr<Subcommand> options_subcommand(const typename OptionsSubcommand<Options>::Add& add,
                                               typename OptionsSubcommand<Options>::Run run) {
  return std::make_unique<OptionsSubcommand<Options>>(add, std::move(run));
}

// Registers a subcommand on app, its options writing into the object made
// (and into common, the options every subcommand shares).
using Maker = std::unique_ptr<Subcommand> (*)(CLI::App& app, Common& common);

std::unique_ptr<Subcommand> point(CLI::App& app, Common& common);
std::unique_ptr<Subcommand> series(CLI::App& app, Common& common);
std::unique_ptr<Subcommand> coeffs(CLI::App& app, Common& common);
std::unique_ptr<Subcommand> spectrum(CLI::App& app, Common& common);
std::unique_ptr<Subcommand> grid(CLI::App& app, Common& common);
std::unique_ptr<Subcommand> info(CLI::App& app, Common& common);
std::unique_ptr<Subcommand> fit(CLI::App& app, Common& common);
std::unique_ptr<Subcommand> residuals(CLI::App& app, Common& common);
std::unique_ptr<Subcommand> coords(CLI::App& app, Common& common);
std::unique_ptr<Subcommand> observatory(CLI::App& app, Common& common);
std::unique_ptr<Subcommand> observatory_convert(CLI::App& app, Common& common);  // after observatory
std::unique_ptr<Subcommand> models(CLI::App& app, Common& common);
std::unique_ptr<Subcommand> serve(CLI::App& app, Common& common);

// The subcommands in the order the help lists them.
inline const Maker kSubcommands[] = {point, series, coeffs, spectrum, grid, info, fit,
                                     residuals, coords, observatory, observatory_convert, models, serve};

}  // namespace cli::commands
