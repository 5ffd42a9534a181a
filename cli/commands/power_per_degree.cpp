#include "commands/command.h"
#include "commands/options.h"

#include <string>

#include "coefficients.h"

namespace cli::commands {

std::unique_ptr<Subcommand> spectrum(CLI::App& app, Common& common) {
  return options_subcommand<CoeffsOptions>(
      [&](CoeffsOptions& o) {
        CLI::App* sub = app.add_subcommand("spectrum", "The Lowes-Mauersberger spectrum 'n R_n' at an epoch");
        add_coefficient_options(*sub, common, o, false);
        sub->add_option("--covariance", o.covariance,
                        "A fitted model's covariance file (zavik fit --covariance): append the spectrum of the "
                        "coefficients' standard deviations, (n+1) sum_m (sg^2 + sh^2), at the same radius and epoch");
        return sub;
      },
      [&common](CoeffsOptions& o, CLI::App& sub, const std::vector<std::string>&) {
        o.have_radius = sub.get_option("--radius")->count() > 0;
        return run_spectrum(common, o);
      });
}

}  // namespace cli::commands
