// Observatory files behind one door: a table of formats, each told by its
// content (a gzip file by what it holds once undone) and read by its own
// reader, and one open-and-check of a file for what it is used for, with
// the options every front end takes alike (a declination baseline, the
// station's place): IAGA-2002 and miniSEED.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zavik/observatory/iaga2002.h"
#include "zavik/observatory/records_reader.h"

namespace zavik {

// One format of observatory files.
struct ObservatoryFormat {
  const char* name;                              // as messages name it: "IAGA-2002"
  // The file (its path, and its start with gzip undone) is of this format.
  bool (*recognises)(const std::string& path, const std::string& start);
};

// The formats, in the order they are tried.
const std::vector<ObservatoryFormat>& observatory_formats();

// The start of a file (up to 64 KiB), a gzip file's decompressed, without
// a UTF-8 byte-order mark. Throws Error (kInput) naming a file that cannot
// be read.
std::string observatory_file_start(const std::string& path);

// The format of a file by its content, or nullptr when it is of none.
const ObservatoryFormat* observatory_format_of(const std::string& path);

// The options of observatory files, alike for every front end.
struct ObservatoryFileOptions {
  // Degrees east, for files whose D or E is relative to a declination
  // baseline they do not give (NaN: none).
  double declination_base = std::nan("");
  // The station's place, over each file's (not given: the files' own).
  StationCoords station;
  // miniSEED: the components of its channels ("U=X,V=Y,W=Z"; empty: each
  // channel's orientation letter), and the data type its header lacks
  // (empty: variation).
  std::string channels, data_type;
};

// What a file is used for, and so what is checked of it.
enum class ObservatoryUse {
  kRecorded,      // its records as recorded (products, reading): the header as the file gives it
  kAgainstModel,  // against a model (fits, residuals): a geographic frame and a place on the Earth
};

// What a user should hear of a file, as its header tells.
struct ObservatoryNotice {
  enum Kind {
    kNoBaseline,  // D or E relative to a declination baseline the file does not give: X, Y and D left out
    kVariation,   // variation data: values relative to the instrument's baselines
  };
  Kind kind;
  std::string text;  // the file and what is the matter, without any front end's option names
};

// A file opened by its format's reader, the station's place replaced when
// the options give one, and checked for its use: against a model, a set
// that is not geographic, a position that is missing or impossible and an
// elevation the geodetic frame does not take throw Error (kInput) naming
// the file. stations (when given): the files of a run, which this one
// joins (a file given twice, or a station at two places, throws).
class ObservatoryFile {
 public:
  ObservatoryFile(const std::string& path, const ObservatoryFileOptions& options, ObservatoryUse use,
                  IagaStations* stations = nullptr);
  const IagaHeader& header() const { return reader_->header(); }
  // The frame of its components, the declination baseline applied.
  const IagaLayout& layout() const { return layout_; }
  // The station's code, or the file's path where it gives none.
  std::string station_code() const;
  const std::vector<ObservatoryNotice>& notices() const { return notices_; }
  // Its records, read on.
  ObservatoryReader& reader() { return *reader_; }
  // The IAGA-2002 reader, for the parse of its lines on several threads;
  // null for a file of another format.
  IagaReader* iaga() { return dynamic_cast<IagaReader*>(reader_.get()); }

 private:
  std::unique_ptr<ObservatoryReader> reader_;
  IagaLayout layout_;
  std::vector<ObservatoryNotice> notices_;
};

}  // namespace zavik
