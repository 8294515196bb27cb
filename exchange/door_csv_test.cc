/*
 * Checks that a door catalogue survives the trip to CSV and back, and that an import which finds a
 * problem adds nothing. The helpers feed CSV text to ImportDoors, take the exported text from a
 * BufferPrinter and collect in a Said what either command reports. Catalogue builds the starting
 * files and returns a Model keyed by door position, against which CheckFile later compares the
 * files. The error tests pin exact messages and exit codes: 1 for problems in the CSV, 2 when the
 * catalogue cannot be opened or the output cannot be written. The last test repeats one import and
 * kills it one event later in each round.
 */
#include "exchange/door_csv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "program/testing/buffer_printer.h"
#include "store/base/testing/fault_file_system.h"
#include "store/door_file.h"
#include "store/testing/door_testing.h"
#include "store/testing/status_testing.h"

namespace lintel::exchange {
namespace {

using store::DoorFile;
using store::FaultFileSystem;
using store::Model;
using store::ModelDoor;

constexpr char kHeader[] =
    "name,version,date,author,registration,cost,bbs,phone,comments\r\n";

// What a command said, line by line.
struct Said {
  std::vector<std::string> out, err;
  // The callbacks hold a pointer to this Said, so it must outlive the Output and stay where it is.
  // Each line is copied into a string, because a view may not outlast the call. The third callback
  // drops its text, so no test can check it.
  Output Sink() {
    return {[this](std::string_view l) { out.emplace_back(l); },
            [this](std::string_view l) { err.emplace_back(l); },
            [](std::string_view) {}};
  }
};

// The returned source owns the text, while the read offset sits behind a shared pointer. The
// lambda's call operator is const and could not change a plain captured counter; copies of the
// source also share one position.
CsvReader::Source FromString(std::string text) {
  auto at = std::make_shared<size_t>(0);
  return [text = std::move(text), at](char* buffer,
                                      size_t size) -> std::ptrdiff_t {
    // The count is cut to what is left. A text of 10 bytes read with a 4-byte buffer gives 4, 4, 2
    // and then 0, and 0 again on further calls.
    const size_t n = std::min(size, text.size() - *at);
    std::memcpy(buffer, text.data() + *at, n);
    *at += n;
    return static_cast<std::ptrdiff_t>(n);
  };
}

int Import(store::FileSystem& fs, const std::string& csv, Said* said) {
  // The name passed here is the prefix of the problem messages, as in "doors.csv:2: name: blank";
  // no file of that name is opened by the test.
  return ImportDoors(fs, "doors.csv", FromString(csv), csv.size(),
                     said->Sink());
}

std::string Export(store::FileSystem& fs, Said* said) {
  program::BufferPrinter printer("out.csv");
  // EXPECT is used because ASSERT needs a function that returns void. The test therefore goes on
  // after a failure, and the return below must cope with an empty job list.
  EXPECT_EQ(ExportDoors(fs, printer, said->Sink()), 0);
  EXPECT_EQ(printer.Jobs().size(), 1u);
  return printer.Jobs().empty() ? "" : printer.Jobs()[0];
}

// Every door in name order, record and memo, as the file holds them.
std::vector<ModelDoor> Doors(store::FileSystem& fs) {
  DoorFile f(fs);
  f.Open();
  EXPECT_OK(f);
  std::vector<ModelDoor> doors;
  f.SetSequence(DoorFile::BY_D_NAME);
  // End of file shows up as a nonzero error code, which is what ends the loop.
  for (f.ReadNext(); f.ErrorCode() == 0; f.ReadNext()) {
    doors.push_back(store::GetDoor(f));
  }
  return doors;
}

Model Catalogue(FaultFileSystem& fs, const std::vector<ModelDoor>& doors) {
  Model model;
  DoorFile f(fs);
  f.Create();
  for (const ModelDoor& d : doors) {
    store::PutDoor(f, d);
    f.Add();
    EXPECT_OK(f);
    // The model's key is the position the file gave the record just added, so the line must come
    // after Add and before the next one.
    model[f.Position()] = d;
  }
  f.Close();
  return model;
}

// The doors are added with zeta first, so the expected order can only come from the name key.
// Fields with a comma or a quote are quoted and their inner quotes doubled. The registration ends
// in "fir" because REG- and the name are cut at the field's 20 characters. An empty memo leaves
// nothing between the last comma and the line end.
TEST(ExportTest, WritesHeaderAndTrimmedFieldsInNameOrder) {
  FaultFileSystem fs;
  Catalogue(fs, {store::MakeDoor("zeta", "Zed", "one\ntwo"),
                 store::MakeDoor("Alpha, \"the\" first", "Ann", "")});
  Said said;
  EXPECT_EQ(Export(fs, &said),
            std::string(kHeader) +
                "\"Alpha, \"\"the\"\" first\",v1.18,01/02/94,Ann,"
                "\"REG-Alpha, \"\"the\"\" fir\",10,"
                "\"BBS of Alpha, \"\"the\"\" first\",555-0100,\r\n"
                // The memo's newline is a CP437 byte 10, its glyph.
                "zeta,v1.4,01/02/94,Zed,REG-zeta,10,BBS of zeta,555-0100,"
                "one\xE2\x97\x99two\r\n");
  EXPECT_TRUE(said.err.empty());
}

TEST(ExportTest, CommentsAreRowsJoinedByLineFeeds) {
  FaultFileSystem fs;
  // A memo is rows of 40 characters without separators, so offset 80 is the start of row 3. The
  // blank row 2 must survive as an empty line to keep "three" in its row, while the blank rows
  // after it are dropped.
  std::string memo(store::kMemoSize, ' ');
  memo.replace(0, 3, "one");
  memo.replace(80, 5, "three");  // row 2 blank, rows 4 to 8 blank
  Catalogue(fs, {store::MakeDoor("d", "a", memo)});
  Said said;
  const std::string csv = Export(fs, &said);
  EXPECT_NE(csv.find(",\"one\n\nthree\"\r\n"), std::string::npos) << csv;
}

TEST(ExportTest, NoCatalogueAndUnwritableFileFail) {
  FaultFileSystem empty;
  program::BufferPrinter printer;
  Said said;
  EXPECT_EQ(ExportDoors(empty, printer, said.Sink()), 2);
  EXPECT_EQ(said.err, std::vector<std::string>{
                          "lintel: cannot open the catalogue: error 2: FILE "
                          "NOT FOUND (there is no LN.DAT here)"});
  EXPECT_TRUE(printer.Jobs().empty());

  FaultFileSystem fs;
  store::CreateNumberedDoors(fs, 3);
  program::BufferPrinter full("out.csv");
  // The fault strikes at close, after the rows have been handed over. The export must still report
  // failure, and the output must count as abandoned and not as a job.
  full.Fail(program::BufferPrinter::Op::kClose, screen::DeviceFault::kGeneral);
  Said said2;
  EXPECT_EQ(ExportDoors(fs, full, said2.Sink()), 2);
  EXPECT_EQ(said2.err,
            std::vector<std::string>{"lintel: cannot write out.csv"});
  EXPECT_TRUE(full.Jobs().empty());
  EXPECT_EQ(full.Abandoned(), 1);
}

// A fixture with every field full of bytes 128 to 255 and memos of 0, 1
// and 8 rows comes back byte for byte through an export and an import into
// an empty folder.
TEST(RoundTripTest, EveryByteComesBack) {
  std::vector<ModelDoor> doors;
  // The counter runs on between calls, so later fields and doors do not start again at 128. It
  // wraps from 255 to 128 by hand, since plain uint8_t arithmetic would go to 0 and leave the high
  // half.
  uint8_t next = 128;
  auto high = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      s.push_back(static_cast<char>(next));
      next = next == 255 ? 128 : next + 1;
    }
    return s;
  };
  for (const int rows : {0, 1, 8}) {
    ModelDoor d;
    d.record = high(store::kRecordSize);
    d.memo = std::string(store::kMemoSize, ' ');
    for (int r = 0; r < rows; ++r) d.memo.replace(r * 40, 40, high(40));
    doors.push_back(d);
  }
  // Leading blanks, inner blanks and a row cut short stay; trailing blanks
  // come back as the blank-fill they were.
  ModelDoor spaced = store::MakeDoor("  two  blanks", "  a  b", "  x\n");
  // Offset 40 is the second memo row. Its leading blanks must come back, while its trailing blank
  // cannot be told from the fill.
  spaced.memo.replace(40, 4, "  y ");
  doors.push_back(spaced);
  // Printable ASCII that CSV treats specially, and the glyphs of control
  // bytes.
  doors.push_back(store::MakeDoor("a,b \"c\"", "\x01\x1F\x7F,\"", "\n\r,"));

