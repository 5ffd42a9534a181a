#include "zavik/model_file.h"

#include <cstring>
#include <string_view>

#include "reader.h"
#include "zavik/cof_file.h"
#include "zavik/error.h"

namespace zavik {

std::string detect_format(const std::string& text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const auto fields = textio::split_fields(std::string_view(text).substr(pos, end - pos), false);
    pos = end + 1;
    if (fields.empty() || fields[0][0] == '#') continue;
    if (fields.size() != 5 && fields.size() != 7) return "cof";
    for (auto f : fields) {
      double v;
      if (!textio::parse_real(f, v)) return "cof";
    }
    return "shc";
  }
  return "cof";
}

Model load_model(const std::string& path, Years years) {
  std::string text;
  int err = 0;
  if (!textio::try_read_file(path, text, err))
    throw Error(Error::kInput, textio::printable(path) + ": cannot read the file: " + std::strerror(err));
  // A UTF-8 byte-order mark, which some editors put first, is no part of the data.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  Model m = detect_format(text) == "shc" ? parse_shc(path, text, years) : parse_cof(path, text);
  check_model(m);
  return m;
}

}  // namespace zavik
