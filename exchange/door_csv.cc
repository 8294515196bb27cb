#include "exchange/door_csv.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "screen/terminal/cp437.h"
#include "store/base/run_sort.h"
#include "store/base/status.h"
#include "store/bulk_add.h"
#include "store/door_file.h"

namespace lintel::exchange {
namespace {

using store::DoorFile;
using store::kDoorFields;
using store::Status;

constexpr size_t kMemoColumn = 8;
constexpr int kMemoRows = 8;
constexpr int kMemoWidth = 40;
constexpr size_t kWriteBlock = 1 << 20;
// The in-file name check sorts the names in this much memory, spilling
// sorted runs beside the catalogue beyond it.
constexpr size_t kNameSortBudget = 4 << 20;
constexpr char kNameSortSpill[] = "LN.NAMES.SRT";

// The progress line: shown once the work has taken half a second, then
// brought up to date a few times a second, and taken away at the end.
class ProgressLine {
 public:
  ProgressLine(const Output& output, const char* verb, uint64_t total)
      : output_(output),
        verb_(verb),
        total_(total),
        start_(Clock::now()),
        next_(start_ + std::chrono::milliseconds(500)) {}
  ~ProgressLine() {
    if (shown_) output_.progress("");
  }

  // `done` doors so far, `part` of `total` (doors or bytes) done.
  void Update(uint64_t done, uint64_t part) {
    if ((done & 1023) != 0 || !output_.progress) return;
    const Clock::time_point now = Clock::now();
    if (now < next_) return;
    next_ = now + std::chrono::milliseconds(200);
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::string line =
        std::string(verb_) + ": " + std::to_string(done) + " doors";
    if (total_ > 0) {
      line += ", " +
              std::to_string(std::min<uint64_t>(part * 100 / total_, 100)) +
              "%";
    }
    line += ", " + std::to_string(static_cast<uint64_t>(done / seconds)) +
            " doors/s";
    output_.progress(line);
    shown_ = true;
  }

