/*
 * Builds doors for the store's tests, moves them in and out of a DoorFile, compares a file with an
 * in-memory model, and finds or alters bytes on the fault file system. A ModelDoor holds its
 * record and memo as blank-padded bytes, so what was put in and what is read back compare byte for
 * byte. A Model maps positions to doors; CheckFile walks the file against it. The offset helpers
 * give FlipByte a place in LN.MEM to damage.
 */
#include "store/testing/door_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "store/record/memo_heap.h"

namespace lintel::store {
namespace {

std::string Padded(std::string_view text, size_t n) {
  std::string s(text.substr(0, n));
  s.resize(n, ' ');
  return s;
}

std::string Folded(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The order the key files are expected to keep: letter case is ignored, trailing blanks count.
std::string KeyOf(const ModelDoor& d, Key key) {
  return key == Key::kByName ? Folded(d.record.substr(0, 30))
                             : Folded(d.record.substr(46, 25));
}

std::string Show(const std::string& record) {
  std::string s = record.substr(0, 30);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return "'" + s + "'";
}

}  // namespace

ModelDoor MakeDoor(std::string_view name, std::string_view author,
                   std::string_view memo) {
  ModelDoor d;
  const std::string n(name);
  // Field widths must match the packed record: 30 + 8 + 8 puts the author at offset 46, where
  // KeyOf takes it. "Door 12" has 7 characters, so its second field is "v1.7".
  d.record = Padded(name, 30) + Padded("v1." + std::to_string(n.size()), 8) +
             Padded("01/02/94", 8) + Padded(author, 25) +
             Padded("REG-" + n, 20) + Padded("10", 4) +
             Padded("BBS of " + n, 30) + Padded("555-0100", 12);
  d.memo = Padded(memo, kMemoSize);
  return d;
}

// Fills only the fields of `f`; the caller then calls Add or Rewrite. The memo must hold at least
// kMemoSize bytes, as MakeDoor's does.
void PutDoor(DoorFile& f, const ModelDoor& d) {
  UnpackRecord(reinterpret_cast<const uint8_t*>(d.record.data()), f);
  std::memcpy(f.D_COMMTS.data(), d.memo.data(), kMemoSize);
}

ModelDoor GetDoor(DoorFile& f) {
  ModelDoor d;
  d.record.resize(kRecordSize);
  PackRecord(f, reinterpret_cast<uint8_t*>(d.record.data()));
  d.memo.assign(f.D_COMMTS.data(), kMemoSize);
  return d;
}

// The walk stops at the first nonzero code, which stays in f.ErrorCode() for the caller to look
// at.
std::vector<std::string> WalkKey(DoorFile& f, Key key) {
  std::vector<std::string> out;
  f.SetSequence(key);
  for (f.ReadNext(); f.ErrorCode() == 0; f.ReadNext()) {
    out.push_back(key == Key::kByName ? Trimmed(f.D_NAME)
                                      : Trimmed(f.D_AUTHOR));
  }
  return out;
}

// Returns "" when the file matches, else the first difference. It moves the current record and
// leaves the author sequence set.
std::string CheckFile(DoorFile& f, const Model& model) {
  if (f.RecordCount() != model.size()) {
    return "record count " + std::to_string(f.RecordCount()) + ", expected " +
           std::to_string(model.size());
  }
  for (Key key : {Key::kByName, Key::kByAuthor}) {
    const std::string kname = key == Key::kByName ? "name" : "author";
    std::vector<std::pair<std::string, uint32_t>> expected;
    for (const auto& [pos, door] : model) {
      expected.emplace_back(KeyOf(door, key), pos);
    }
    // Equal keys rank by position, so numbered doors, all by "Author", are expected as 1, 2, 3. By
    // name, "Door 10" comes before "Door 2".
    std::sort(expected.begin(), expected.end());
    for (bool forward : {true, false}) {
      const std::string dir = kname + (forward ? " forwards" : " backwards");
      f.SetSequence(key);
      std::vector<uint32_t> seen;
      while (!(forward ? f.AtEnd() : f.AtStart())) {
        // Ends the walk if the key's chain loops and never reaches its end.
        if (seen.size() > model.size()) return dir + ": too many records";
        forward ? f.ReadNext() : f.ReadPrevious();
        if (f.ErrorCode() != 0) {
          return dir + ": read failed with " + std::to_string(f.ErrorCode());
        }
        const uint32_t pos = f.Position();
        seen.push_back(pos);
        auto it = model.find(pos);
        if (it == model.end()) {
          return dir + ": record at " + std::to_string(pos) + " not expected";
        }
        const ModelDoor got = GetDoor(f);
        if (got.record != it->second.record) {
          return dir + ": record at " + std::to_string(pos) + " is " +
                 Show(got.record) + ", expected " + Show(it->second.record);
        }
        if (got.memo != it->second.memo) {
          return dir + ": memo of " + Show(got.record) + " differs";
        }
      }
      // One read more than there are records must be refused, with this code and no other.
      forward ? f.ReadNext() : f.ReadPrevious();
      if (f.ErrorCode() != kRecordNotAvailable) {
        return dir + ": a read past the end gave " +
               std::to_string(f.ErrorCode());
      }
      // A backward walk meets the last entry first; reversed, it is held to the same expected
      // list.
      if (!forward) std::reverse(seen.begin(), seen.end());
      if (seen.size() != expected.size()) {
        return dir + ": " + std::to_string(seen.size()) + " records, " +
               std::to_string(expected.size()) + " expected";
      }
      for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i] != expected[i].second) {
          return dir + ": entry " + std::to_string(i) + " is position " +
                 std::to_string(seen[i]) + ", expected " +
                 std::to_string(expected[i].second);
        }
      }
    }
  }
  return "";
}

