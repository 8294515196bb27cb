// ScanFromStart: the same records, in the same order, with the same field
// bytes as reading the key one record at a time, and the door file left as
// those reads leave it; damage met on the way is key damage.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "store/base/checksum.h"
#include "store/base/endian.h"
#include "store/base/file_system.h"
#include "store/base/testing/fault_file_system.h"
#include "store/door_file.h"
#include "store/key/key_format.h"
#include "store/testing/door_testing.h"

namespace lintel::store {
namespace {

namespace kf = key_format;

constexpr FieldSet kListed =
    FieldsNamed({"D_NAME", "D_VER", "D_DATE", "D_REGNUM"});

std::string Packed(const DoorRecord& r) {
  std::string bytes(kRecordSize, '\0');
  PackRecord(r, reinterpret_cast<uint8_t*>(bytes.data()));
  return bytes;
}

// The fields of `fields` in the packed record, the others as '.'.
std::string Masked(std::string record, FieldSet fields) {
  for (size_t f = 0; f < kDoorFields.size(); ++f) {
    if ((fields & FieldBit(f)) == 0) {
      record.replace(kDoorFields[f].offset, kDoorFields[f].width,
                     kDoorFields[f].width, '.');
    }
  }
  return record;
}

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f_.SetFatalHandler(fatal_.Handler());
    f_.Create();
    ASSERT_EQ(f_.ErrorCode(), 0);
  }

  // Enough doors for several leaves in each key, names in mixed case (the
  // copy keeps which letters were small), authors repeated, fields of
  // every length.
  void AddDoors(int n) {
    for (int i = 0; i < n; ++i) {
      std::string name = (i % 3 == 0 ? "door " : "Door ") +
                         std::to_string((i * 7919) % 1000) + "x" +
                         std::string(static_cast<size_t>(i % 17), 'q');
      ModelDoor d = MakeDoor(name, "Author " + std::to_string(i % 5));
      PutDoor(f_, d);
      f_.Add();
      ASSERT_EQ(f_.ErrorCode(), 0) << name;
    }
    // Doors of one letter and nothing else: entries shorter than a key.
    for (const char* name : {"a", "Z"}) {
      ModelDoor d = MakeDoor("", "");
      d.record.assign(kRecordSize, ' ');
      d.record[0] = *name;
      PutDoor(f_, d);
      f_.Add();
      ASSERT_EQ(f_.ErrorCode(), 0) << name;
    }
  }

  // The key read record by record from its start: each record and its
  // position.
  std::vector<std::pair<std::string, uint32_t>> ReadAll(Key key) {
    std::vector<std::pair<std::string, uint32_t>> out;
    f_.SetSequence(key);
    while (!f_.AtEnd()) {
      f_.ReadNext();
      EXPECT_EQ(f_.ErrorCode(), 0);
      out.emplace_back(Packed(f_), f_.Position());
    }
    return out;
  }

  FaultFileSystem fs_;
  DoorFile f_{fs_};
  FatalLog fatal_;
};

TEST_F(ScanTest, GivesEveryRecordInKeyOrderWithTheFieldsAskedFor) {
  AddDoors(300);
  for (Key key : {Key::kByName, Key::kByAuthor}) {
    const auto expected = ReadAll(key);
    ASSERT_EQ(expected.size(), 302u);
    for (FieldSet fields : {kListed, kAllFields}) {
      SCOPED_TRACE(testing::Message()
                   << "key " << static_cast<int>(key) << " fields " << fields);
      std::vector<std::string> given;
      f_.ScanFromStart(key, fields, [&](const DoorRecord& r) {
        given.push_back(Masked(Packed(r), fields));
        return true;
      });
      EXPECT_EQ(f_.ErrorCode(), 0);
      ASSERT_EQ(given.size(), expected.size());
      for (size_t i = 0; i < given.size(); ++i) {
        ASSERT_EQ(given[i], Masked(expected[i].first, fields)) << i;
      }
    }
  }
  EXPECT_TRUE(fatal_.calls.empty());
}