 private:
  using Clock = std::chrono::steady_clock;
  const Output& output_;
  const char* verb_;
  uint64_t total_;
  Clock::time_point start_;
  Clock::time_point next_;
  bool shown_ = false;
};

std::string CodeText(int16_t code) {
  return "error " + std::to_string(code) + ": " +
         std::string(Status::TextOf(code));
}

// Appends the CP437 bytes, without their trailing blanks, as UTF-8.
// Printable ASCII is its own UTF-8: a run of it goes in as it stands.
void AppendText(const char* bytes, size_t n, std::string* out) {
  while (n > 0 && bytes[n - 1] == ' ') --n;
  auto printable = [](char c) { return c >= 0x20 && c < 0x7F; };
  size_t i = 0;
  while (i < n) {
    size_t j = i;
    while (j < n && printable(bytes[j])) ++j;
    out->append(bytes + i, j - i);
    if (j < n)
      out->append(screen::Cp437ToUtf8(static_cast<uint8_t>(bytes[j++])));
    i = j;
  }
}

// The record buffer and the record's memo as one CSV row, CR LF included.
void AppendRow(const DoorFile& ln, const store::MemoBuffer::Text& memo_text,
               std::string* row, std::string* out) {
  for (size_t f = 0; f < kDoorFields.size(); ++f) {
    const std::span<const char> field = kDoorFields[f].In(ln);
    row->clear();
    AppendText(field.data(), field.size(), row);
    AppendCsvField(*row, out);
    out->push_back(',');
  }
  const char* memo = memo_text.data();
  int rows = kMemoRows;
  auto blank = [&](int r) {
    return std::all_of(memo + r * kMemoWidth, memo + (r + 1) * kMemoWidth,
                       [](char c) { return c == ' '; });
  };
  while (rows > 0 && blank(rows - 1)) --rows;
  row->clear();
  for (int r = 0; r < rows; ++r) {
    if (r > 0) row->push_back('\n');
    AppendText(memo + r * kMemoWidth, kMemoWidth, row);
  }
  AppendCsvField(*row, out);
  out->append(kCsvLineEnd);
}

// Opens the catalogue for a command; on failure says why on err. With
// `create`, a catalogue is made when there is none, and *created says so.
bool OpenCatalogue(DoorFile& ln, bool create, const Output& output,
                   bool* created = nullptr) {
  ln.Open();
  if (ln.ErrorCode() == store::kFileNotFound && create) {
    ln.Create();
    if (created != nullptr) *created = ln.ErrorCode() == 0;
  }
  if (ln.ErrorCode() == store::kKeyFileMustBeRebuilt && create) {
    ln.RebuildKeys();
  }
  const int16_t code = ln.ErrorCode();
  if (code == 0 || (code == store::kReadOnly && !create)) return true;
  std::string line = "lintel: cannot open the catalogue: " + CodeText(code);
  if (code == store::kKeyFileMustBeRebuilt) {
    line += " (start lintel once to rebuild them)";
  } else if (code == store::kFileNotFound) {
    line += " (there is no LN.DAT here)";
  }
  output.err(line);
  return false;
}

}  // namespace

// A command writing a file waits on it as long as it takes.
class Patient final : public program::PrintWait {
 public:
  bool Waiting(std::size_t) override { return true; }
};

int ExportDoors(store::FileSystem& fs, program::Printer& to,
                const Output& output) {
  Patient wait;
  DoorFile ln(fs);
  int16_t fatal = 0;
  ln.SetFatalHandler(
      [&](std::string_view, int16_t code, std::string_view) { fatal = code; });
  if (!OpenCatalogue(ln, /*create=*/false, output)) return 2;
  auto write_failed = [&] {
    to.Abandon();
    output.err("lintel: cannot write " + to.Name());
    return 2;
  };
  if (to.Open(wait)) {
    output.err("lintel: cannot write " + to.Name() +
               ": not a place for a new file (a folder, a file of the "
               "catalogue, or a folder this user may not write in)");
    return 2;
  }
  std::string out, row;
  out.reserve(kWriteBlock + 4096);
  for (size_t c = 0; c < kColumns.size(); ++c) {
    if (c > 0) out.push_back(',');
    out.append(kColumns[c]);
  }
  out.append(kCsvLineEnd);
  auto flush = [&] {
    size_t sent = 0;
    const bool ok = !to.Write(out, &sent, wait);
    out.clear();
    return ok;
  };
  ProgressLine progress(output, "exporting", ln.RecordCount());
  uint64_t doors = 0;
  ln.SetSequence(DoorFile::BY_D_NAME);
  for (;;) {
    ln.ReadNext();
    if (ln.ErrorCode() == store::kRecordNotAvailable) break;
    const store::MemoBuffer::Text& memo = ln.D_COMMTS.Load();
    if (ln.ErrorCode() != 0 || fatal != 0) {
      to.Abandon();
      output.err("lintel: cannot read the catalogue: " +
                 CodeText(fatal != 0 ? fatal : ln.ErrorCode()));
      return 2;
    }
    AppendRow(ln, memo, &row, &out);
    ++doors;
    progress.Update(doors, doors);
    if (out.size() >= kWriteBlock && !flush()) return write_failed();
  }
  if (!flush() || to.Close(/*whole=*/true, wait)) return write_failed();
  return 0;
}

namespace {

// One problem of the file, for the list on err.
struct Problem {
  int64_t line;
  uint64_t order;  // when found, to keep one line's problems in order
  std::string text;
  bool operator<(const Problem& o) const {
    return line != o.line ? line < o.line : order < o.order;
  }
};

// The problems with the lowest line numbers, up to kMaxProblems, and how
// many there were.
class Problems {
 public:
  explicit Problems(std::string_view file) : file_(file) {}
  void Add(int64_t line, std::string_view field, std::string_view what) {
    ++count_;
    if (kept_.size() == kMaxProblems &&
        !(Problem{line, count_, {}} < *std::prev(kept_.end()))) {
      return;
    }
    kept_.insert({line, count_,
                  file_ + ":" + std::to_string(line) + ": " +
                      std::string(field) + ": " + std::string(what)});
    if (kept_.size() > kMaxProblems) kept_.erase(std::prev(kept_.end()));
  }
  uint64_t count() const { return count_; }
  void Say(const Output& output) const {
    for (const Problem& p : kept_) output.err(p.text);
    if (count_ > kept_.size()) {
      output.err("lintel: " + std::to_string(count_ - kept_.size()) +
                 " more problems not listed");
    }
  }

