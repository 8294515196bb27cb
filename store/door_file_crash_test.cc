// Crash and failure sweeps: every write and sync of a change (and of the
// close after it) is in turn the moment the process dies or the call fails;
// after reopening (rebuilding the keys when open asks for it) the file must
// hold what was acknowledged, plus possibly the one change in flight,
// whole, in both keys, with its memo.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/base/testing/fault_file_system.h"
#include "store/door_file.h"
#include "store/key/key_format.h"
#include "store/testing/door_testing.h"

namespace lintel::store {
namespace {

using CrashMode = FaultFileSystem::CrashMode;
namespace kf = key_format;

struct Op {
  enum Kind { kAdd, kRewrite, kDelete } kind;
  uint32_t position = 0;  // rewrite and delete
  ModelDoor door;         // add and rewrite
};

struct Scenario {
  const char* name;
  std::vector<Op> ops;
};

constexpr int kBaseDoors = 30;

std::string Memo(int i) {
  std::string m;
  for (int j = 0; j < 8; ++j)
    m += "memo " + std::to_string(i) + " line " + std::to_string(j) + ";";
  return m;
}

ModelDoor BaseDoor(int i) {
  return MakeDoor("Door " + std::to_string(i),
                  "Author " + std::to_string(i % 4), Memo(i));
}

// Position 29's record slot crosses from block 3 into block 4 of LN.DAT;
// position 12's memo block crosses a 4 KiB boundary of LN.MEM.
// A long run of changes with memos that fill their 320 bytes, memo
// rewrites and a delete between, so that LN.MEM's syncs fall all along it.
std::vector<Op> LongRun() {
  std::vector<Op> ops;
  for (int i = 1; i <= 14; ++i) {
    if (i % 5 == 0) {
      ModelDoor edited = BaseDoor(i);
      edited.memo.replace(0, 6, "edited");
      ops.push_back({Op::kRewrite, static_cast<uint32_t>(i), edited});
    } else if (i == 7) {
      ops.push_back({Op::kDelete, 8, {}});
    } else {
      ops.push_back({Op::kAdd, 0,
                     MakeDoor("Long " + std::to_string(i), "Author 4",
                              std::string(300, 'm') + " long memo " +
                                  std::to_string(i) + std::string(10, '.'))});
    }
  }
  return ops;
}

// One door's memo rewritten again and again between adds with whole memos,
// a deleted slot taken by a new door, until LN.MEM must be synced: the
// memos a redo slot carries hold several images of one position, which a
// replay writes oldest first.
std::vector<Op> RewrittenMemos() {
  auto whole = [](int i) {
    return MakeDoor("Whole " + std::to_string(i), "Author 5",
                    std::string(310, 'w') + " whole " + std::to_string(i));
  };
  auto memo3 = [](const char* text) {
    ModelDoor d = BaseDoor(3);
    d.memo.replace(0, std::string_view(text).size(), text);
    return d;
  };
  std::vector<Op> ops = {{Op::kRewrite, 3, memo3("first")},
                         {Op::kAdd, 0, whole(1)},
                         {Op::kRewrite, 3, memo3("second")},
                         {Op::kDelete, 4, {}},
                         {Op::kAdd, 0, whole(2)},
                         {Op::kRewrite, 3, memo3("third")}};
  for (int i = 3; i <= 10; ++i) ops.push_back({Op::kAdd, 0, whole(i)});
  ops.push_back({Op::kRewrite, 3, memo3("fourth")});
  ops.push_back({Op::kAdd, 0, whole(11)});
  return ops;
}

std::vector<Scenario> Scenarios() {
  ModelDoor renamed = BaseDoor(5);
  renamed.record.replace(0, 9, "A renamed");
  ModelDoor new_author = BaseDoor(6);
  new_author.record.replace(46, 8, "Zimmerma");
  ModelDoor crossing = MakeDoor("Crossing", "Blocks", "a memo across");
  ModelDoor memo_only = BaseDoor(12);
  memo_only.memo.replace(0, 11, "memo edited");
  return {
      {"add", {{Op::kAdd, 0, MakeDoor("New door", "Author 1", "new memo")}}},
      {"rewrite name", {{Op::kRewrite, 5, renamed}}},
      {"rewrite author only", {{Op::kRewrite, 6, new_author}}},
      {"rewrite across a block", {{Op::kRewrite, 29, crossing}}},
      {"rewrite memo across a block", {{Op::kRewrite, 12, memo_only}}},
      {"delete", {{Op::kDelete, 7, {}}}},
      {"run of changes",
       {{Op::kAdd, 0, MakeDoor("Run 1", "Author 2", "run memo")},
        {Op::kRewrite, 29, crossing},
        {Op::kDelete, 3, {}},
        {Op::kAdd, 0, MakeDoor("Run 2", "Author 2", "reuses a slot")},
        {Op::kRewrite, 12, memo_only},
        {Op::kDelete, 30, {}},
        {Op::kAdd, 0, MakeDoor("Run 3", "Author 0")}}},
      {"long run with whole memos", LongRun()},
      {"one memo rewritten past the carry limit", RewrittenMemos()},
  };
}

void Ignore(std::string_view, int16_t, std::string_view) {}

// What a power loss keeps of the unsynced writes.
const struct Crash {
  CrashMode mode;
  uint64_t seed;
  const char* name;
} kCrashes[] = {
    {CrashMode::kDropUnsynced, 0, "unsynced dropped"},
    {CrashMode::kApplyAll, 0, "all applied"},
    {CrashMode::kApplyPrefix, 1, "prefix 1"},
    {CrashMode::kApplyPrefix, 2, "prefix 2"},
    {CrashMode::kApplyPrefix, 3, "prefix 3"},
    {CrashMode::kTearLast, 1, "torn 1"},
    {CrashMode::kTearLast, 2, "torn 2"},
    {CrashMode::kTearLast, 3, "torn 3"},
    {CrashMode::kApplySubset, 1, "subset 1"},
    {CrashMode::kApplySubset, 2, "subset 2"},
    {CrashMode::kApplySubset, 3, "subset 3"},
};

class CrashSweepTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base_ = std::make_unique<FaultFileSystem>();
    model_ = std::make_unique<Model>();
    DoorFile f(*base_);
    f.Create();
    ASSERT_EQ(f.ErrorCode(), 0);
    for (int i = 1; i <= kBaseDoors; ++i) {
      PutDoor(f, BaseDoor(i));
      f.Add();
      ASSERT_EQ(f.ErrorCode(), 0);
      (*model_)[f.Position()] = BaseDoor(i);
    }
    f.Close();
    ASSERT_EQ(f.ErrorCode(), 0);
  }
  static void TearDownTestSuite() {
    base_.reset();
    model_.reset();
  }