  FaultFileSystem from;
  Catalogue(from, doors);
  Said said;
  const std::string csv = Export(from, &said);
  FaultFileSystem to;
  EXPECT_EQ(Import(to, csv, &said), 0) << ::testing::PrintToString(said.err);
  // The same Said served the export, so this also shows that the export put nothing on the normal
  // output.
  EXPECT_EQ(said.out,
            std::vector<std::string>{"Added 5 doors to the catalogue."});
  // The doors are compared in name order and not by position: the export writes them by name, so
  // the import may give them other positions than the source catalogue had.
  EXPECT_EQ(Doors(to), Doors(from));
  EXPECT_EQ(Export(to, &said), csv);
}

TEST(ImportTest, TakesColumnsInAnyOrderAndCase) {
  FaultFileSystem fs;
  Said said;
  // A spreadsheet's export: byte-order mark, CR LF, columns reordered and
  // capitalised, some left out.
  const std::string csv =
      "\xEF\xBB\xBF"
      "Author,NAME,Comments\r\n"
      "Ann,Door One,\"first row\r\nsecond row\"\r\n"
      "Bob,Door Two,\r\n";
  EXPECT_EQ(Import(fs, csv, &said), 0) << ::testing::PrintToString(said.err);
  EXPECT_EQ(said.out,
            std::vector<std::string>{"Added 2 doors to the catalogue."});
  const std::vector<ModelDoor> doors = Doors(fs);
  ASSERT_EQ(doors.size(), 2u);
  ModelDoor one;
  // The record is one run of blank-filled fields. The author starts at 46, after the name (30),
  // version (8) and date (8). The columns missing from the CSV stay blank, and the CR LF inside
  // the quoted comments starts the second memo row at offset 40.
  one.record = std::string(store::kRecordSize, ' ');
  one.record.replace(0, 8, "Door One");
  one.record.replace(46, 3, "Ann");
  one.memo = std::string(store::kMemoSize, ' ');
  one.memo.replace(0, 9, "first row");
  one.memo.replace(40, 10, "second row");
  EXPECT_EQ(doors[0], one);
}

