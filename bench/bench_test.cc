// The harness on its own: the catalogue, the SQLite side checked against a
// plain in-memory model of the two keys, and the number formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bench/catalogue.h"
#include "bench/harness.h"
#include "bench/side.h"
#include "bench/sqlite_side.h"

namespace lintel::bench {
namespace {

// The two keys as sorted vectors: names folded, authors folded then position.
class ModelSide : public Side {
 public:
  // Door i of the catalogue gets position i + 1, as positions count from 1 throughout this class.
  ModelSide(const Catalogue& catalogue, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) Add(catalogue.Make(i));
  }
  std::string_view name() const override { return "model"; }

  void NameRows(std::string_view from, int rows, Page& page) override {
    // Folded into a string of its own before Fill clears `page`, because `from` may be a view into
    // that same page: the SQLite test below passes the name in a[5] and reads into `a`.
    std::string key = Folded(from);
    Sorted();
    // Finds the first name not less than the key; a key beyond the last name gives an empty page.
    // The search trims names while the sort compares whole fields. Both give one order as long as
    // no name holds a byte below the space, which CatalogueTest checks.
    auto it = std::lower_bound(
        by_name_.begin(), by_name_.end(), key, [&](uint32_t p, const auto& k) {
          return Folded(Trimmed(FieldOf(doors_[p - 1].record, kName))) < k;
        });
    Fill(it, by_name_.end(), page, rows);
  }
  void NamePageBefore(const Entry& anchor, Page& page) override {
    Sorted();
    auto it = std::find(by_name_.begin(), by_name_.end(), anchor.position);
    // Takes the rows just before the anchor, in ascending order and without the anchor itself. The
    // minimum stops at the start of the list: an anchor at index 3 gives three rows, the first
    // door an empty page.
    Fill(it - std::min<ptrdiff_t>(kPageRows, it - by_name_.begin()), it, page);
  }
  void AuthorPage(const Entry& anchor, Page& page) override {
    Sorted();
    // Looks for the position, not the author's text, so the page starts at exactly this door even
    // where one author has many.
    auto it = std::find(by_author_.begin(), by_author_.end(), anchor.position);
    Fill(it, by_author_.end(), page);
  }
  void ReadByPosition(uint32_t position, Door& door) override {
    // at() throws for a position past the end, and for 0 too, because the unsigned subtraction
    // wraps round.
    door = doors_.at(position - 1);
  }
  void Add(const Door& door) override {
    doors_.push_back(door);
    by_name_.push_back(uint32_t(doors_.size()));
    by_author_.push_back(uint32_t(doors_.size()));
    // Sorting waits for the next read, so building 20000 doors costs one sort and not one per
    // door.
    sorted_ = false;
  }
  uint64_t Syncs() const override { return 0; }
  // Nothing to rebuild: Sorted() makes both orders again from doors_ whenever they are stale.
  void RebuildKeys() override {}
  void Open() override {}
  void Close() override {}
  void FirstPage(Page& page) override {
    Sorted();
    Fill(by_name_.begin(), by_name_.end(), page);
  }

