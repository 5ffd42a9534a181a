// Where the levels of the QD tables are kept once built: in memory for the
// process (at most kQdLevelsInMemory levels, the least recently used
// dropped first), and in the user's cache folder across processes, one
// file a level, keyed by the model's content and the tracing's options.
//
// The folder: $ZAVIK_CACHE_DIR, else $XDG_CACHE_HOME/zavik, else
// $HOME/.cache/zavik (absolute paths only), with the levels in its
// qd-tables/ folder; ZAVIK_CACHE=off keeps nothing on disk. The folder's
// levels are held to $ZAVIK_CACHE_MAX_MB (default 256 MB; a level is some
// 350 kB), the oldest removed first. A file is written beside its final
// name and renamed, so that a reader never sees half of one; a file that
// does not read back whole and for its key (a check sum over every byte)
// is removed and its level traced again.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "zavik/coords/field_line.h"
#include "zavik/coords/qd_table.h"

namespace zavik {

inline constexpr std::size_t kQdLevelsInMemory = 128;

// A key of what the mapping depends on: the model's degrees, knots,
// coefficients, radius and origin, the degree traced, the extrapolation and
// the open-line radius; 32 hexadecimal digits.
std::string qd_tables_key(const Model& model, const LineOptions& lines);

// A kept level (from memory, else from the folder), or null.
std::shared_ptr<const QdLevel> kept_qd_level(const std::string& key, long long bucket, int level);
// Whether a level is kept, without reading it whole.
bool qd_level_kept(const std::string& key, long long bucket, int level);
// Keeps a level in memory and, when the folder is on, in the folder.
void keep_qd_level(const std::string& key, long long bucket, int level, std::shared_ptr<const QdLevel> data);

// The folder of the kept levels ("" when the cache is off or no folder is
// known).
std::string qd_cache_folder();
// Removes every kept level, in memory and in the folder; the number of
// files removed.
std::size_t clear_qd_cache();

// A level's file, and its reading: false for bytes that are not a whole
// level file of that key, bucket and level.
std::string qd_level_bytes(const std::string& key, long long bucket, int level, const QdLevel& data);
bool qd_level_from_bytes(std::string_view bytes, const std::string& key, long long bucket, int level, QdLevel& out);

}  // namespace zavik
