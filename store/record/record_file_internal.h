// Internals of the record file shared by its opening (record_file_open.cc),
// its reads (record_file_read.cc) and its changes (record_file.cc): what
// record_decode.h decodes, under the name the three use.
#ifndef LINTEL_STORE_RECORD_RECORD_FILE_INTERNAL_H_
#define LINTEL_STORE_RECORD_RECORD_FILE_INTERNAL_H_

#include "store/record/record_decode.h"

namespace lintel::store {
namespace record_internal = record_decode;
}  // namespace lintel::store

#endif  // LINTEL_STORE_RECORD_RECORD_FILE_INTERNAL_H_
