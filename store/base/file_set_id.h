// FileSetId: the sixteen bytes chosen when a file set is created and stored
// in the header of each of its four files, so that a file from another set
// is never taken for one of this set's.
#ifndef LINTEL_STORE_BASE_FILE_SET_ID_H_
#define LINTEL_STORE_BASE_FILE_SET_ID_H_

#include <array>
#include <cstdint>

namespace lintel::store {

using FileSetId = std::array<uint8_t, 16>;

}  // namespace lintel::store

#endif  // LINTEL_STORE_BASE_FILE_SET_ID_H_