// One table of bad rows, each after the same header and under a catalogue
// that holds "Existing Door": the exact lines on stderr, exit 1, and
// nothing added. A row may stop short of the header's columns: the rest
// are blank.
TEST(ImportTest, EveryProblemIsNamedAndNothingIsAdded) {
  // One character past the name's limit of 30; the next constant is exactly the author's limit of
  // 25.
  const std::string n31(31, 'n');
  const std::string a25(25, 'a');
  struct Case {
    const char* what;
    std::string rows;
    std::vector<std::string> err;
  };
  // Widths count characters, not bytes: 29 letters and one two-byte character make a name of 30
  // that fits, though it takes 31 bytes. A repeated name is reported on the later line and points
  // to the earlier one. "Too,many" has nine commas and so ten fields, one more than the header;
  // "Too,few" is accepted as a short row and fails only for its blank author. The unclosed quote
  // stands last because it swallows the rest of the text.
  const Case cases[] = {
      {"a field longer than its width",
       "Door," + std::string(9, 'v') + ",,Al,,12345,,,\r\n" + n31 + ",,,Al\r\n",
       {"doors.csv:2: version: 9 characters, at most 8",
        "doors.csv:2: cost: 5 characters, at most 4",
        "doors.csv:3: name: 31 characters, at most 30"}},
      {"a field just at its width is fine, a non-ASCII character counts one",
       std::string(29, 'n') + "\xC3\x87," + "\xC3\xBC" + std::string(7, 'v') +
           ",," + a25 + "\r\n",
       {}},
      {"a character with no CP437 code",
       "Euro \xE2\x82\xAC,,,Al\r\nTab,,,A\tl\r\n",
       {"doors.csv:2: name: the character U+20AC has no CP437 code",
        "doors.csv:3: author: the control character U+0009 has no CP437 "
        "code"}},
      {"not UTF-8",
       "Latin \xE9,,,Al\r\n",
       {"doors.csv:2: name: not valid UTF-8"}},
      {"blank name or author",
       ",,,Al\r\nDoor,,,\r\n   ,,,  \r\n",
       {"doors.csv:2: name: blank", "doors.csv:3: author: blank",
        "doors.csv:4: name: blank", "doors.csv:4: author: blank"}},
      {"a name in the catalogue, in another case",
       "EXISTING door,,,Al\r\n",
       {"doors.csv:2: name: 'EXISTING door' is already in the catalogue"}},
      {"a name twice in the file, letter case ignored",
       "Twice,,,Al\r\nOther,,,Al\r\ntWICE,,,Al\r\n",
       {"doors.csv:4: name: 'tWICE' is also on line 2"}},
      {"comments too long",
       "D1,,,A,,,,,\"" + std::string(41, 'c') +
           "\"\r\nD2,,,A,,,,,\"1\n2\n3\n4\n5\n6\n7\n8\n9\"\r\n",
       {"doors.csv:2: comments: row 1: 41 characters, at most 40",
        "doors.csv:3: comments: 9 rows, at most 8"}},
      {"malformed lines",
       "Door \"x\",,,Al\r\n\"Door\"y,,,Al\r\nToo,many,,Al,,,,,,\r\nToo,few\r\n"
       "\"Open,,,Al\r\n",
       {"doors.csv:2: name: a quote inside a field that does not begin with "
        "one",
        "doors.csv:3: name: text after the closing quote",
        "doors.csv:4: line: 10 fields, the header has 9",
        "doors.csv:5: author: blank",
        "doors.csv:6: name: a quoted field that is not closed"}},
  };
  for (const Case& c : cases) {
    FaultFileSystem fs;
    const Model model =
        Catalogue(fs, {store::MakeDoor("Existing Door", "Someone")});
    Said said;
    const int code = Import(fs, kHeader + c.rows, &said);
    // An empty list marks rows that must import, so the checks for an unchanged catalogue below do
    // not apply.
    if (c.err.empty()) {
      EXPECT_EQ(code, 0) << c.what << ::testing::PrintToString(said.err);
      continue;
    }
    EXPECT_EQ(code, 1) << c.what;
    // The summary line follows the listed problems and counts problems, not rows: the first case
    // has three from two rows.
    std::vector<std::string> expected = c.err;
    expected.push_back("lintel: doors.csv: " + std::to_string(c.err.size()) +
                       (c.err.size() == 1 ? " problem" : " problems") +
                       "; no door was added");
    EXPECT_EQ(said.err, expected) << c.what;
    EXPECT_TRUE(said.out.empty()) << c.what;
    DoorFile f(fs);
    f.Open();
    EXPECT_EQ(store::CheckFile(f, model), "") << c.what;
    f.Close();
    // Nothing of the new set is left beside the catalogue.
    EXPECT_EQ(fs.Names(), (std::vector<std::string>{"LN.DAT", "LN.K01",
                                                    "LN.K02", "LN.MEM"}))
        << c.what;
  }
}

