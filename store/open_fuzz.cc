// libFuzzer: a file set made from the input, opened in memory. On success
// (or after a rebuild the open asks for) both keys are walked both ways, a
// few positions read, and a change tried. Damage must give a code or a call
// of the fatal handler, never a crash, a hang or a bad memory access.
//
// Input: four parts, LN.DAT, LN.K01, LN.K02 and LN.MEM in that order, each
// a little-endian u32 length and that many bytes (cut at the end of the
// input). A length with its top bit set stands for a missing file.
//
// The seeds include a set of some hundreds of doors, whose key files are
// trees of more than one level. Half of the mutations are followed by a
// re-seal of every checksum in the four files (headers, redo slots and the
// images they carry, record slots, memo blocks, key pages), so that they
// reach the checks behind the checksums rather than stopping at them.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store/base/checksum.h"
#include "store/base/endian.h"
#include "store/base/testing/fault_file_system.h"
#include "store/door_file.h"
#include "store/key/key_format.h"
#include "store/record/data_format.h"
#include "store/record/memo_format.h"
#include "store/record/memo_heap.h"

namespace {

using lintel::store::DoorFile;
using lintel::store::FaultFileSystem;
using lintel::store::Key;

constexpr const char* kNames[4] = {"LN.DAT", "LN.K01", "LN.K02", "LN.MEM"};
constexpr uint32_t kMissing = 0x80000000u;

namespace df = lintel::store::data_format;
namespace kf = lintel::store::key_format;
namespace mf = lintel::store::memo_format;
using lintel::store::Crc32c;
using lintel::store::Put32;

// The four parts of an input, as spans into it; none for a missing file.
std::array<std::optional<std::span<uint8_t>>, 4> Parts(uint8_t* data,
                                                       size_t size) {
  std::array<std::optional<std::span<uint8_t>>, 4> parts;
  size_t at = 0;
  for (auto& part : parts) {
    if (size - at < 4) break;
    const uint32_t len = lintel::store::Get32(data + at);
    at += 4;
    if (len & kMissing) continue;
    const size_t n = std::min<size_t>(len, size - at);
    part = std::span<uint8_t>(data + at, n);
    at += n;
  }
  return parts;
}

// The CRC of `n` bytes at `at` into the u32 at `crc_at`, when both fit.
void Seal(std::span<uint8_t> f, size_t at, size_t n, size_t crc_at) {
  if (at + n > f.size() || crc_at + 4 > f.size()) return;
  Put32(f.data() + crc_at, Crc32c({f.data() + at, n}));
}

// The same for a record slot or memo block, whose CRC starts with its
// position.
void SealAt(std::span<uint8_t> f, uint32_t position, size_t at, size_t n) {
  if (at + n + 4 > f.size()) return;
  uint8_t p[4];
  Put32(p, position);
  Put32(f.data() + at + n, Crc32c({f.data() + at, n}, Crc32c({p, 4})));
}

uint64_t Get48(const uint8_t* p) {
  return uint64_t{lintel::store::Get32(p)} |
         uint64_t{lintel::store::Get16(p + 4)} << 32;
}

// A version-2 memo file: its header, the garbage hint, and every memo
// record the directory names (its CRC over position, length and bytes).
void ResealHeap(std::span<uint8_t> mem) {
  using lintel::store::MemoHeap;
  Seal(mem, 0, mf::kH2Crc, mf::kH2Crc);
  Seal(mem, mf::kGarbageOffset, 8, mf::kGarbageOffset + 8);
  // Depth first from the root; the level of each page and the first
  // position - 1 under it. A page count bound keeps a looping directory
  // from running long.
  struct Item {
    uint64_t at;
    int level;
    uint64_t first;
  };
  std::vector<Item> todo;
  for (size_t i = 0; i < mf::kRootItems; ++i) {
    const size_t at = mf::kRootOffset + i * mf::kItemSize;
    if (at + mf::kItemSize > mem.size()) break;
    if (uint64_t page = Get48(mem.data() + at)) {
      todo.push_back({page, 1, uint64_t{i} << 27});
    }
  }
  for (int pages = 0; !todo.empty() && pages < 64; ++pages) {
    const Item it = todo.back();
    todo.pop_back();
    if (it.at > mem.size() || mem.size() - it.at < mf::kPageSize) continue;
    const int shift = 27 - 9 * it.level;
    for (size_t i = 0; i < mf::kPageItems; ++i) {
      const uint64_t item = Get48(mem.data() + it.at + i * mf::kItemSize);
      if (item == 0) continue;
      const uint64_t index = it.first + (uint64_t{i} << shift);
      if (it.level < mf::kLevels) {
        todo.push_back({item, it.level + 1, index});
        continue;
      }
      const size_t n = MemoHeap::EntryLength(item);
      const uint64_t at = MemoHeap::EntryOffset(item);
      if (index >= UINT32_MAX || n > mf::kMemoSize || at > mem.size() ||
          mem.size() - at < mf::RecordSize(n)) {
        continue;
      }
      Put32(mem.data() + at + n,
            MemoHeap::RecordCrc(static_cast<uint32_t>(index + 1),
                                mem.data() + at, n));
    }
  }
}

void Reseal(uint8_t* data, size_t size) {
  auto parts = Parts(data, size);
  std::span<uint8_t> dat = parts[0].value_or(std::span<uint8_t>());
  Seal(dat, 0, df::kHdrCrc, df::kHdrCrc);
  for (uint64_t redo : df::kRedoOffset) {
    if (redo + df::kRedoSlotSize > dat.size()) continue;
    uint8_t* r = dat.data() + redo;
    const uint32_t position = lintel::store::Get32(r + df::kRsPosition);
    std::span<uint8_t> slot(r, df::kRedoSlotSize);
    SealAt(slot, position, df::kRsRecordImage, df::kSlotCrc);
    SealAt(slot, position, df::kRsMemoImage, mf::kMemoCrc);
    Seal(slot, 0, df::kRsCrc, df::kRsCrc);
    // The memos the slot carries, their CRC seeded with the slot's.
    if (redo + df::kBlockSize <= dat.size() &&
        lintel::store::Get16(r + df::kRsCarried) != 0) {
      Put32(r + df::kRcCrc, Crc32c({r + df::kRcFirst, df::kCarriedRoom},
                                   lintel::store::Get32(r + df::kRsCrc)));
    }
  }
  for (uint32_t p = 1; df::SlotOffset(p) + df::kSlotSize <= dat.size(); ++p) {
    SealAt(dat, p, df::SlotOffset(p), df::kSlotCrc);
  }
  for (int k : {1, 2}) {
    std::span<uint8_t> key = parts[k].value_or(std::span<uint8_t>());
    Seal(key, 0, kf::kHdrCrc, kf::kHdrCrc);
    for (size_t page = kf::kPageSize; page + kf::kPageSize <= key.size();
         page += kf::kPageSize) {
      Seal(key, page + 4, kf::kPageSize - 4, page + kf::kPgCrc);
    }
  }
  std::span<uint8_t> mem = parts[3].value_or(std::span<uint8_t>());
  if (mem.size() >= mf::kHdrVersion + 4 &&
      lintel::store::Get32(mem.data() + mf::kHdrVersion) == mf::kVersionHeap) {
    ResealHeap(mem);
    return;
  }
  Seal(mem, 0, mf::kHdrCrc, mf::kHdrCrc);
  for (uint32_t p = 1; mf::BlockOffset(p) + mf::kMemoBlockSize <= mem.size();
       ++p) {
    SealAt(mem, p, mf::BlockOffset(p), mf::kMemoCrc);
  }
}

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

// A valid empty set, one with a few doors and one with some hundreds (trees
// of two levels), one door deleted in each; and one whose writer died
// before its close, its redo slot carrying memos.
void WriteSeeds(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  for (int doors : {0, 4, 300, 12}) {
    const bool died = doors == 12;
    const std::filesystem::path file = dir / ("seed_" + std::to_string(doors) +
                                              "_doors" + (died ? "_died" : ""));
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
      if (died) fs.KillAt(fs.events() + 1);
    }
    const std::vector<uint8_t> bytes = Encode(fs);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size,
                                          size_t max_size, unsigned int seed) {
  size = LLVMFuzzerMutate(data, size, max_size);
  if (seed % 2 == 0) Reseal(data, size);
  return size;
}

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
  const auto parts = Parts(const_cast<uint8_t*>(data), size);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!parts[i]) continue;
    fs.SetContents(kNames[i],
                   std::vector<uint8_t>(parts[i]->begin(), parts[i]->end()));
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