  // Runs one op; true when it was acknowledged. An add's position is in
  // *position either way (the reference run's, when it failed).
  static int16_t RunOp(DoorFile& f, const Op& op, uint32_t* position) {
    switch (op.kind) {
      case Op::kAdd:
        PutDoor(f, op.door);
        f.Add();
        if (f.ErrorCode() == 0) *position = f.Position();
        break;
      case Op::kRewrite:
        f.ReadByPosition(op.position);
        if (f.ErrorCode() != 0) return f.ErrorCode();
        PutDoor(f, op.door);
        f.Rewrite();
        break;
      case Op::kDelete:
        f.ReadByPosition(op.position);
        if (f.ErrorCode() != 0) return f.ErrorCode();
        f.Delete();
        break;
    }
    return f.ErrorCode();
  }

  static void Apply(const Op& op, uint32_t position, Model* m) {
    switch (op.kind) {
      case Op::kAdd:
        (*m)[position] = op.door;
        break;
      case Op::kRewrite:
        (*m)[op.position] = op.door;
        break;
      case Op::kDelete:
        m->erase(op.position);
        break;
    }
  }

  // A run without faults: the positions adds get, and how many events the
  // whole session (open, ops, close) has.
  static void Reference(const Scenario& sc, std::vector<uint32_t>* positions,
                        std::vector<FaultFileSystem::Event>* log) {
    auto fs = base_->Clone();
    DoorFile f(*fs);
    f.Open();
    ASSERT_EQ(f.ErrorCode(), 0);
    for (const Op& op : sc.ops) {
      uint32_t p = 0;
      ASSERT_EQ(RunOp(f, op, &p), 0) << sc.name;
      positions->push_back(p);
    }
    f.Close();
    ASSERT_EQ(f.ErrorCode(), 0);
    *log = fs->log();
  }

