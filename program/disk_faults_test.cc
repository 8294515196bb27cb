// Disk faults through the whole program: the fault-injecting file system
// fails each write and sync of an add, a rewrite and a delete in turn; the
// device-error box shows over the screen, Retry completes the change exactly
// once and Abort ends the program with the file as before the change or with
// it wholly done. A full disk is no device fault: code 28, nothing changed.
#include "program/disk_faults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "program/testing/program_harness.h"
#include "screen/terminal/testing/scripted_terminal.h"
#include "store/testing/door_testing.h"

namespace lintel::program {
namespace {

using screen::TextAt;

const std::vector<FixtureDoor> kDoors = {
    {.name = "ALPHA DOOR", .author = "SMITH", .memo = "alpha memo"},
    {.name = "BETA DOOR", .author = "JONES", .memo = "beta memo"},
};

struct Change {
  const char* name;
  std::function<void(store::DoorFile&)> run;
};

const Change kChanges[] = {
    {"add",
     [](store::DoorFile& f) {
       PutFixture(f, {.name = "GAMMA DOOR", .author = "BROWN", .memo = "new"});
       f.Add();
     }},
    {"rewrite",
     [](store::DoorFile& f) {
       f.ReadByPosition(1);
       PutFixture(f, {.name = "OMEGA DOOR", .author = "SMITH", .memo = "x"});
       f.Rewrite();
     }},
    {"delete",
     [](store::DoorFile& f) {
       f.ReadByPosition(2);
       f.Delete();
     }},
};

// What the box shows on its two message rows.
std::string BoxText(const screen::Grid& g) {
  return TextAt(g, 9, 14, 26) + "|" + TextAt(g, 10, 14, 29);
}

TEST(DiskFaultsTest, EveryWriteAndSyncOfAChange) {
  for (const Change& c : kChanges) {
    // A run without faults: what the change writes and syncs, and leaves.
    uint64_t events = 0;
    store::Model done;
    {
      ProgramHarness h(kDoors);
      const uint64_t before = h.fs.events();
      ASSERT_EQ(h.Run([&](Program& p) { c.run(p.LN); }), -1);
      ASSERT_EQ(h.program->LN.ErrorCode(), 0) << c.name;
      events = h.fs.events() - before;
      done = h.Stored();
    }
    ASSERT_GT(events, 0u);
    for (uint64_t n = 1; n <= events; ++n) {
      for (int err : {EIO, EROFS, ENOSPC}) {
        for (char answer : {'r', 'a'}) {
          const std::string label = std::string(c.name) + ", errno " +
                                    std::to_string(err) + " at event " +
                                    std::to_string(n) + ", " + answer;
          ProgramHarness h(kDoors);
          const store::Model before = h.Stored();
          h.term.Push(answer);
          h.fs.FailAt(h.fs.events() + n, err);
          int16_t code = -1;
          const int ended = h.Run([&](Program& p) {
            c.run(p.LN);
            code = p.LN.ErrorCode();
          });
          if (err == ENOSPC) {
            // Not a device fault: no box, the key stays unread.
            EXPECT_EQ(h.term.KeysRead(), 0u) << label;
            EXPECT_EQ(ended, -1) << label;
            if (code != 0) {
              EXPECT_EQ(code, store::kDiskFull) << label;
              EXPECT_TRUE(h.Stored() == before) << label << ": half done";
            } else {
              EXPECT_TRUE(h.Stored() == done) << label;
            }
            continue;
          }
          ASSERT_EQ(h.term.KeysRead(), 1u) << label << ": no box";
          EXPECT_EQ(BoxText(h.term.SeenAtKey(0)),
                    std::string("Error on disk during write|") +
                        (err == EROFS ? "Write to write protected disk"
                                      : "General failure              "))
              << label;
          const store::Model now = h.Stored();
          if (answer == 'r') {
            EXPECT_EQ(ended, -1) << label;
            EXPECT_EQ(code, 0) << label;
            EXPECT_TRUE(now == done) << label << ": not done exactly once";
          } else {
            EXPECT_EQ(ended, 0) << label << ": Abort ends the program";
            EXPECT_TRUE(now == before || now == done) << label << ": half done";
          }
        }
      }
    }
  }
}

// After a full disk, once there is room, the next add works in the same
// session.
TEST(DiskFaultsTest, FullDiskThenRoomAgain) {
  ProgramHarness h(kDoors);
  const store::Model before = h.Stored();
  int16_t full = -1, later = -1;
  ASSERT_EQ(h.Run([&](Program& p) {
    h.fs.SetDiskFull(true);
    kChanges[0].run(p.LN);
    full = p.LN.ErrorCode();
    h.fs.SetDiskFull(false);
    kChanges[0].run(p.LN);
    later = p.LN.ErrorCode();
  }),
            -1);
  EXPECT_EQ(full, store::kDiskFull);
  EXPECT_EQ(later, 0);
  EXPECT_EQ(h.Stored().size(), before.size() + 1);
}

// A read that fails shows the box "during read"; Retry reads again and the
// program goes on with what it read.
TEST(DiskFaultsTest, ReadFaultRetried) {
  // Door 1 is not in a redo slot, so opening left it on the disk only.
  ProgramHarness h({kDoors[0], kDoors[1], {.name = "GAMMA", .author = "X"}});
  h.term.Push('R');
  std::string name, memo;
  ASSERT_EQ(h.Run([&](Program& p) {
    h.fs.FailReads(1, EIO);
    p.LN.ReadByPosition(1);
    name = store::Trimmed(p.LN.D_NAME);
    memo = store::Trimmed(p.LN.D_COMMTS);
  }),
            -1);
  ASSERT_EQ(h.term.KeysRead(), 1u);
  EXPECT_EQ(BoxText(h.term.SeenAtKey(0)),
            "Error on disk during read |General failure              ");
  EXPECT_EQ(name, "ALPHA DOOR");
  EXPECT_EQ(memo, "alpha memo");
  EXPECT_EQ(h.program->scr.WindowCount(), 0);
}

}  // namespace
}  // namespace lintel::program
