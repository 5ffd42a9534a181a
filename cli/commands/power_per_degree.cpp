#include "commands/command.h"
#include "commands/options.h"

#include <string>

#include "coefficients.h"

namespace cli::commands {

namespace {

class Spectrum final : public Subcommand {
 public:
  Spectrum(CLI::App& app, Common& common) : common_(common) {
    app_ = app.add_subcommand("spectrum", "The Lowes-Mauersberger spectrum 'n R_n' at an epoch");
    add_coefficient_options(*app_, common, options_, false);
  }
  int run(const std::vector<std::string>&) override {
    options_.have_radius = app_->get_option("--radius")->count() > 0;
    return run_spectrum(common_, options_);
  }

 private:
  Common& common_;
  CoeffsOptions options_;
};

}  // namespace

std::unique_ptr<Subcommand> spectrum(CLI::App& app, Common& common) { return std::make_unique<Spectrum>(app, common); }

}  // namespace cli::commands