  // Opens `fs` and runs the scenario until a change fails (the file system
  // killed): *acked gains the changes that returned success, *in_flight is
  // *acked with the one that failed.
  static void RunUntilKilled(FaultFileSystem& fs, const Scenario& sc,
                             const std::vector<uint32_t>& positions,
                             Model* acked, std::optional<Model>* in_flight) {
    DoorFile f(fs);
    f.SetFatalHandler(Ignore);
    f.Open();
    for (size_t i = 0; f.ErrorCode() == 0 && i < sc.ops.size(); ++i) {
      uint32_t p = positions[i];
      Model after = *acked;
      if (RunOp(f, sc.ops[i], &p) == 0) {
        Apply(sc.ops[i], p, acked);
      } else {
        Apply(sc.ops[i], positions[i], &after);
        *in_flight = after;
      }
    }
  }

  static std::string Describe(const std::vector<FaultFileSystem::Event>& log,
                              uint64_t n) {
    if (n == 0 || n > log.size()) return "after the session";
    const FaultFileSystem::Event& e = log[n - 1];
    static const char* kKinds[] = {"write", "truncate", "sync", "sync dir"};
    return std::string(kKinds[e.kind]) + " " + e.file + " @" +
           std::to_string(e.offset) + "+" + std::to_string(e.size);
  }

  // Reopens `fs` and checks it holds `acked` or `in_flight`, then that it
  // takes a further change and reopens clean.
  static void Verify(FaultFileSystem& fs, const Model& acked,
                     const std::optional<Model>& in_flight,
                     const std::string& label) {
    FatalLog log;
    DoorFile g(fs);
    g.SetFatalHandler(log.Handler());
    g.Open();
    if (g.ErrorCode() == kKeyFileMustBeRebuilt) g.RebuildKeys();
    ASSERT_EQ(g.ErrorCode(), 0) << label;
    Model now = acked;
    std::string why = CheckFile(g, acked);
    if (!why.empty() && in_flight.has_value()) {
      std::string other = CheckFile(g, *in_flight);
      if (other.empty()) {
        now = *in_flight;
        why.clear();
      } else {
        why = "not as acknowledged (" + why +
              ") nor with the change in flight (" + other + ")";
      }
    }
    ASSERT_EQ(why, "") << label;
    PutDoor(g, MakeDoor("After", "Z"));
    g.Add();
    ASSERT_EQ(g.ErrorCode(), 0) << label;
    now[g.Position()] = MakeDoor("After", "Z");
    g.Close();
    ASSERT_EQ(g.ErrorCode(), 0) << label;
    g.Open();
    ASSERT_EQ(g.ErrorCode(), 0) << label << ": not clean after a clean close";
    ASSERT_EQ(CheckFile(g, now), "") << label;
    ASSERT_TRUE(log.calls.empty()) << label << ": " << log.calls[0].operation;
  }

  // Verify on `fs` as the session left it, and on a copy of it after a
  // power loss that drops every unsynced write.
  static void VerifyAndAfterCrash(FaultFileSystem& fs, const Model& acked,
                                  const std::optional<Model>& in_flight,
                                  const std::string& label) {
    auto crashed = fs.Clone();
    crashed->Crash(CrashMode::kDropUnsynced);
    Verify(fs, acked, in_flight, label + ", reopened");
    Verify(*crashed, acked, in_flight, label + ", after a crash");
  }

  static std::unique_ptr<FaultFileSystem> base_;
  static std::unique_ptr<Model> model_;
};

std::unique_ptr<FaultFileSystem> CrashSweepTest::base_;
std::unique_ptr<Model> CrashSweepTest::model_;