 private:
  using Iter = std::vector<uint32_t>::iterator;
  void SortBy(std::vector<uint32_t>& v, Field field) {
    std::sort(v.begin(), v.end(), [&](uint32_t a, uint32_t b) {
      // The position breaks ties, so doors of one author follow in the order they were added. With
      // no two keys equal, the unstable std::sort still has one possible result.
      return std::make_tuple(Folded(FieldOf(doors_[a - 1].record, field)), a) <
             std::make_tuple(Folded(FieldOf(doors_[b - 1].record, field)), b);
    });
  }
  void Fill(Iter from, Iter to, Page& page, int rows = kPageRows) {
    page.clear();
    for (; from != to && int(page.size()) < rows; ++from) {
      page.push_back({*from, doors_[*from - 1].record});
    }
  }
  // Has to run before by_name_ or by_author_ is searched, as lower_bound needs sorted input and
  // the page order comes straight from these vectors.
  void Sorted() {
    if (sorted_) return;
    SortBy(by_name_, kName);
    SortBy(by_author_, kAuthor);
    sorted_ = true;
  }
  std::vector<Door> doors_;
  std::vector<uint32_t> by_name_, by_author_;
  bool sorted_ = false;
};

// An empty list gives an empty string, so comparing with "" passes when nothing was reported and
// otherwise prints the reports in the failure.
std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

TEST(CatalogueTest, DeterministicUniqueAcrossCaseAndOrderSafe) {
  Catalogue catalogue(42);
  std::set<std::string> names, authors;
  int blank_memos = 0, mixed_case_names = 0;
  constexpr int kCount = 50000;
  for (int i = 0; i < kCount; ++i) {
    Door door = catalogue.Make(i);
    std::string_view name = Trimmed(FieldOf(door.record, kName));
    ASSERT_FALSE(name.empty()) << i;
    // Inserting the folded name also catches two names that differ just in case.
    ASSERT_TRUE(names.insert(Folded(name)).second) << "duplicate " << name;
    authors.insert(Folded(FieldOf(door.record, kAuthor)));
    if (Folded(name) != name) ++mixed_case_names;
    // Nothing between 'Z' and 'a', nothing outside printable ASCII: the two
    // stores' case folding must give one order.
    auto unsafe = std::find_if(
        door.record.begin(), door.record.end(),
        [](char c) { return c < ' ' || c > '~' || (c > 'Z' && c < 'a'); });
    // The message reads *unsafe, which is valid there because it is built when the assertion
    // fails, with the iterator short of the end.
    ASSERT_EQ(unsafe, door.record.end())
        << "door " << i << " holds byte " << int(*unsafe);
    if (door.memo == Memo{} || std::all_of(door.memo.begin(), door.memo.end(),
                                           [](char c) { return c == ' '; })) {
      ++blank_memos;
    }
  }
  EXPECT_TRUE(catalogue.Make(12345).record == catalogue.Make(12345).record);
  EXPECT_GT(authors.size(), 5000u);
  EXPECT_LE(authors.size(), size_t(kDistinctAuthors));
  // With 50000 doors the bounds are more than 25000 names in mixed case and between 5000 and 25000
  // blank memos.
  EXPECT_GT(mixed_case_names, kCount / 2);
  EXPECT_GT(blank_memos, kCount / 10);
  EXPECT_LT(blank_memos, kCount / 2);
}

TEST(SqliteSideTest, AgreesWithModelBeforeAndAfterAddsAndRebuild) {
  Catalogue catalogue(7);
  constexpr uint64_t kDoors = 20000;  // enough for authors with many doors
  TempDir dir("test");
  SqliteSide sqlite(dir.path());
  sqlite.Build(catalogue, kDoors);
  ModelSide model(catalogue, kDoors);
  sqlite.Open();

  std::string plans = sqlite.Plans();
  // SQLite names a temporary B-tree in its plan when it has to sort rows itself, so its absence
  // shows that an index supplies the order.
  EXPECT_EQ(plans.find("TEMP B-TREE"), std::string::npos) << plans;
  // The newline matters: a scan through an index has more text after the table name and is
  // allowed, a plain scan of the table ends there.
  EXPECT_EQ(plans.find("SCAN doors\n"), std::string::npos) << plans;

  EXPECT_EQ(Join(CompareSides(model, sqlite, catalogue, kDoors, 0, 400)), "");

  // The earliest names sort first: the first page is the model's.
  Page a, b;
  model.FirstPage(a);
  sqlite.FirstPage(b);
  ASSERT_EQ(a.size(), size_t(kPageRows));
  for (int i = 0; i < kPageRows; ++i) {
    EXPECT_EQ(Shown(a[i].record, kNameListFields),
              Shown(b[i].record, kNameListFields));
  }
  // One row from a name on, as a one-row scroll reads it.
  model.NameRows(Trimmed(FieldOf(a[5].record, kName)), 1, a);
  // `a` now holds the single row the model found, so its name gives SQLite the same starting key.
  sqlite.NameRows(Trimmed(FieldOf(a[0].record, kName)), 1, b);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(Shown(a[0].record, kNameListFields),
            Shown(b[0].record, kNameListFields));

  // Read before the adds, so that the check counts the syncs of these 20 and not those of the
  // build.
  uint64_t syncs = sqlite.Syncs();
  for (uint64_t i = kDoors; i < kDoors + 20; ++i) {
    sqlite.Add(catalogue.Make(i));
    model.Add(catalogue.Make(i));
  }
  EXPECT_GE(sqlite.Syncs() - syncs, 20u) << "each add is synced";
  sqlite.RebuildKeys();
  sqlite.RebuildKeys(4);
  sqlite.Close();
  // Opened again so that the last comparison reads what was stored, with the added doors and the
  // rebuilt keys.
  sqlite.Open();
  EXPECT_EQ(Join(CompareSides(model, sqlite, catalogue, kDoors + 20, 400, 400)),
            "");
}

TEST(CompareSidesTest, ReportsADifferentCatalogue) {
  Catalogue one(1), two(2);
  ModelSide a(one, 500), b(two, 500);
  std::vector<std::string> reports = CompareSides(a, b, one, 500, 0, 50, 3);
  // The sides differ in far more than three places, so the list is expected to stop at the limit
  // passed last.
  EXPECT_EQ(reports.size(), 3u);
}

TEST(HarnessTest, MedianAndFormats) {
  EXPECT_EQ(Median({}), 0);
  EXPECT_EQ(Median({5, 1, 3}), 3);
  // An even count takes the mean of the middle two: 1, 2, 3, 4 gives (2 + 3) / 2.
  EXPECT_EQ(Median({4, 1, 3, 2}), 2.5);
  EXPECT_EQ(Percentile({}, 0.99), 0);
  std::vector<double> hundred;
  // Filled from 100 down to 1, so the results below are right only if Percentile puts the values
  // in order itself.
  for (int i = 100; i >= 1; --i) hundred.push_back(i);
  EXPECT_EQ(Percentile(hundred, 0.99), 99);
  EXPECT_EQ(Percentile(hundred, 0.5), 50);
  EXPECT_EQ(Percentile({7}, 0.99), 7);
  const struct {
    double ns;
    const char* text;
  } cases[] = {{850, "850ns"},   {12345, "12.3us"}, {4.561e6, "4.56ms"},
               {2.3e9, "2.30s"}, {999.4, "999ns"},  {1e3, "1.0us"}};
  // The unit changes at 1000: 999.4 stays in nanoseconds and rounds to 999, while 1e3 becomes
  // 1.0us.
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.ns), c.text) << c.ns;
  // The argument is in KiB: 5325 / 1024 is 5.2.
  EXPECT_EQ(FormatMiB(5325), "5.2MiB");
  EXPECT_EQ(ResultLine("name-page", "9.0us", "18.0us", 0.5),
            "name-page lintel 9.0us sqlite 18.0us ratio 0.50");
}

}  // namespace
}  // namespace lintel::bench
