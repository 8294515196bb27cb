/*
 * Checks that the door record's buffer, its packed bytes and the field table agree, by sending a
 * different letter through each member. A second case finds fields by name and folds an author key
 * both from the buffer and from packed bytes, which must give the same value.
 */
#include "store/record/door_record.h"

#include <gtest/gtest.h>

#include <string>

namespace lintel::store {
namespace {

// Each named member lands at its offset in the packed record, and back: a
// table row bound to the wrong member of the same width shows here.
TEST(DoorRecordTest, EachMemberPacksAtItsOffset) {
  DoorRecord r;
  FillRecord(r, ' ');
  struct Case {
    std::span<char> member;
    size_t offset;
    size_t width;
  } cases[] = {
      {r.D_NAME, 0, 30},    {r.D_VER, 30, 8},     {r.D_DATE, 38, 8},
      {r.D_AUTHOR, 46, 25}, {r.D_REGNUM, 71, 20}, {r.D_COST, 91, 4},
      {r.D_BBS, 95, 30},    {r.DBBSPHN, 125, 12},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Member i gets its own letter: D_REGNUM, the fifth, is all E and must fill bytes 71 to 90,
    // while D_VER and D_DATE, equally wide, stay distinguishable.
    std::fill(cases[i].member.begin(), cases[i].member.end(),
              static_cast<char>('A' + i));
  }
  uint8_t packed[kRecordSize];
  PackRecord(r, packed);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].member.size(), cases[i].width) << i;
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(packed) + cases[i].offset,
                    cases[i].width),
        std::string(cases[i].width, static_cast<char>('A' + i)))
        << kDoorFields[i].name;
    EXPECT_EQ(kDoorFields[i].In(r).data(), cases[i].member.data())
        << kDoorFields[i].name;
  }
  DoorRecord back;
  // No packed byte is zero, so one that UnpackRecord missed would show in the comparison below.
  FillRecord(back, '\0');
  UnpackRecord(packed, back);
  uint8_t again[kRecordSize];
  PackRecord(back, again);
  EXPECT_EQ(std::memcmp(packed, again, kRecordSize), 0);
}

TEST(DoorRecordTest, FieldsAndKeysByName) {
  ASSERT_NE(FindDoorField("D_AUTHOR"), nullptr);
  EXPECT_EQ(FindDoorField("D_AUTHOR")->offset, 46u);
  EXPECT_EQ(FindDoorField("DBBSPHN")->width, 12u);
  EXPECT_EQ(FindDoorField("D_COMMTS"), nullptr);  // the memo is no field

  DoorRecord r;
  FillRecord(r, ' ');
  // In ASCII, { and ` stand directly outside a to z, so a fold whose bound is off by one would
  // change them.
  const std::string author = "abz{`AZ_ 9";
  std::copy(author.begin(), author.end(), r.D_AUTHOR.begin());
  uint8_t key[kMaxKeyWidth] = {};
  KeyOfBuffer(1, r, key);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 10), "ABZ{`AZ_ 9");
  uint8_t packed[kRecordSize];
  PackRecord(r, packed);
  uint8_t from_packed[kMaxKeyWidth] = {};
  KeyOfPacked(1, packed, from_packed);
  EXPECT_EQ(std::memcmp(key, from_packed, kDoorKeys[1].width()), 0);
}

}  // namespace
}  // namespace lintel::store