Model CreateNumberedDoors(FileSystem& fs, int doors) {
  Model model;
  DoorFile f(fs);
  f.Create();
  EXPECT_EQ(f.ErrorCode(), 0) << f.ErrorText();
  // EXPECT_EQ does not leave the function, so the loop condition stops after a failed add.
  for (int i = 1; i <= doors && f.ErrorCode() == 0; ++i) {
    ModelDoor d = MakeDoor("Door " + std::to_string(i), "Author",
                           "memo " + std::to_string(i));
    PutDoor(f, d);
    f.Add();
    EXPECT_EQ(f.ErrorCode(), 0) << f.ErrorText();
    model[f.Position()] = d;
  }
  f.Close();
  EXPECT_EQ(f.ErrorCode(), 0) << f.ErrorText();
  return model;
}

void FlipByte(FaultFileSystem& fs, std::string_view name, uint64_t offset) {
  std::vector<uint8_t> b;
  ASSERT_TRUE(fs.Contents(name, &b)) << name;
  ASSERT_LT(offset, b.size()) << name;
  // Flipping one bit always changes the byte, and a second call restores it.
  b[offset] ^= 0x20;
  fs.SetContents(name, std::move(b));
}

uint64_t MemoRecordOffset(FaultFileSystem& fs, uint32_t position) {
  std::unique_ptr<File> memo;
  uint64_t size = 0;
  EXPECT_TRUE(fs.Open("LN.MEM", OpenMode::kReadOnly, &memo).ok());
  if (memo == nullptr || !memo->Size(&size).ok()) return 0;
  MemoHeap heap(memo.get(), size);
  uint64_t entry = 0;
  EXPECT_TRUE(heap.Entry(position, &entry).ok());
  EXPECT_NE(entry, 0u) << "no memo at " << position;
  return MemoHeap::EntryOffset(entry);
}

uint64_t MemoEntryOffset(FaultFileSystem& fs, uint32_t position) {
  namespace mf = memo_format;
  std::vector<uint8_t> b;
  EXPECT_TRUE(fs.Contents("LN.MEM", &b));
  uint64_t at = mf::kRootOffset;
  for (int level = 0; level < mf::kLevels; ++level) {
    const uint64_t item = at + mf::ItemIndex(position, level) * mf::kItemSize;
    if (item + mf::kItemSize > b.size()) break;
    // Six bytes, lowest first: 00 10 00 00 00 00 is 4096. Each is widened before its shift, since
    // an int cannot be shifted by 32 or 40.
    at = uint64_t{b[item]} | uint64_t{b[item + 1]} << 8 |
         uint64_t{b[item + 2]} << 16 | uint64_t{b[item + 3]} << 24 |
         uint64_t{b[item + 4]} << 32 | uint64_t{b[item + 5]} << 40;
    // Zero means no page there; going on would read the file's start as a page.
    if (at == 0) break;
  }
  EXPECT_NE(at, 0u) << "no directory page for " << position;
  if (at == 0) return 0;
  // The place of the directory item itself, where MemoRecordOffset gives that of the memo it leads
  // to.
  return at + mf::ItemIndex(position, mf::kLevels) * mf::kItemSize;
}

}  // namespace lintel::store
