// The record copy a key entry carries: every record comes back whole through
// either key, the copies are small, and a copy that cannot be one is
// refused rather than read past its end or its fields.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "store/key_copy_internal.h"
#include "store/record/door_record.h"

namespace lintel::store::door_internal {
namespace {

using Record = std::array<uint8_t, kRecordSize>;

// `fields` in the record's field order, each blank-filled to its width.
Record Make(const std::vector<std::string>& fields) {
  Record r;
  r.fill(' ');
  for (size_t f = 0; f < fields.size(); ++f) {
    std::memcpy(r.data() + kDoorFields[f].offset, fields[f].data(),
                std::min(fields[f].size(), kDoorFields[f].width));
  }
  return r;
}

std::vector<uint8_t> Key(size_t k, const Record& r) {
  std::vector<uint8_t> key(kDoorKeys[k].width());
  KeyOfPacked(k, r.data(), key.data());
  return key;
}

TEST(KeyCopyTest, EveryRecordComesBackThroughEitherKey) {
  const std::string full30(30, 'z');
  const Record cases[] = {
      Make({}),  // all blanks
      Make({"Dragon Quest", "1.2", "12/31/99", "Bob Smith", "REG-1", "9.95",
            "The Board", "555-1234"}),
      Make({full30, "12345678", "01/01/00", std::string(25, 'a'),
            std::string(20, 'R'), "1234", std::string(30, 'b'),
            std::string(12, '9')}),
      // Blanks inside a field, letters beside a-z, bytes no letter folds.
      Make({"a b  c", "", "",
            "\x84"
            "ber \x81 x",
            "", "", " lead", ""}),
      Make({"ZULU", "v", "", "MiXeD cAsE", "", "", "", "\x01\x1b\xff"}),
  };
  for (const Record& r : cases) {
    for (size_t k = 0; k < 2; ++k) {
      CopyBytes buf;
      std::span<const uint8_t> copy = EncodeCopy(k, r.data(), buf);
      EXPECT_LE(copy.size(), CopyLimit(k));
      Record back;
      back.fill(0);
      ASSERT_TRUE(DecodeCopy(k, Key(k, r).data(), copy, back.data()));
      EXPECT_EQ(back, r) << "key " << k;
    }
  }
  // A typical door takes well under half its record: seven length bytes,
  // two of small-letter bits for the name, and the fields' own bytes.
  CopyBytes buf;
  EXPECT_EQ(EncodeCopy(0, cases[1].data(), buf).size(),
            7u + 2 + 3 + 8 + 9 + 5 + 4 + 9 + 8);
}

TEST(KeyCopyTest, CopyThatCannotBeOneIsRefused) {
  const Record r = Make({"Dragon", "1.2", "", "Bob", "", "", "", "555"});
  CopyBytes buf;
  const std::span<const uint8_t> good = EncodeCopy(0, r.data(), buf);
  const std::vector<uint8_t> key = Key(0, r);
  // Seven lengths (D_VER first), then the name's small-letter bits:
  // "Dragon" marks r, a, g, o, n (bits 1 to 5).
  ASSERT_EQ(good[0], 3);
  ASSERT_EQ(good[7], 0x3e);
  struct Case {
    const char* name;
    std::vector<uint8_t> copy;
  };
  std::vector<uint8_t> g(good.begin(), good.end());
  auto with = [&](size_t at, uint8_t v) {
    std::vector<uint8_t> c = g;
    c[at] = v;
    return c;
  };
  const Case cases[] = {
      {"empty", {}},
      {"cut short", std::vector<uint8_t>(g.begin(), g.end() - 1)},
      {"a byte over",
       [&] {
         std::vector<uint8_t> c = g;
         c.push_back(0);
         return c;
       }()},
      {"length past its field", with(0, 9)},  // D_VER is 8 wide
      {"length past the copy", with(6, 12)},  // DBBSPHN's "555" is 3
      {"lengths short of the copy", with(6, 2)},
      {"small-letter bit past the key", with(7, 0xbe)},  // bit 7: past "Dragon"
      {"longer than any copy", std::vector<uint8_t>(CopyLimit(0) + 1, 0)},
  };
  for (const Case& c : cases) {
    Record back;
    EXPECT_FALSE(DecodeCopy(0, key.data(), c.copy, back.data())) << c.name;
  }
  // A bit on a byte of the key that is no capital letter.
  const Record digits = Make({"7even", "", "", "x", "", "", "", ""});
  const std::span<const uint8_t> d = EncodeCopy(0, digits.data(), buf);
  std::vector<uint8_t> bad(d.begin(), d.end());
  bad[7] |= 1;  // byte 0 is '7'
  Record back;
  EXPECT_FALSE(DecodeCopy(0, Key(0, digits).data(), bad, back.data()));
}

}  // namespace
}  // namespace lintel::store::door_internal
