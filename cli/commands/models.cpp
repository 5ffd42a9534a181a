#include "commands/command.h"
#include "commands/options.h"

#include <string>

#include "models.h"
#include "textio/reader.h"
#include "textio/stop.h"

namespace cli::commands {

namespace {

// The models subcommand and its options.
CLI::App* add_models_command(CLI::App& app, ModelsCommand& models) {
  auto* md = app.add_subcommand("models", "The catalogue of models by name: list them, show, install or remove one");
  md->fallthrough();
  md->add_flag("--json", models.json, "JSON instead of text (list and show)");
  auto* md_show = md->add_subcommand("show", "One model of the catalogue: its degrees, span, files, source, licence");
  md_show->add_option("name", models.name, "The model's name")->required();
  auto* md_install = md->add_subcommand("install", "Checks a model file (or a WMM main-field and secular-variation "
                                                   "pair) and copies it into your model folder under its name");
  md_install->add_option("files", models.files, "The model file, or the pair")->required()->expected(1, 2);
  md_install->add_option("--name", models.name, "The name (default: the file's, lower-cased, without extension)");
  md_install->add_option("--kind", models.kind, "main field, core or lithosphere (default: from its degrees)");
  md_install->add_flag("--force", models.force, "Replace a model of the name in your folder");
  auto* md_remove = md->add_subcommand("remove", "Removes a model you installed");
  md_remove->add_option("name", models.name, "The model's name")->required();
  return md;
}

}  // namespace

std::unique_ptr<Subcommand> models(CLI::App& app, Common&) {
  return options_subcommand<ModelsCommand>(
      [&](ModelsCommand& o) { return add_models_command(app, o); },
      [](ModelsCommand& o, CLI::App& sub, const std::vector<std::string>&) {
        o.action = sub.get_subcommand("show")->parsed()      ? "show"
                          : sub.get_subcommand("install")->parsed() ? "install"
                          : sub.get_subcommand("remove")->parsed()  ? "remove"
                                                                      : "list";
        return run_models(o);
      });
}

}  // namespace cli::commands