TEST(ImportTest, HeaderProblems) {
  // The last case has a row without name or author, yet only the header's problems are expected.
  // In the escape case each byte outside printable ASCII becomes one question mark, so the
  // two-byte letter gives two. The expected literal is split there because two question marks
  // followed by a quote would form a trigraph.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {"doors.csv:1: header: the file is empty"}},
      {"name,author,Colour\r\nx,y,z\r\n",
       {"doors.csv:1: header: unknown column 'Colour'"}},
      // What goes to the terminal is never a control sequence.
      {"name,author,\"\x1b[2J\xc3\xa9\"\r\n",
       {"doors.csv:1: header: unknown column '?[2J?"
        "?'"}},
      {"name,Name,author\r\n", {"doors.csv:1: header: column 'name' twice"}},
      {"version,cost\r\n1,2\r\n",
       {"doors.csv:1: header: no 'name' column",
        "doors.csv:1: header: no 'author' column"}},
  };
  for (const auto& [csv, err] : cases) {
    FaultFileSystem fs;
    Said said;
    EXPECT_EQ(Import(fs, csv, &said), 1) << csv;
    std::vector<std::string> expected = err;
    expected.push_back("lintel: doors.csv: " + std::to_string(err.size()) +
                       (err.size() == 1 ? " problem" : " problems") +
                       "; no door was added");
    EXPECT_EQ(said.err, expected) << csv;
    // The catalogue made for the import goes with it.
    EXPECT_EQ(fs.Names(), std::vector<std::string>{}) << csv;
  }
}

