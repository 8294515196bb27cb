#include "bench/side.h"

#include <cstdio>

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

bool SameRecords(const Page& a, const Page& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].record != b[i].record) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> CompareSides(Side& a, Side& b,
                                      const Catalogue& catalogue,
                                      uint64_t first, int count,
                                      int max_reports) {
  std::vector<std::string> reports;
  auto report = [&](const std::string& what, const Page& pa, const Page& pb) {
    if (int(reports.size()) < max_reports) {
      reports.push_back(what + ": " + std::string(a.name()) + Show(pa) +
                        "\n  " + std::string(b.name()) + Show(pb));
    }
  };
  Page pa, pb, qa, qb;
  Door da, db;
  for (uint64_t i = first; i < first + count; ++i) {
    std::string prefix = catalogue.Prefix(i);
    a.NamePage(prefix, pa);
    b.NamePage(prefix, pb);
    if (!SameRecords(pa, pb)) {
      report("name page at \"" + prefix + "\"", pa, pb);
      continue;
    }
    if (pa.empty()) continue;
    a.NamePageBefore(pa[0], qa);
    b.NamePageBefore(pb[0], qb);
    if (!SameRecords(qa, qb)) report("page before \"" + prefix + "\"", qa, qb);
    a.AuthorPage(pa[0], qa);
    b.AuthorPage(pb[0], qb);
    if (!SameRecords(qa, qb)) {
      report("author page from the door at \"" + prefix + "\"", qa, qb);
    }
    a.ReadByPosition(pa[0].position, da);
    b.ReadByPosition(pb[0].position, db);
    if (da.record != db.record || da.memo != db.memo ||
        da.record != pa[0].record) {
      Page one_a{{pa[0].position, da.record}},
          one_b{{pb[0].position, db.record}};
      report("read by position of the door at \"" + prefix + "\"", one_a,
             one_b);
    }
  }
  return reports;
}

}  // namespace lintel::bench
