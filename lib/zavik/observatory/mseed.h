// Observatory data in miniSEED (SEED data records, as USGS and many
// observatories serve them), read and written by Debian's libmseed: one
// trace a channel (NET.STA.LOC.CHA), each channel a component.
//
// Reading: every record of the file is parsed (a record cut short, or one
// that is not a data record, is refused with its byte offset); the file
// holds one station and location; the channels share one sample period,
// the record's nominal rate taken as a period and rounded to a whole
// second (a period of a second or more) or to a whole number of samples a
// second (less) where it lies within 1e-4 of one (so that the 0.0166667 Hz
// of minute records is 60 s); a record's start lies on that period's grid
// (within 1% of a period). Samples between records are missing (a gap is
// missing data); records of a channel that overlap must agree sample for
// sample, else the file is refused naming the channel and the time.
// Components are named by each channel's orientation code (its last
// letter: the channel "U" or "LFU" is U) unless a mapping names them
// ("U=X,V=Y,W=Z", by the channel code or its last letter).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zavik/observatory/iaga2002.h"
#include "zavik/observatory/products.h"
#include "zavik/observatory/records_reader.h"

namespace zavik {

// "U=X,V=Y" as a mapping of channels to component names; false with why.
bool parse_channel_map(const std::string& text, std::map<std::string, std::string>& out, std::string& why);

struct MseedSeries {
  std::string network, station, location;
  std::vector<std::string> channels;    // in the order of their first records
  std::vector<std::string> components;  // each channel's component
  double period_s = 0.0;
  ObservatorySeriesData data;  // on the period's grid from the first sample to the last, NaN where missing
};

// A file's bytes read; name: as messages name the file. Throws Error
// (kInput) naming the file and what is wrong.
MseedSeries parse_mseed(std::string_view bytes, const std::string& name,
                        const std::map<std::string, std::string>& channel_map = {});

// True when the start of a file is a miniSEED data record.
bool looks_like_mseed(const std::string& start);

// A file's records as an observatory file's: the header from the file
// (station, components, interval) and from the user (the station's place;
// the data type, variation unless given).
struct MseedIndex;
class MseedSource;

class MseedReader : public ObservatoryReader {
 public:
  // The file's records indexed (every header checked) without their
  // samples; read() unpacks the records a block needs, so that memory
  // follows the block, not the file.
  MseedReader(const std::string& path, const std::map<std::string, std::string>& channel_map,
              const std::string& data_type);
  ~MseedReader() override;
  const IagaHeader& header() const override { return header_; }
  void override_station(const StationCoords& coords) override;
  bool read(std::size_t max, std::vector<double>& mjd, std::vector<double>& values, std::vector<long>& lines) override;
  void follow(double mjd) override;
  double last_time() const override { return last_mjd_; }

 private:
  IagaHeader header_;
  std::unique_ptr<MseedSource> source_;
  std::unique_ptr<MseedIndex> index_;
  std::string name_;
  long long next_ = 0;  // the next sample's grid index
  double last_mjd_ = -HUGE_VAL;
};

// Records written as miniSEED: one trace a column (the channel named by
// the component), 64-bit floats in 4096-byte records, network and location
// as given; the bytes of the file. Missing values end a trace and a new
// one starts at the next value present.
std::string mseed_bytes(const std::string& network, const std::string& station, const std::string& location,
                        const std::vector<std::string>& components, double period_s, const ObservatorySeriesData& data);

}  // namespace zavik