TEST(ImportTest, ListsAHundredProblemsThenCountsTheRest) {
  FaultFileSystem fs;
  std::string csv = kHeader;
  // Each row has an author but no name, so it adds exactly one problem.
  for (int i = 0; i < 150; ++i) csv += ",,,Al\r\n";
  Said said;
  EXPECT_EQ(Import(fs, csv, &said), 1);
  ASSERT_EQ(said.err.size(), 102u);
  EXPECT_EQ(said.err[0], "doors.csv:2: name: blank");
  EXPECT_EQ(said.err[99], "doors.csv:101: name: blank");
  EXPECT_EQ(said.err[100], "lintel: 50 more problems not listed");
  EXPECT_EQ(said.err[101],
            "lintel: doors.csv: 150 problems; no door was added");
}

TEST(ImportTest, ReadOnlyCatalogueIsRefused) {
  FaultFileSystem fs;
  const Model model = store::CreateNumberedDoors(fs, 2);
  fs.SetWriteBit("LN.DAT", false);
  Said said;
  // The row itself is valid, so the exit code 2 comes from the catalogue and not from the CSV.
  EXPECT_EQ(Import(fs, std::string(kHeader) + "New,,,A\r\n", &said), 2);
  EXPECT_EQ(said.err, std::vector<std::string>{
                          "lintel: cannot open the catalogue: error 67: FILE "
                          "OPENED READ-ONLY"});
}

// The import cut short at every write and sync, then the power lost: the
// catalogue is the old one, or the old one with every new door.
TEST(ImportTest, KilledAnywhereLeavesOldOrWholeNew) {
  FaultFileSystem base;
  Model before = store::CreateNumberedDoors(base, 5);
  const std::vector<ModelDoor> added = {
      store::MakeDoor("New A", "Ann", "memo a"),
      store::MakeDoor("New B", "Bob", ""),
      store::MakeDoor("New C", "Ann", "memo c")};
  // The new doors come at the next positions, in the file's order.
  Model after = before;
  // Positions start at 1 without gaps, so the size is also the last position in use: with 5 old
  // doors the new ones get 6, 7 and 8. The added doors are listed in name order, so the export
  // below keeps their order.
  uint32_t position = static_cast<uint32_t>(before.size());
  for (const ModelDoor& d : added) after[++position] = d;
  // The CSV: the new doors exported from a catalogue of their own.
  std::string csv;
  {
    FaultFileSystem scratch;
    Catalogue(scratch, added);
    Said said;
    csv = Export(scratch, &said);
  }
  uint64_t events = 0;
  {
    // A run without a fault on a clone counts the events and proves that the finished import
    // matches the expected model. The base itself must stay untouched, since each round below
    // clones it again.
    auto fs = base.Clone();
    Said said;
    ASSERT_EQ(Import(*fs, csv, &said), 0);
    events = fs->events();
    DoorFile f(*fs);
    f.Open();
    ASSERT_EQ(store::CheckFile(f, after), "");
  }
  // Guards against a count so small that the loop below would test next to nothing.
  ASSERT_GT(events, 10u);
  for (uint64_t n = 1; n <= events; ++n) {
    for (const auto mode : {FaultFileSystem::CrashMode::kDropUnsynced,
                            FaultFileSystem::CrashMode::kApplyAll,
                            FaultFileSystem::CrashMode::kApplySubset}) {
      auto fs = base.Clone();
      fs->KillAt(n);
      Said said;
      (void)Import(*fs, csv, &said);
      fs->Crash(mode, n);
      DoorFile f(*fs);
      f.Open();
      // Stale key files are an allowed result of the crash. They are rebuilt from the records
      // first, and the contents are judged afterwards.
      if (f.ErrorCode() == store::kKeyFileMustBeRebuilt) f.RebuildKeys();
      ASSERT_OK(f) << "killed at event " << n;
      // CheckFile returns an empty text for a match, so one of the two must be empty; a catalogue
      // with only some of the new doors differs from both.
      const std::string old_diff = store::CheckFile(f, before);
      const std::string new_diff = store::CheckFile(f, after);
      EXPECT_TRUE(old_diff.empty() || new_diff.empty())
          << "killed at event " << n << " of " << events << ", crash mode "
          << static_cast<int>(mode) << ": " << old_diff << " / " << new_diff;
    }
  }
}

}  // namespace
}  // namespace lintel::exchange
