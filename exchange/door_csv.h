// The catalogue in and out as CSV (csv.h): one header row naming the
// columns, then one door a row, in UTF-8 with each CP437 byte as its
// Unicode character.
//
//   name,version,date,author,registration,cost,bbs,phone,comments
//
// A field goes out without its trailing blanks and comes back blank-filled;
// the comments are the memo's 8 rows of 40, each without its trailing
// blanks, trailing blank rows dropped, joined by line feeds.
#ifndef LINTEL_EXCHANGE_DOOR_CSV_H_
#define LINTEL_EXCHANGE_DOOR_CSV_H_

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "exchange/csv.h"
#include "program/printer.h"
#include "store/base/file_system.h"

namespace lintel::exchange {

inline constexpr std::array<std::string_view, 9> kColumns = {
    "name", "version", "date",  "author",  "registration",
    "cost", "bbs",     "phone", "comments"};

// Where a command's lines go: `out` its result, `err` its problems, and
// `progress` the line that says how far it is (called with "" to take it
// away; may do nothing when stderr is no terminal).
struct Output {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
  std::function<void(std::string_view)> progress;
};

// Writes every door of the catalogue in `fs`, in name order, to `to`, whose
// job is replaced only when the whole file is written. Reads under the
// catalogue's lock and changes nothing. Exit codes: 0 written, 2 the
// catalogue could not be read or the file not written.
int ExportDoors(store::FileSystem& fs, program::Printer& to,
                const Output& output);

// Adds the doors of the CSV read from `in` (named `file` in messages,
// `size` bytes long or 0 when that is not known) to the catalogue in `fs`,
// which is created when there is none. Columns are found by the header, in
// any order and letter case; a column left out is blank, and so are the
// last columns of a row that stops short of them. Every row is
// checked first, and each problem goes to err as "FILE:LINE: field: what";
// with any problem nothing is added. Exit codes: 0 added (one line on out
// says how many), 1 problems in the file, 2 the catalogue could not be
// opened or written or the file not read.
int ImportDoors(store::FileSystem& fs, std::string_view file,
                const CsvReader::Source& in, uint64_t size,
                const Output& output);

// At most this many problems are listed; the rest are counted.
inline constexpr size_t kMaxProblems = 100;

}  // namespace lintel::exchange

#endif  // LINTEL_EXCHANGE_DOOR_CSV_H_
