// libFuzzer: a file set made from the input, opened in memory. On success
// (or after a rebuild the open asks for) both keys are walked both ways, a
// few positions read, and a change tried. Damage must give a code or a call
// of the fatal handler, never a crash, a hang or a bad memory access.
//
// Input: four parts, LN.DAT, LN.K01, LN.K02 and LN.MEM in that order, each
// a little-endian u32 length and that many bytes (cut at the end of the
// input). A length with its top bit set stands for a missing file.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "store/door_file.h"
#include "store/endian.h"
#include "store/testing/fault_file_system.h"

namespace {

using lintel::store::DoorFile;
using lintel::store::FaultFileSystem;
using lintel::store::Key;

constexpr const char* kNames[4] = {"LN.DAT", "LN.K01", "LN.K02", "LN.MEM"};
constexpr uint32_t kMissing = 0x80000000u;

template <size_t N>
void Set(std::array<char, N>& field, std::string_view text) {
  field.fill(' ');
  text.copy(field.data(), std::min(N, text.size()));
}

void Walk(DoorFile& f, Key key, bool forward, int* fatal) {
  f.SetSequence(key);
  // A damaged key may hold more entries than records; the bound keeps a
  // broken walk from running long, not from ending.
  for (uint32_t i = 0; i <= f.RecordCount() + 2 && *fatal == 0; ++i) {
    forward ? f.ReadNext() : f.ReadPrevious();
    if (f.ErrorCode() != 0) break;
    (void)(forward ? f.AtEnd() : f.AtStart());
  }
}

void Exercise(DoorFile& f, int* fatal) {
  for (Key key : {Key::kByName, Key::kByAuthor}) {
    for (bool forward : {true, false}) Walk(f, key, forward, fatal);
  }
  if (*fatal != 0) return;
  Set(f.D_NAME, "M");
  f.SetSequenceAt(Key::kByName);
  f.ReadNext();
  f.Skip(-1);
  f.ReadPrevious();
  for (uint32_t p : {1u, 2u, 7u, 0xFFFFFFFFu}) f.ReadByPosition(p);
  if (*fatal != 0) return;
  f.ClearRecord();
  Set(f.D_NAME, "Fuzz door");
  Set(f.D_AUTHOR, "Fuzz");
  (void)f.IsDuplicate(Key::kByName);
  f.ReadByPosition(0);
  f.Add();
  if (f.ErrorCode() != 0 || *fatal != 0) return;
  Set(f.D_AUTHOR, "Fuzz again");
  f.Rewrite();
  f.Delete();
}

std::vector<uint8_t> Encode(const FaultFileSystem& fs) {
  std::vector<uint8_t> out;
  for (const char* name : kNames) {
    std::vector<uint8_t> bytes;
    uint8_t len[4];
    if (!fs.Contents(name, &bytes)) {
      lintel::store::Put32(len, kMissing);
      out.insert(out.end(), len, len + 4);
      continue;
    }
    lintel::store::Put32(len, static_cast<uint32_t>(bytes.size()));
    out.insert(out.end(), len, len + 4);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// A valid empty set and one with a few doors, one of them deleted.
void WriteSeeds(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  for (int doors : {0, 4}) {
    const std::filesystem::path file =
        dir / ("seed_" + std::to_string(doors) + "_doors");
    if (std::filesystem::exists(file, ec)) continue;
    FaultFileSystem fs;
    {
      DoorFile f(fs);
      f.Create();
      for (int i = 0; i < doors; ++i) {
        f.ClearRecord();
        Set(f.D_NAME, "Door " + std::to_string(i));
        Set(f.D_AUTHOR, i % 2 ? "Smith" : "jones");
        Set(f.D_COMMTS.text(), "memo " + std::to_string(i));
        f.Add();
      }
      if (doors > 0) {
        f.ReadByPosition(2);
        f.Delete();
      }
    }
    const std::vector<uint8_t> bytes = Encode(fs);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    if ((*argv)[i][0] != '-') {
      WriteSeeds((*argv)[i]);
      break;
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FaultFileSystem fs;
  size_t at = 0;
  for (const char* name : kNames) {
    if (size - at < 4) break;
    const uint32_t len = lintel::store::Get32(data + at);
    at += 4;
    if (len & kMissing) continue;
    const size_t n = std::min<size_t>(len, size - at);
    fs.SetContents(name, std::vector<uint8_t>(data + at, data + at + n));
    at += n;
  }
  int fatal = 0;
  DoorFile f(fs);
  f.SetFatalHandler(
      [&](std::string_view, int16_t, std::string_view) { ++fatal; });
  f.Open();
  if (f.ErrorCode() == lintel::store::kKeyFileMustBeRebuilt) f.RebuildKeys();
  if (f.ErrorCode() == 0 || f.ErrorCode() == lintel::store::kReadOnly) {
    Exercise(f, &fatal);
  }
  f.Close();
  return 0;
}
