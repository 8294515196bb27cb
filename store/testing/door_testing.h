// Helpers for tests of the door file: filling the buffers from short texts,
// walking a key, and checking a whole file against a model.
#ifndef LINTEL_STORE_TESTING_DOOR_TESTING_H_
#define LINTEL_STORE_TESTING_DOOR_TESTING_H_

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "store/base/testing/fault_file_system.h"
#include "store/door_file.h"

namespace lintel::store {

// One door as the model keeps it: the 137-byte record and the memo.
struct ModelDoor {
  std::string record;  // kRecordSize bytes
  std::string memo;    // kMemoSize bytes
  friend bool operator==(const ModelDoor&, const ModelDoor&) = default;
};
using Model = std::map<uint32_t, ModelDoor>;

// The door with this name and author (other fields derived from the name),
// blank-filled.
ModelDoor MakeDoor(std::string_view name, std::string_view author,
                   std::string_view memo = "");

void PutDoor(DoorFile& f, const ModelDoor& door);
ModelDoor GetDoor(DoorFile& f);

template <size_t N>
std::string Trimmed(const std::array<char, N>& field) {
  return std::string(TrimmedText({field.data(), N}));
}

template <size_t N>
void SetText(std::array<char, N>& field, std::string_view text) {
  field.fill(' ');
  text.copy(field.data(), std::min(N, text.size()));
}

inline std::string Trimmed(MemoBuffer& memo) { return Trimmed(memo.text()); }
inline void SetText(MemoBuffer& memo, std::string_view text) {
  SetText(memo.text(), text);
}

// Records the fatal handler's calls instead of ending the program.
struct FatalLog {
  struct Call {
    std::string operation;
    int16_t code;
    std::string text;
  };
  std::vector<Call> calls;
  DoorFile::FatalHandler Handler() {
    return [this](std::string_view op, int16_t code, std::string_view text) {
      calls.push_back({std::string(op), code, std::string(text)});
    };
  }
};

// A new file set in `fs` holding "Door 1" to "Door N" (author "Author", memo
// "memo i"), closed; the model of what it holds. A failure is a test failure.
Model CreateNumberedDoors(FileSystem& fs, int doors);

// Flips one bit of the byte at `offset` of file `name`, durably (a test
// failure when the file is missing or shorter).
void FlipByte(FaultFileSystem& fs, std::string_view name, uint64_t offset);

// The offset in LN.MEM (version 2, closed) of the memo record of
// `position`, found through its directory; 0 (and a test failure) when
// there is none.
uint64_t MemoRecordOffset(FaultFileSystem& fs, uint32_t position);

// The offset in LN.MEM (version 2) of the directory entry of `position`;
// 0 (and a test failure) when its directory page is not there.
uint64_t MemoEntryOffset(FaultFileSystem& fs, uint32_t position);

// The trimmed names (author key: authors) of the whole key read forwards
// from the start.
std::vector<std::string> WalkKey(DoorFile& f, Key key);

// Empty when the open file holds exactly `model`: both keys walked both
// ways hold every record once in key order (equal keys by position), each
// with its record and memo, and nothing else; else what differs.
std::string CheckFile(DoorFile& f, const Model& model);

}  // namespace lintel::store

#endif  // LINTEL_STORE_TESTING_DOOR_TESTING_H_
