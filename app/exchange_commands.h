// `lintel --export FILE` and `lintel --import FILE`: the catalogue in the
// current directory written to or added from a CSV file ("-": standard
// output or input), without the screen.
#ifndef LINTEL_APP_EXCHANGE_COMMANDS_H_
#define LINTEL_APP_EXCHANGE_COMMANDS_H_

#include <cstdio>
#include <string>

#include "store/base/file_system.h"

namespace lintel::app {

// Exit codes: 0 written, 2 not.
int ExportCommand(store::FileSystem& fs, const std::string& path,
                  std::FILE* out, std::FILE* err);
// Exit codes: 0 added, 1 problems in the file (nothing added), 2 the file
// or the catalogue could not be read or written.
int ImportCommand(store::FileSystem& fs, const std::string& path,
                  std::FILE* out, std::FILE* in, std::FILE* err);

}  // namespace lintel::app

#endif  // LINTEL_APP_EXCHANGE_COMMANDS_H_
