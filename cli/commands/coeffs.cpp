#include "commands/command.h"
#include "commands/options.h"

#include <string>

#include "coefficients.h"

namespace cli::commands {

std::unique_ptr<Subcommand> coeffs(CLI::App& app, Common& common) {
  return options_subcommand<CoeffsOptions>(
      [&](CoeffsOptions& o) {
        CLI::App* sub = app.add_subcommand("coeffs", "The Gauss coefficients at an epoch, one line 'n m value' each");
        add_coefficient_options(*sub, common, o, true);
        sub->add_option("--start", o.start, "A time series of coefficients: the first time");
        sub->add_option("--end", o.end, "The last time of the series");
        sub->add_option("--step", o.step, "The series' step: years, or N followed by m (calendar months) or d (days)");
        sub->add_option("--coeffs", o.coeffs,
                        "The series' coefficients, comma-separated: g10, g11, h11, ..., g12_11 (default g10,g11,h11)");
        return sub;
      },
      [&common](CoeffsOptions& o, CLI::App& sub, const std::vector<std::string>&) {
        o.have_radius = sub.get_option("--radius")->count() > 0;
        return run_coeffs(common, o);
      });
}

}  // namespace cli::commands
