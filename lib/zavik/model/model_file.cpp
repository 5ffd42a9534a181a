#include "zavik/model/model_file.h"
#include "zavik/model/magnetospheric.h"

#include <cstring>
#include <ctime>
#include <string_view>

#include "textio/reader.h"
#include "zavik/model/cof_file.h"
#include "zavik/model/wmm_file.h"
#include "zavik/core/error.h"

namespace zavik {

namespace {

bool looks_like_shc(const std::string& text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const auto fields = textio::split_fields(std::string_view(text).substr(pos, end - pos), false);
    pos = end + 1;
    if (fields.empty() || (!fields[0].empty() && fields[0][0] == '#')) continue;
    if (fields.size() != 5 && fields.size() != 7) return false;
    for (auto f : fields) {
      double v;
      if (!textio::parse_real(f, v)) return false;
    }
    return true;
  }
  return false;
}

Model read_cof(const std::string& name, const std::string& text, Years) { return parse_cof(name, text); }

std::string write_cof(const Model& model, const std::string& comment) {
  return cof_text(model, "# " + comment,
                  "# records: kind degree order value, 28 B-spline coefficients per Gauss coefficient in model time");
}

Model read_wmm(const std::string& name, const std::string& text, Years) { return parse_wmm(name, text); }

// The WMM header's name: the comment's first word (the file it came from),
// without its folder or extension; its date: today's.
std::string write_wmm(const Model& model, const std::string& comment) {
  std::string name = comment.substr(0, comment.find(' '));
  name = name.substr(name.find_last_of('/') + 1);
  name = name.substr(0, name.find('.'));
  if (name.empty()) name = "ZAVIK";
  const std::time_t now = std::time(nullptr);
  char date[16];
  std::strftime(date, sizeof date, "%m/%d/%Y", std::gmtime(&now));
  return wmm_text(model, name, date);
}

// The formats, the one a file's content matches first.
struct FormatEntry {
  ModelFormat format;
  bool (*detect)(const std::string& text);
  Model (*read)(const std::string& name, const std::string& text, Years years);
  std::string (*write)(const Model& model, const std::string& comment);
};

constexpr FormatEntry kFormats[] = {
    {ModelFormat::kShc, looks_like_shc, parse_shc, shc_text},
    {ModelFormat::kWmm, looks_like_wmm, read_wmm, write_wmm},
    {ModelFormat::kCof, [](const std::string&) { return true; }, read_cof, write_cof},
};

const FormatEntry& entry(ModelFormat format) {
  for (const auto& e : kFormats)
    if (e.format == format) return e;
  return kFormats[0];
}

}  // namespace

ModelFormat detect_format(const std::string& text) {
  for (const auto& e : kFormats)
    if (e.detect(text)) return e.format;
  return ModelFormat::kCof;
}

namespace {
// Larger than any model file: an SHC file of degree 2800 is some 160 MB.
constexpr std::size_t kMostModelBytes = std::size_t{1} << 30;
}  // namespace

Model load_model(const std::string& path, Years years) {
  std::string text, why;
  if (!textio::try_read_regular_file(path, text, why, kMostModelBytes))
    throw Error(Error::kInput, textio::printable(path) + ": " + why);
  // A UTF-8 byte-order mark, which some editors put first, is no part of the data.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  if (text.compare(0, 4, std::string("\xCD\xF3\x00\x01", 4)) == 0 || text.compare(0, 4, std::string("\xCD\xF2\x60\x02", 4)) == 0)
    throw Error(Error::kInput,
                textio::printable(path) +
                    (is_magnetospheric_file(path)
                         ? ": a magnetospheric model (CDF), which is added to a model's field (zavik point, grid, "
                           "series and residuals: --model A+FILE.cdf, or A+NAME once installed) and evaluated by Python's "
                           "zavik.MagnetosphericModel, not a model of Gauss coefficients in time"
                         : ": a CDF file, not a model file"),
                path);
  Model m = entry(detect_format(text)).read(path, text, years);
  check_model(m);
  return m;
}

Model load_model_pair(const std::string& main_path, const std::string& sv_path) {
  std::string text, sv, why;
  for (const auto& [path, out] : {std::pair<const std::string&, std::string&>{main_path, text}, {sv_path, sv}})
    if (!textio::try_read_regular_file(path, out, why, kMostModelBytes))
      throw Error(Error::kInput, textio::printable(path) + ": " + why);
  if (!looks_like_wmm(text) || !looks_like_wmm(sv))
    throw Error(Error::kInput, textio::printable(main_path) + " and " + textio::printable(sv_path) +
                                   ": a pair of files is a main-field and a secular-variation file of the WMM layout");
  Model m = parse_wmm(main_path, text, sv);
  check_model(m);
  return m;
}

std::string model_text(const Model& model, ModelFormat format, const std::string& comment) {
  return entry(format).write(model, comment);
}

}  // namespace zavik
