/*
 * Checks that two stores answer alike. For each workload step CompareSides asks both for the page
 * at a prefix, then, where both hold the step's picked door, pages back from it, pages by author
 * and reads it by position. Records are masked to the fields a list displays before they are
 * compared, so a store may leave the others blank. The page buffers are reused from step to step,
 * so a difference is turned into text at once.
 */
#include "bench/side.h"

#include <algorithm>
#include <stdexcept>

namespace lintel::bench {
namespace {

std::string Show(const Page& page) {
  std::string out;
  for (const Entry& e : page) {
    out += "\n    ";
    out += Trimmed(FieldOf(e.record, kName));
    out += " / ";
    out += Trimmed(FieldOf(e.record, kAuthor));
  }
  return out;
}

// Order counts: the same records in another order are a difference. Entry positions are left out.
bool SameRecords(const Page& a, const Page& b, std::span<const Field> shown) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Shown(a[i].record, shown) != Shown(b[i].record, shown)) return false;
  }
  return true;
}

// Searches by the whole trimmed name and accepts only the first row, and only if its list fields
// equal the door's. On false, `entry` is left as it was.
bool Holds(Side& side, const Door& door, Entry& entry) {
  Page page;
  side.NamePage(Trimmed(FieldOf(door.record, kName)), page);
  if (page.empty() || Shown(page[0].record, kNameListFields) !=
                          Shown(door.record, kNameListFields)) {
    return false;
  }
  // The position is the side's, the record the door's own: a name page may leave the author blank,
  // and AuthorPage starts from it.
  entry = {page[0].position, door.record};
  return true;
}

}  // namespace

Record Shown(const Record& record, std::span<const Field> fields) {
  Record out;
  out.fill(' ');
  for (const Field& f : fields) {
    std::copy_n(record.begin() + f.offset, f.width, out.begin() + f.offset);
  }
  return out;
}

Entry FindDoor(Side& side, const Door& door) {
  Entry entry;
  if (!Holds(side, door, entry)) {
    throw std::runtime_error(
        std::string(side.name()) + " does not hold the door \"" +
        std::string(Trimmed(FieldOf(door.record, kName))) + "\"");
  }
  return entry;
}

std::vector<std::string> CompareSides(Side& a, Side& b,
                                      const Catalogue& catalogue,
                                      uint64_t doors, uint64_t first, int count,
                                      int max_reports) {
  std::vector<std::string> reports;
  auto report = [&](const std::string& what, const Page& pa, const Page& pb) {
    // Past the limit differences are dropped, but the remaining steps still run.
    if (int(reports.size()) < max_reports) {
      reports.push_back(what + ": " + std::string(a.name()) + Show(pa) +
                        "\n  " + std::string(b.name()) + Show(pb));
    }
  };
  Page pa, pb, qa, qb;
  Door da, db;
  for (uint64_t i = first; i < first + count; ++i) {
    std::string prefix = catalogue.Prefix(i, doors);
    a.NamePage(prefix, pa);
    b.NamePage(prefix, pb);
    if (!SameRecords(pa, pb, kNameListFields))
      report("name page at \"" + prefix + "\"", pa, pb);

    Door door = catalogue.Make(catalogue.Pick(i, doors));
    std::string name(Trimmed(FieldOf(door.record, kName)));
    Entry ea, eb;
    if (!Holds(a, door, ea) || !Holds(b, door, eb)) {
      report("the door \"" + name + "\"", {ea}, {eb});
      // The checks below start from the door's position in each store, so they need both.
      continue;
    }
    a.NamePageBefore(ea, qa);
    b.NamePageBefore(eb, qb);
    if (!SameRecords(qa, qb, kNameListFields))
      report("page before \"" + name + "\"", qa, qb);
    a.AuthorPage(ea, qa);
    b.AuthorPage(eb, qb);
    if (!SameRecords(qa, qb, kAuthorListFields)) {
      report("author page from \"" + name + "\"", qa, qb);
    }
    a.ReadByPosition(ea.position, da);
    b.ReadByPosition(eb.position, db);
    if (da.record != door.record || da.memo != door.memo ||
        db.record != door.record || db.memo != door.memo) {
      Page one_a{{ea.position, da.record}}, one_b{{eb.position, db.record}};
      report("read by position of \"" + name + "\"", one_a, one_b);
    }
  }
  return reports;
}

}  // namespace lintel::bench
