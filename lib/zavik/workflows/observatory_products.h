// Observatory products from IAGA-2002 files: one-second files to minute
// values by INTERMAGNET's Gaussian filter, minute (or one-second, by way of
// minutes) files to hourly and daily means, one station's files read in
// sequence so that a filter's window reaches across their boundaries.
#pragma once

#include <string>
#include <vector>

#include "zavik/observatory/products.h"

namespace zavik {

enum class ProductInterval { kSecond, kMinute, kHour, kDay };

// "second", "minute", "hour", "day"; false for anything else.
bool parse_product_interval(const std::string& text, ProductInterval& out);

struct ProductRequest {
  ProductInterval to = ProductInterval::kMinute;
  bool from_given = false;  // else the files' own interval (their headers, or their records' spacing)
  ProductInterval from = ProductInterval::kSecond;
  double sample_centre_s = kPublishedSampleCentre;  // of one-second values (products.h)
  StationCoords station;  // the user's position of the station, written into the product's header
};

struct Product {
  IagaHeader header;          // the first file's
  std::string interval_type;  // the product's "Data Interval Type"
  std::vector<std::string> comments;  // what the product adds: how it was made
  ObservatorySeriesData data;
  // Hourly or daily values short of 90% of their minutes, written as
  // missing (99999.00) rather than left out.
  long short_periods = 0;
};

// The Data Type of a product from its source's header, or, where the
// header gives none, from the name an IAGA-2002 file carries by the data
// centres' convention (LLO20200106vsec.sec: v variation, p provisional,
// q quasi-definitive, d definitive, before the interval); empty when
// neither says. named: set when it came from the name.
std::string product_data_type(const IagaHeader& header, bool* named = nullptr);

// Reads one station's files in time order (as zavik residuals reads them:
// one code, one place, times increasing across the files) and makes the
// product. Throws Error (kInput) naming the file for a product the files
// cannot give (a minute from minutes, an hour from hours, records not of
// the stated interval).
Product make_product(const std::vector<std::string>& paths, const ProductRequest& request);

// The same from records already read (one station's, in time order).
Product make_product(const IagaHeader& header, const ObservatorySeriesData& records, const ProductRequest& request);

}  // namespace zavik