TEST_F(CrashSweepTest, KilledAtEveryWriteAndSync) {
  for (const Scenario& sc : Scenarios()) {
    std::vector<uint32_t> positions;
    std::vector<FaultFileSystem::Event> log;
    Reference(sc, &positions, &log);
    const uint64_t events = log.size();
    // n = events + 1: killed never; the crash comes after a clean close.
    for (uint64_t n = 1; n <= events + 1; ++n) {
      for (const Crash& crash : kCrashes) {
        auto fs = base_->Clone();
        fs->KillAt(n);
        Model acked = *model_;
        std::optional<Model> in_flight;
        RunUntilKilled(*fs, sc, positions, &acked, &in_flight);
        const std::string label = std::string(sc.name) + ", killed at " +
                                  std::to_string(n) + " (" + Describe(log, n) +
                                  "), " + crash.name;
        fs->Crash(crash.mode, crash.seed);
        Verify(*fs, acked, in_flight, label);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// The process dies at each write and sync of a session; its writes stay in
// the kernel's cache. A second process opens, makes changes of its own (each
// acknowledged), and dies too; then the power goes, losing whatever neither
// synced. Every change either process acknowledged must be there: the
// second one must not build on in-place writes of the first that only the
// cache holds, once its own changes have overwritten the redo slots that
// held them.
TEST_F(CrashSweepTest, KilledThenReopenedThenPowerLost) {
  // Two changes: enough to overwrite both redo slots, and few enough that
  // the second process syncs LN.MEM for its own sake only if it must. The
  // power goes after the reopen alone (a rebuild, no change), after the
  // first of them, and after both.
  const std::vector<Op> second = {
      {Op::kAdd, 0, MakeDoor("Second 1", "Author 3", "second memo")},
      {Op::kDelete, 4, {}},
  };
  for (const Scenario& sc : Scenarios()) {
    std::vector<uint32_t> positions;
    std::vector<FaultFileSystem::Event> log;
    Reference(sc, &positions, &log);
    for (uint64_t n = 1; n <= log.size() + 1; ++n) {
      for (size_t made = 0; made <= second.size(); ++made) {
        for (const Crash& crash : kCrashes) {
          auto fs = base_->Clone();
          fs->KillAt(n);
          Model acked = *model_;
          std::optional<Model> in_flight;
          RunUntilKilled(*fs, sc, positions, &acked, &in_flight);
          fs->Restart();
          const std::string label =
              std::string(sc.name) + ", killed at " + std::to_string(n) + " (" +
              Describe(log, n) + "), reopened, " + std::to_string(made) +
              " changed, then " + crash.name;
          {
            DoorFile g(*fs);
            g.Open();
            if (g.ErrorCode() == kKeyFileMustBeRebuilt) g.RebuildKeys();
            ASSERT_EQ(g.ErrorCode(), 0) << label;
            if (in_flight.has_value() && CheckFile(g, acked) != "") {
              acked = *in_flight;
            }
            ASSERT_EQ(CheckFile(g, acked), "") << label << ", at the reopen";
            for (size_t i = 0; i < made; ++i) {
              uint32_t p = 0;
              ASSERT_EQ(RunOp(g, second[i], &p), 0) << label;
              Apply(second[i], p, &acked);
            }
            fs->Restart();
          }
          fs->Crash(crash.mode, crash.seed);
          Verify(*fs, acked, std::nullopt, label);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// Each write and sync of a session fails in turn, once. A failure before a
// change's commit point fails the change: a full disk (ENOSPC) is undone at
// once, so the change never appears and later changes work; an I/O error
// stops further changes (47) and leaves the change in doubt. A failure
// after the commit point is no failure of the change: it returns 0; an I/O
// error stops further changes, a full disk only until the next change,
// which recovers first (the disk has room again here) and goes on. Either
// way the file reopens, and survives a crash, with every acknowledged
// change.
TEST_F(CrashSweepTest, FailedWriteOrSync) {
  for (const Scenario& sc : Scenarios()) {
    std::vector<uint32_t> positions;
    std::vector<FaultFileSystem::Event> log;
    Reference(sc, &positions, &log);
    for (uint64_t n = 1; n <= log.size(); ++n) {
      for (int err : {EIO, ENOSPC}) {
        auto fs = base_->Clone();
        fs->FailAt(n, err);
        const std::string label =
            std::string(sc.name) + ", " + (err == EIO ? "EIO" : "ENOSPC") +
            " at " + std::to_string(n) + " (" + Describe(log, n) + ")";
        const int16_t code = Status::FromErrno(err).code();
        Model acked = *model_;
        std::optional<Model> in_flight;
        {
          DoorFile f(*fs);
          f.SetFatalHandler(Ignore);
          f.Open();
          // Open writes nothing, so the failure falls in a change or the
          // close.
          ASSERT_EQ(f.ErrorCode(), 0) << label;
          bool stopped = false;
          for (size_t i = 0; i < sc.ops.size(); ++i) {
            uint32_t p = positions[i];
            const uint64_t before = fs->events();
            const int16_t got = RunOp(f, sc.ops[i], &p);
            const bool hit = before < n && n <= fs->events();
            if (stopped) {
              ASSERT_EQ(got, kWritesStopped) << label << ", op " << i;
            } else if (got == 0) {
              Apply(sc.ops[i], p, &acked);
              stopped = hit && err == EIO;  // past the commit point
            } else {
              ASSERT_TRUE(hit) << label << ", op " << i;
              ASSERT_EQ(got, code) << label;
              if (err == EIO) {
                Model after = acked;
                Apply(sc.ops[i], positions[i], &after);
                in_flight = after;
                stopped = true;
              }
            }
          }
          const uint64_t before = fs->events();
          f.Close();
          if (before < n && n <= fs->events()) {
            // The failure hit the close: it says so, and the keys are left
            // for a rebuild.
            ASSERT_EQ(f.ErrorCode(), code) << label;
          }
        }
        VerifyAndAfterCrash(*fs, acked, in_flight, label);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// The same failures as device faults with a disk-fault handler: Retry
// completes each change exactly once, so the session ends as if nothing had
// failed; Abort (the handler ends the program) loses no acknowledged change
// and leaves the one in flight whole or not at all, and the file writes
// nothing more, not even as it is destroyed.
TEST_F(CrashSweepTest, DiskFaultRetriedOrAborted) {
  struct Aborted {};
  for (const Scenario& sc : Scenarios()) {
    std::vector<uint32_t> positions;
    std::vector<FaultFileSystem::Event> log;
    Reference(sc, &positions, &log);
    Model all = *model_;
    for (size_t i = 0; i < sc.ops.size(); ++i) {
      Apply(sc.ops[i], positions[i], &all);
    }
    for (uint64_t n = 1; n <= log.size(); ++n) {
      for (int err : {EIO, EROFS}) {
        for (bool retry : {true, false}) {
          auto fs = base_->Clone();
          fs->FailAt(n, err);
          const std::string label =
              std::string(sc.name) + ", " + (err == EIO ? "EIO" : "EROFS") +
              " at " + std::to_string(n) + " (" + Describe(log, n) + "), " +
              (retry ? "retried" : "aborted");
          Model acked = *model_;
          std::optional<Model> in_flight;
          int asked = 0;
          uint64_t at_abort = 0;
          {
            DoorFile f(*fs);
            f.SetFatalHandler(Ignore);
            f.SetDiskFaultHandler([&](const DiskFault& fault) {
              ++asked;
              EXPECT_TRUE(fault.writing) << label;
              EXPECT_EQ(fault.sys_errno, err) << label;
              if (!retry) throw Aborted();
              return true;
            });
            try {
              f.Open();
              ASSERT_EQ(f.ErrorCode(), 0) << label;
              for (size_t i = 0; i < sc.ops.size(); ++i) {
                uint32_t p = positions[i];
                Model after = acked;
                Apply(sc.ops[i], positions[i], &after);
                in_flight = after;
                ASSERT_EQ(RunOp(f, sc.ops[i], &p), 0) << label << ", op " << i;
                ASSERT_EQ(p, positions[i]) << label;
                acked = after;
                in_flight.reset();
              }
              f.Close();
              ASSERT_EQ(f.ErrorCode(), 0) << label;
              ASSERT_TRUE(retry || asked == 0) << label;
            } catch (const Aborted&) {
              at_abort = fs->events();
            }
            EXPECT_EQ(asked, 1) << label;
          }
          if (!retry) {
            EXPECT_EQ(fs->events(), at_abort) << label << ": wrote after it";
          }
          if (retry) {
            ASSERT_TRUE(acked == all) << label << ": not every change acked";
          }
          VerifyAndAfterCrash(*fs, acked, in_flight, label);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// A key file that fails in the middle of a session is rebuilt when the
// change is retried, and the rebuilt keys are marked clean, which tells the
// next open that the records are on disk. So they must be by then: the power
// goes right after, and two more changes overwrite both redo slots; every
// door must still be there, memo and all.
TEST_F(CrashSweepTest, KeysRebuiltInASessionOnlyOverSyncedRecords) {
  const ModelDoor door = MakeDoor("Mid session", "Author 2", "its own memo");
  // The first write to a key file: the dirty header after the first commit.
  uint64_t key_write = 0;
  {
    auto fs = base_->Clone();
    DoorFile f(*fs);
    f.Open();
    PutDoor(f, door);
    f.Add();
    ASSERT_EQ(f.ErrorCode(), 0);
    for (uint64_t i = 0; i < fs->events() && key_write == 0; ++i) {
      const FaultFileSystem::Event& e = fs->log()[i];
      if (e.kind == FaultFileSystem::Event::kWrite &&
          e.file.starts_with("LN.K")) {
        key_write = i + 1;
      }
    }
  }
  ASSERT_NE(key_write, 0u);
  auto fs = base_->Clone();
  Model model = *model_;
  {
    DoorFile f(*fs);
    f.SetFatalHandler(Ignore);
    int asked = 0;
    f.SetDiskFaultHandler([&](const DiskFault&) {
      ++asked;
      return true;
    });
    f.Open();
    fs->FailAt(key_write, EIO);
    PutDoor(f, door);
    f.Add();
    ASSERT_EQ(f.ErrorCode(), 0);
    ASSERT_EQ(asked, 1);
    model[f.Position()] = door;
    fs->KillAt(fs->events() + 1);  // the process dies, before its close
  }
  fs->Crash(CrashMode::kDropUnsynced);
  FatalLog log;
  DoorFile g(*fs);
  g.SetFatalHandler(log.Handler());
  g.Open();
  if (g.ErrorCode() == kKeyFileMustBeRebuilt) g.RebuildKeys();
  ASSERT_EQ(g.ErrorCode(), 0);
  for (int i = 0; i < 2; ++i) {
    const ModelDoor later = MakeDoor("Later " + std::to_string(i), "Z");
    PutDoor(g, later);
    g.Add();
    ASSERT_EQ(g.ErrorCode(), 0);
    model[g.Position()] = later;
  }
  EXPECT_EQ(CheckFile(g, model), "");
  EXPECT_TRUE(log.calls.empty()) << log.calls[0].operation;
}

TEST_F(CrashSweepTest, CreateAndRebuildCutShort) {
  // Create: a crash anywhere leaves either no LN.DAT (create again) or a
  // complete empty file set.
  uint64_t events = 0;
  {
    FaultFileSystem fs;
    DoorFile f(fs);
    f.Create();
    ASSERT_EQ(f.ErrorCode(), 0);
    events = fs.events();
  }
  for (uint64_t n = 1; n <= events; ++n) {
    for (CrashMode mode : {CrashMode::kDropUnsynced, CrashMode::kApplyAll,
                           CrashMode::kTearLast}) {
      FaultFileSystem fs;
      fs.KillAt(n);
      {
        DoorFile f(fs);
        f.Create();
      }
      fs.Crash(mode, n);
      DoorFile g(fs);
      g.Open();
      if (g.ErrorCode() == kFileNotFound) g.Create();
      ASSERT_EQ(g.ErrorCode(), 0) << "create killed at " << n;
      ASSERT_EQ(CheckFile(g, {}), "") << n;
    }
  }
  // RebuildKeys: a crash anywhere leaves keys that open asks to rebuild
  // again, or good ones.
  auto lost = base_->Clone();
  ASSERT_TRUE(lost->Remove("LN.K02").ok());
  {
    auto fs = lost->Clone();
    DoorFile f(*fs);
    f.Open();
    ASSERT_EQ(f.ErrorCode(), kKeyFileMustBeRebuilt);
    const uint64_t before = fs->events();
    f.RebuildKeys();
    ASSERT_EQ(f.ErrorCode(), 0);
    events = fs->events() - before;
  }
  for (uint64_t n = 1; n <= events; ++n) {
    auto fs = lost->Clone();
    {
      DoorFile f(*fs);
      f.Open();
      fs->KillAt(fs->events() + n);
      f.RebuildKeys();
    }
    fs->Crash(CrashMode::kTearLast, n);
    Verify(*fs, *model_, std::nullopt,
           "rebuild killed at " + std::to_string(n));
    if (HasFatalFailure()) return;
  }
}

// A disk may make the key pages durable before the key header that marks
// them dirty (neither is synced before close). The key file then looks like
// a clean tree of the old generation with new pages under it; LN.DAT's newer
// generation is what sends it to the rebuild.
TEST_F(CrashSweepTest, KeyPagesAheadOfTheirHeaderAreRebuilt) {
  for (const char* key : {"LN.K01", "LN.K02"}) {
    SCOPED_TRACE(key);
    auto fs = base_->Clone();
    std::vector<uint8_t> old_key;
    ASSERT_TRUE(fs->Contents(key, &old_key));
    Model m = *model_;
    DoorFile f(*fs);
    f.Open();
    ASSERT_EQ(f.ErrorCode(), 0);
    for (int i = 0; i < 40; ++i) {
      PutDoor(f, MakeDoor("Late " + std::to_string(i), "Author 9"));
      f.Add();
      ASSERT_EQ(f.ErrorCode(), 0);
      m[f.Position()] = MakeDoor("Late " + std::to_string(i), "Author 9");
    }
    f.Close();
    ASSERT_EQ(f.ErrorCode(), 0);
    std::vector<uint8_t> torn;
    ASSERT_TRUE(fs->Contents(key, &torn));
    std::copy(old_key.begin(), old_key.begin() + kf::kPageSize, torn.begin());
    fs->SetContents(key, std::move(torn));
    {
      DoorFile g(*fs);
      g.Open();
      EXPECT_EQ(g.ErrorCode(), kKeyFileMustBeRebuilt);
    }
    Verify(*fs, m, std::nullopt, key);
    if (HasFatalFailure()) return;
  }
}

// The cost of each change: three writes (redo slot, record slot, memo block;
// a delete has no memo write) and one fdatasync of LN.DAT, plus at most
// one of LN.MEM every other change (far fewer: the redo slots carry the
// memos since its last sync). The first change of a session also writes
// each key file's header dirty, but syncs neither. Opening writes the images
// the redo slots hold (the last add's record and memo) and syncs both files.
TEST_F(CrashSweepTest, WritesAndSyncsPerChange) {
  auto fs = base_->Clone();
  DoorFile f(*fs);
  f.Open();
  EXPECT_EQ(fs->writes(), 0u) << "closed cleanly: nothing to replay";
  EXPECT_EQ(fs->syncs(), 0u);
  const uint64_t opened_writes = fs->writes(), opened_syncs = fs->syncs();
  f.ReadByPosition(1);
  f.Rewrite();  // nothing changed: nothing written
  EXPECT_EQ(fs->events(), opened_writes + opened_syncs);
  PutDoor(f, MakeDoor("First", "A"));
  f.Add();
  ASSERT_EQ(f.ErrorCode(), 0);
  EXPECT_EQ(fs->writes() - opened_writes, 2u + 3u);
  EXPECT_EQ(fs->syncs() - opened_syncs, 1u) << "only the commit of LN.DAT";

  struct Count {
    const char* what;
    uint64_t writes, syncs;
  };
  std::vector<Count> counts;
  auto measure = [&](const char* what, auto op) {
    const uint64_t w = fs->writes(), s = fs->syncs();
    op();
    ASSERT_EQ(f.ErrorCode(), 0) << what;
    counts.push_back({what, fs->writes() - w, fs->syncs() - s});
  };
  for (int i = 0; i < 4; ++i) {
    measure("add", [&] {
      PutDoor(f, MakeDoor("More " + std::to_string(i), "A"));
      f.Add();
    });
  }
  for (int i = 0; i < 4; ++i) {
    measure("rewrite", [&] {
      f.ReadByPosition(10 + i);
      SetText(f.D_NAME, "Changed " + std::to_string(i));
      SetText(f.D_COMMTS, "changed memo");
      f.Rewrite();
    });
  }
  for (int i = 0; i < 4; ++i) {
    measure("delete", [&] {
      f.ReadByPosition(20 + i);
      f.Delete();
    });
  }
  uint64_t syncs = 0;
  for (const Count& c : counts) {
    const bool del = std::string(c.what) == "delete";
    EXPECT_EQ(c.writes, del ? 2u : 3u) << c.what;
    EXPECT_LE(c.syncs, 2u) << c.what;
    EXPECT_GE(c.syncs, 1u) << c.what;
    syncs += c.syncs;
  }
  // Twelve changes; LN.MEM is synced for the memos of the adds and
  // rewrites, at most every other change.
  EXPECT_LE(syncs, 12u + 6u);
  for (const Count& c : counts) {
    std::printf("%-8s %llu writes, %llu fdatasyncs\n", c.what,
                static_cast<unsigned long long>(c.writes),
                static_cast<unsigned long long>(c.syncs));
  }
}

}  // namespace
}  // namespace lintel::store