 private:
  std::string file_;
  std::set<Problem> kept_;
  uint64_t count_ = 0;
};

// A name of the file, folded as the name key folds it, and its line.
struct NameEntry {
  std::array<uint8_t, 30> key;
  std::array<char, 30> name;  // as the file spells it
  int64_t line;
  bool operator<(const NameEntry& o) const {
    const int c = std::memcmp(key.data(), o.key.data(), key.size());
    return c != 0 ? c < 0 : line < o.line;
  }
  // The same order as words, for a sort by key that keeps the adding
  // order (the line order) of equal keys.
  std::array<uint64_t, 4> SortKey() const {
    std::array<uint64_t, 4> words{};
    for (size_t i = 0; i < key.size(); ++i) {
      words[i / 8] |= uint64_t{key[i]} << (56 - 8 * (i % 8));
    }
    return words;
  }
};

// The UTF-8 text as CP437 bytes into `out` (blank-filled to `width`), or
// what is wrong with it.
std::optional<std::string> ToCp437(std::string_view text, size_t width,
                                   char* out) {
  screen::Utf8Reader reader;
  size_t n = 0;
  size_t chars = 0;
  bool bad_utf8 = false;
  std::optional<std::string> problem;
  for (size_t i = 0; i < text.size();) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    uint8_t byte;
    if (b < 0x80 && !reader.InChar()) {
      ++i;
      if (b < 0x20 || b == 0x7F) {
        if (!problem) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "U+%04X", b);
          problem = std::string("the control character ") + hex +
                    " has no CP437 code";
        }
        ++chars;
        continue;
      }
      byte = b;
    } else {
      const screen::Utf8Reader::Step step = reader.Take(b);
      if (step != screen::Utf8Reader::Step::kAgain) ++i;
      if (step == screen::Utf8Reader::Step::kMore) continue;
      if (step != screen::Utf8Reader::Step::kChar) {
        bad_utf8 = true;
        continue;
      }
      const std::optional<uint8_t> c = screen::UnicodeToCp437(reader.Char());
      if (!c) {
        ++chars;
        if (!problem) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "U+%04X",
                        static_cast<unsigned>(reader.Char()));
          problem = std::string("the character ") + hex + " has no CP437 code";
        }
        continue;
      }
      byte = *c;
    }
    if (n < width) out[n] = static_cast<char>(byte);
    ++n;
    ++chars;
  }
  if (reader.InChar()) bad_utf8 = true;
  if (bad_utf8) return std::string("not valid UTF-8");
  if (problem) return problem;
  if (chars > width) {
    return std::to_string(chars) + " characters, at most " +
           std::to_string(width);
  }
  std::memset(out + n, ' ', width - n);
  return std::nullopt;
}

}  // namespace

