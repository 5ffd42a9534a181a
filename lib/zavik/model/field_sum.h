// A model as the commands that add the magnetospheric field take it: a sum
// of models of Gauss coefficients (paths, catalogue names, sums of them)
// and magnetospheric models. A magnetospheric term is the path of its CDF
// file, a catalogue entry of kind "magnetosphere" (file = X.cdf), or a
// catalogue sum among whose parts such an entry is, as
//   name  = chaos-6-full
//   parts = chaos-8.1 + chaos-6-mma
// The internal terms are summed as resolve_model sums them; each
// magnetospheric model's field is added to theirs point by point (the two
// are not on one spline in time, nor in one frame).
#pragma once

#include <string>
#include <vector>

#include "zavik/model/catalogue.h"
#include "zavik/model/magnetospheric.h"

namespace zavik {

// The kind of a catalogue entry whose file is a magnetospheric model.
inline constexpr const char* kMagnetosphereKind = "magnetosphere";

bool is_magnetospheric_entry(const CatalogueEntry& entry);

// The entry is a magnetospheric model, or a sum with one among its parts
// (however deep): a model that only resolve_field_sum loads.
bool has_magnetosphere(const CatalogueEntry& entry, const std::vector<std::string>& folders);

struct FieldSum {
  // The internal terms' sum; when there are none, a model of no field
  // (degree 1, zero, constant in time), so that the magnetospheric field
  // can be evaluated alone.
  Model internal;
  bool has_internal = false;
  std::vector<MagnetosphericModel> magnetosphere;
  std::string named;  // the name the internal part came by (resolve_model's), else empty
};

// The terms of text (see above) resolved in the catalogue's folders.
// Throws Error (kInput) naming the term at fault.
FieldSum resolve_field_sum(const std::string& text, const std::vector<std::string>& folders,
                           Years years = Years::kFromFile);

// A magnetospheric model by the path of its file or its catalogue name.
MagnetosphericModel load_magnetospheric(const std::string& text, const std::vector<std::string>& folders);

// Degrees and span of any entry's model, a magnetospheric one's included
// (its degrees those of its series, its span where every series has nodes).
CatalogueSummary summarize_entry(const CatalogueEntry& entry, const std::vector<std::string>& folders);

}  // namespace zavik
