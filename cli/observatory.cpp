#include "observatory.h"

#include <cmath>
#include <cstdio>

#include "textio/reader.h"
#include "textio/stop.h"
#include "zavik/workflows/observatory_products.h"

namespace cli {

int run_observatory_filter(const ObservatoryFilterCommand& o) {
  zavik::ProductRequest r;
  if (!zavik::parse_product_interval(o.to, r.to) || r.to == zavik::ProductInterval::kSecond)
    fail("--to: " + textio::quoted(o.to) + " is not minute, hour or day", textio::kInputStatus);
  if (!o.from.empty()) {
    if (!zavik::parse_product_interval(o.from, r.from) ||
        (r.from != zavik::ProductInterval::kSecond && r.from != zavik::ProductInterval::kMinute))
      fail("--from: " + textio::quoted(o.from) + " is not second or minute", textio::kInputStatus);
    r.from_given = true;
  }
  if (!(std::fabs(o.sample_centre) <= 1.0)) fail("--sample-centre: not within -1 to 1 s", textio::kInputStatus);
  r.sample_centre_s = o.sample_centre;
  std::string why;
  if (!o.station_coords.empty() && !zavik::parse_station_coords(o.station_coords, r.station, why))
    fail("--station-coords: " + why, textio::kInputStatus);
  zavik::Product p;
  try {
    p = zavik::make_product(o.files, r);
  } catch (const zavik::Error& e) {
    fail(e.what(), e.status());
  }
  Output out(o.output);
  out.write(zavik::iaga2002_text(p.header, p.interval_type, p.comments, p.data));
  out.commit();
  if (p.short_periods > 0)
    std::fprintf(stderr, "zavik: %ld %s short of 90%% of their minutes, written as 99999.00\n", p.short_periods,
                 p.short_periods == 1 ? (r.to == zavik::ProductInterval::kHour ? "hour" : "day")
                                      : (r.to == zavik::ProductInterval::kHour ? "hours" : "days"));
  return textio::finish_program();
}

}  // namespace cli
