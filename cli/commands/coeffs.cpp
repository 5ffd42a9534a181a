#include "commands/command.h"
#include "commands/options.h"

#include <string>

#include "coefficients.h"

namespace cli::commands {

namespace {

class Coeffs final : public Subcommand {
 public:
  Coeffs(CLI::App& app, Common& common) : common_(common) {
    app_ = app.add_subcommand("coeffs", "The Gauss coefficients at an epoch, one line 'n m value' each");
    add_coefficient_options(*app_, common, options_, true);
    app_->add_option("--start", options_.start, "A time series of coefficients: the first time");
    app_->add_option("--end", options_.end, "The last time of the series");
    app_->add_option("--step", options_.step,
                     "The series' step: years, or N followed by m (calendar months) or d (days)");
    app_->add_option("--coeffs", options_.coeffs,
                     "The series' coefficients, comma-separated: g10, g11, h11, ..., g12_11 (default g10,g11,h11)");
  }
  int run(const std::vector<std::string>&) override {
    options_.have_radius = app_->get_option("--radius")->count() > 0;
    return run_coeffs(common_, options_);
  }

 private:
  Common& common_;
  CoeffsOptions options_;
};

}  // namespace

std::unique_ptr<Subcommand> coeffs(CLI::App& app, Common& common) { return std::make_unique<Coeffs>(app, common); }

}  // namespace cli::commands