int ImportDoors(store::FileSystem& fs, std::string_view file,
                const CsvReader::Source& in, uint64_t size,
                const Output& output) {
  const std::string name(file);
  DoorFile ln(fs);
  int16_t fatal = 0;
  ln.SetFatalHandler(
      [&](std::string_view, int16_t code, std::string_view) { fatal = code; });
  bool created = false;
  if (!OpenCatalogue(ln, /*create=*/true, output, &created)) return 2;
  // A catalogue made for an import that fails goes again: a file with
  // mistakes leaves the folder as it was. The lock held since it was made
  // kept everyone else out of it.
  struct Unmake {
    store::FileSystem& fs;
    DoorFile& ln;
    const bool& created;
    bool keep = false;
    ~Unmake() {
      if (!created || keep) return;
      ln.Close();
      for (const std::string_view f :
           {store::kDoorKeys[0].file, store::kDoorKeys[1].file,
            std::string_view("LN.MEM"), std::string_view("LN.DAT")}) {
        (void)fs.Remove(f);
      }
      (void)fs.SyncDir();
    }
  } unmake{fs, ln, created};

  Problems problems(name);
  CsvReader csv(in);
  auto read_failed = [&] {
    output.err("lintel: cannot read " + name);
    return 2;
  };

  // The header: which field each column fills.
  CsvReader::Result r = csv.Next();
  if (r == CsvReader::Result::kFailed) return read_failed();
  std::vector<int> column_of;  // index in kColumns for each CSV column
  std::array<bool, kColumns.size()> present{};
  if (r == CsvReader::Result::kEnd) {
    problems.Add(1, "header", "the file is empty");
  } else if (r == CsvReader::Result::kBad) {
    problems.Add(csv.line(), "header", csv.problem());
  } else {
    for (const std::string& cell : csv.fields()) {
      std::string lower;
      for (const char c : cell) {
        lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a')
                                             : c);
      }
      while (!lower.empty() && lower.back() == ' ') lower.pop_back();
      lower.erase(0, lower.find_first_not_of(' '));
      const auto it = std::find(kColumns.begin(), kColumns.end(), lower);
      if (it == kColumns.end()) {
        // Shown as printable ASCII only: the name goes to a terminal.
        std::string shown;
        for (const char ch : cell.substr(0, 40)) {
          shown.push_back(ch >= 0x20 && ch < 0x7F ? ch : '?');
        }
        problems.Add(csv.line(), "header", "unknown column '" + shown + "'");
        column_of.push_back(-1);
        continue;
      }
      const int c = static_cast<int>(it - kColumns.begin());
      if (present[c]) {
        problems.Add(csv.line(), "header", "column '" + lower + "' twice");
      }
      present[c] = true;
      column_of.push_back(c);
    }
    for (const int required : {0, 3}) {
      if (!present[required]) {
        problems.Add(csv.line(), "header",
                     "no '" + std::string(kColumns[required]) + "' column");
      }
    }
  }
  const bool header_ok = problems.count() == 0;

  // The rows: each checked on its own, its name put aside for the name
  // checks, and added to the new set while no problem has been found.
  std::unique_ptr<store::BulkAdd> add;
  Status staging;
  if (header_ok) staging = store::BulkAdd::Start(fs, ln, &add);
  if (!staging.ok()) {
    output.err("lintel: cannot add to the catalogue: " +
               CodeText(staging.code()));
    return 2;
  }
  store::RunSort<NameEntry> names(fs, kNameSortSpill, kNameSortBudget);
  ProgressLine progress(output, "importing", size);
  uint64_t rows = 0;
  store::DoorRecord door;
  std::array<char, store::kMemoSize> memo;
  std::array<uint8_t, store::kRecordSize> packed;
  while (header_ok) {
    r = csv.Next();
    if (r == CsvReader::Result::kEnd) break;
    if (r == CsvReader::Result::kFailed) return read_failed();
    ++rows;
    progress.Update(rows, csv.offset());
    const int64_t line = csv.line();
    const std::vector<std::string>& cells = csv.fields();
    if (r == CsvReader::Result::kBad) {
      const size_t f = csv.problem_field();
      problems.Add(line,
                   f < column_of.size() && column_of[f] >= 0
                       ? kColumns[column_of[f]]
                       : std::string_view("line"),
                   csv.problem());
      continue;
    }
    if (cells.size() > column_of.size()) {
      problems.Add(line, "line",
                   std::to_string(cells.size()) + " fields, the header has " +
                       std::to_string(column_of.size()));
      continue;
    }
    store::FillRecord(door, ' ');
    memo.fill(' ');
    bool name_ok = true;
    for (size_t i = 0; i < cells.size(); ++i) {
      const size_t c = static_cast<size_t>(column_of[i]);
      if (c == kMemoColumn) {
        size_t start = 0;
        int row = 0;
        for (;; ++row) {
          const size_t end = cells[i].find('\n', start);
          const std::string_view text = std::string_view(cells[i]).substr(
              start,
              end == std::string::npos ? std::string::npos : end - start);
          if (row < kMemoRows) {
            std::optional<std::string> bad =
                ToCp437(text, kMemoWidth, memo.data() + row * kMemoWidth);
            if (bad) {
              problems.Add(line, kColumns[c],
                           "row " + std::to_string(row + 1) + ": " + *bad);
            }
          }
          if (end == std::string::npos) break;
          start = end + 1;
        }
        if (row >= kMemoRows) {
          problems.Add(line, kColumns[c],
                       std::to_string(row + 1) + " rows, at most " +
                           std::to_string(kMemoRows));
        }
        continue;
      }
      const std::span<char> field = kDoorFields[c].In(door);
      std::optional<std::string> bad =
          ToCp437(cells[i], field.size(), field.data());
      if (bad) {
        problems.Add(line, kColumns[c], *bad);
        if (c == 0) name_ok = false;
      }
    }
    for (const size_t c : {size_t{0}, size_t{3}}) {
      const std::span<const char> field = kDoorFields[c].In(door);
      if (std::all_of(field.begin(), field.end(),
                      [](char ch) { return ch == ' '; })) {
        problems.Add(line, kColumns[c], "blank");
        if (c == 0) name_ok = false;
      }
    }
    if (name_ok) {
      NameEntry e;
      store::KeyOfBuffer(0, door, e.key.data());
      e.name = door.D_NAME;
      e.line = line;
      staging = names.Add(e);
      if (!staging.ok()) break;
    }
    if (problems.count() > 0) {
      add.reset();
      continue;
    }
    store::PackRecord(door, packed.data());
    staging =
        add->Add(packed.data(), reinterpret_cast<const uint8_t*>(memo.data()));
    if (!staging.ok()) break;
  }
  if (!staging.ok()) {
    output.err("lintel: cannot add to the catalogue: " +
               CodeText(staging.code()));
    return 2;
  }

  // The names: twice in the file, or already in the catalogue. The file's
  // names in key order meet the name key's, walked from the start.
  ln.SetSequence(DoorFile::BY_D_NAME);
  bool catalogue_left = true;
  std::array<uint8_t, 30> catalogue_key{};
  auto next_catalogue = [&] {
    ln.ReadNext();
    catalogue_left = ln.ErrorCode() == 0 && fatal == 0;
    if (catalogue_left) store::KeyOfBuffer(0, ln, catalogue_key.data());
  };
  next_catalogue();
  std::optional<NameEntry> first;  // the first line of the name in hand
  staging = names.Finish([&](const NameEntry& e) {
    auto quoted = [&] {
      std::string s = "'";
      AppendText(e.name.data(), e.name.size(), &s);
      return s + "'";
    };
    if (first && first->key == e.key) {
      problems.Add(
          e.line, "name",
          quoted() + " is also on line " + std::to_string(first->line));
      return Status::Ok();
    }
    first = e;
    while (catalogue_left &&
           std::memcmp(catalogue_key.data(), e.key.data(), 30) < 0) {
      next_catalogue();
    }
    if (catalogue_left && catalogue_key == e.key) {
      problems.Add(e.line, "name", quoted() + " is already in the catalogue");
    }
    return Status::Ok();
  });
  if (fatal != 0) staging = Status(fatal);
  if (!staging.ok()) {
    output.err("lintel: cannot check the names: " + CodeText(staging.code()));
    return 2;
  }

  if (problems.count() > 0) {
    add.reset();
    problems.Say(output);
    output.err("lintel: " + name + ": " + std::to_string(problems.count()) +
               (problems.count() == 1 ? " problem" : " problems") +
               "; no door was added");
    return 1;
  }
  const uint64_t added = add->added();
  if (added > 0) {
    output.progress("importing: building the keys");
    staging = add->Finish();
    output.progress("");
    if (!staging.ok()) {
      output.err("lintel: cannot add to the catalogue: " +
                 CodeText(staging.code()));
      return 2;
    }
  }
  add.reset();
  unmake.keep = true;
  ln.Close();
  output.out("Added " + std::to_string(added) +
             (added == 1 ? " door" : " doors") + " to the catalogue.");
  return 0;
}

}  // namespace lintel::exchange
