// Observatory products from an observatory's files (IAGA-2002, miniSEED):
// 10 Hz samples to one-second values by USGS's filter, one-second values
// to minutes by INTERMAGNET's Gaussian filter, minutes to hourly and daily
// means, each step by way of the ones before it (10 Hz to minutes is
// USGS's two-step product); or any step by a custom filter; one station's
// files read in sequence so that a filter's window reaches across their
// boundaries.
#pragma once

#include <string>
#include <vector>

#include "zavik/observatory/filters.h"
#include "zavik/observatory/products.h"

namespace zavik {

enum class ProductInterval { kTenth, kSecond, kMinute, kHour, kDay };

// "second", "minute", "hour", "day" ("tenth": 10 Hz samples, as a source
// only); false for anything else.
bool parse_product_interval(const std::string& text, ProductInterval& out);

struct ProductRequest {
  ProductInterval to = ProductInterval::kMinute;
  bool from_given = false;  // else the files' own interval (their headers, or their records' spacing)
  ProductInterval from = ProductInterval::kSecond;
  double sample_centre_s = kPublishedSampleCentre;  // of one-second values (products.h)
  StationCoords station;  // the user's position of the station, written into the product's header
  // A custom filter in place of the built-in steps (read_filter_file);
  // its periods, where it gives none, the records' and the product's.
  bool custom = false;
  FilterWindow filter;
  // First differences of the product's values (nT/s for seconds, nT/min
  // for minutes, nT per hour or day), as USGS's dB/dt products.
  bool rates = false;
  // miniSEED sources: the channels' components and the data type.
  std::string channels, data_type;
};

// The product's and the source's intervals as a front end takes them
// ("second" .. "day"; "" or "tenth", "second", "minute"), its names for them
// in the messages (to_name: "--to", from_name: "--from"). Throws Error
// (kInput) for an interval a product cannot have.
void set_product_intervals(ProductRequest& request, const std::string& to, const std::string& from,
                           const std::string& to_name, const std::string& from_name);

// A product's completeness per component: values present, not recorded
// (88888) and missing (99999).
struct Completeness {
  std::string component;
  long present = 0, not_recorded = 0, missing = 0;
};

struct Product {
  IagaHeader header;          // the first file's
  std::string interval_type;  // the product's "Data Interval Type"
  std::vector<std::string> comments;  // what the product adds: how it was made
  ObservatorySeriesData data;
  // Hourly or daily values short of 90% of their minutes, written as
  // missing (99999.00) rather than left out.
  long short_periods = 0;
  double period_s = 0.0;  // of the product's records
  std::vector<Completeness> completeness;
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

// A product made a block of records at a time, in time order: the filters
// stream (FilterStream), so that memory follows the block and the product,
// not the records' length; the steps are chosen from the first block's
// spacing (or the request's source interval).
class ProductMaker {
 public:
  ProductMaker(const IagaHeader& header, const ProductRequest& request);
  void push(const ObservatorySeriesData& block);
  Product finish();

 private:
  void plan(const ObservatorySeriesData& block);
  void pass(std::size_t stage, const ObservatorySeriesData& block);
  ProductRequest r_;
  Product p_;
  bool planned_ = false;
  std::vector<FilterStream> stages_;
  ObservatorySeriesData kept_;  // what the last filter gave (the product's records before means and rates)
};

}  // namespace zavik
