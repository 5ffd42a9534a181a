#include "zavik_30/loader.h"

#include "zavik_30/model.h"
#include "textio/reader.h"

namespace zavik_30 {

void load_coef_file(const std::string& path, int nk, double* bc) {
  using textio::Kind;
  static constexpr Kind kHeader[] = {Kind::Text};
  static constexpr Kind kRecord[] = {Kind::Text, Kind::Integer, Kind::Integer, Kind::Real};
  textio::Reader in = textio::Reader::open_file(path);
  in.read(kHeader);
  in.read(kHeader);
  for (int k = 0; k < nk; ++k) {
    in.read(kRecord);
    bc[k] = in.real(3);
  }
}

void load_coefs_zavik_30(int nk, double* bc) { load_coef_file(coef_path(), nk, bc); }

}  // namespace zavik_30