// Stopped after the first, a middle or the last record, or run to the end:
// that record is current and in the buffers, and both directions go on
// from it as after ReadNext.
TEST_F(ScanTest, LeavesTheFileAsReadingOneByOneWould) {
  AddDoors(120);
  const auto expected = ReadAll(Key::kByName);
  const size_t n = expected.size();
  for (size_t stop : {size_t{0}, n / 2, n - 1, n}) {
    for (bool forward : {true, false}) {
      SCOPED_TRACE(testing::Message() << "stop " << stop << " then "
                                      << (forward ? "next" : "previous"));
      f_.ReadByPosition(expected[5].second);  // a current record beforehand
      size_t given = 0;
      f_.ScanFromStart(Key::kByName, kListed,
                       [&](const DoorRecord&) { return given++ != stop; });
      const size_t last = stop < n ? stop : n - 1;
      EXPECT_EQ(given, last + 1);
      EXPECT_EQ(f_.ErrorCode(), 0);
      EXPECT_EQ(f_.Position(), expected[last].second);
      EXPECT_EQ(Packed(f_), expected[last].first);
      EXPECT_EQ(forward ? f_.AtEnd() : f_.AtStart(),
                forward ? last == n - 1 : last == 0);
      forward ? f_.ReadNext() : f_.ReadPrevious();
      const size_t then = forward ? last + 1 : last - 1;
      if (then < n) {
        EXPECT_EQ(f_.ErrorCode(), 0);
        EXPECT_EQ(f_.Position(), expected[then].second);
      } else {
        EXPECT_EQ(f_.ErrorCode(), kRecordNotAvailable);
      }
    }
  }
  EXPECT_TRUE(fatal_.calls.empty());
}

TEST_F(ScanTest, EmptyFileGivesNothingAndReadsNothing) {
  int given = 0;
  f_.ScanFromStart(Key::kByName, kListed, [&](const DoorRecord&) {
    ++given;
    return true;
  });
  EXPECT_EQ(given, 0);
  EXPECT_EQ(f_.ErrorCode(), 0);
  EXPECT_EQ(f_.Position(), 0u);
  EXPECT_TRUE(f_.AtEnd());
}

// The files of `fs` written to a new folder of the real file system, where
// the key files' leaves are read ahead on a worker.
std::unique_ptr<FileSystem> OnDisk(const FaultFileSystem& fs,
                                   const std::string& tag) {
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) /
      ("lintel_scan_" + tag + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (const std::string& name : fs.Names()) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(fs.Contents(name, &bytes));
    std::ofstream((dir / name).string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  return NewPosixFileSystem(dir.string());
}

// A leaf that fails its checks, and an entry whose copy cannot be one on a
// page resealed as a hostile file would have it: the scan gives the records
// before the damage, then ends with key damage through the fatal handler,
// in memory and on disk alike.
TEST(ScanDamageTest, DamageEndsTheScanAsKeyDamage) {
  FaultFileSystem base;
  CreateNumberedDoors(base, 200);
  std::vector<uint8_t> k1;
  ASSERT_TRUE(base.Contents("LN.K01", &k1));
  // The leaf that holds the name key's last entries: its "next" is 0.
  size_t leaf = 0;
  for (size_t p = 1; p * kf::kPageSize < k1.size(); ++p) {
    const uint8_t* d = k1.data() + p * kf::kPageSize;
    if (d[kf::kPgKind] == kf::kLeaf && Get32(d + kf::kPgNext) == 0 &&
        Get32(d + kf::kPgPrev) != 0) {
      leaf = p;
    }
  }
  ASSERT_NE(leaf, 0u);
  for (bool reseal : {false, true}) {
    for (bool on_disk : {false, true}) {
      SCOPED_TRACE(reseal ? "a copy that is no copy" : "a bad checksum");
      SCOPED_TRACE(on_disk ? "on disk" : "in memory");
      auto fs = base.Clone();
      std::vector<uint8_t> bytes = k1;
      uint8_t* page = bytes.data() + leaf * kf::kPageSize;
      if (reseal) {
        uint8_t* e = page + Get16(page + kf::kPageHeaderSize);  // entry 0
        uint8_t* ver_length = e + 1 + e[0] + 4;  // the copy's first byte
        *ver_length = 9;                         // past D_VER's width
        Put32(page, Crc32c({page + 4, kf::kPageSize - 4}));
      } else {
        page[kf::kPageSize - 1] ^= 1;
      }
      fs->SetContents("LN.K01", std::move(bytes));
      std::unique_ptr<FileSystem> disk =
          on_disk ? OnDisk(*fs, reseal ? "resealed" : "flipped") : nullptr;
      FatalLog log;
      DoorFile f(on_disk ? *disk : static_cast<FileSystem&>(*fs));
      f.SetFatalHandler(log.Handler());
      f.Open();
      ASSERT_EQ(f.ErrorCode(), 0);
      int given = 0;
      f.ScanFromStart(Key::kByName, kListed, [&](const DoorRecord&) {
        ++given;
        return true;
      });
      EXPECT_EQ(f.ErrorCode(), kKeyFileMustBeRebuilt);
      EXPECT_GT(given, 0);
      EXPECT_LT(given, 200);
      ASSERT_EQ(log.calls.size(), 1u);
      EXPECT_NE(log.calls[0].text.find("LN.K01"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace lintel::store
