#include "commands/command.h"
#include "commands/options.h"

#include "coefficients.h"

namespace cli::commands {

namespace {

class Info final : public Subcommand {
 public:
  Info(CLI::App& app, Common& common) : common_(common) {
    app_ = app.add_subcommand("info", "The model: name, file, format, degrees, order, knots, span, radius");
    add_common(*app_, common, false);
  }
  int run(const std::vector<std::string>&) override { return run_info(common_); }

 private:
  Common& common_;
};

}  // namespace

std::unique_ptr<Subcommand> info(CLI::App& app, Common& common) { return std::make_unique<Info>(app, common); }

}  // namespace cli::commands
