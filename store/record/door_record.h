// The door record, described once: the eight fixed-length text fields of
// LN's record buffer with their names, offsets and widths in the 137-byte
// record, and the two keys over them. Packing, unpacking, clearing, the key
// values and whatever binds a field by name go through this table.
#ifndef LINTEL_STORE_RECORD_DOOR_RECORD_H_
#define LINTEL_STORE_RECORD_DOOR_RECORD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace lintel::store {

inline constexpr int kRecordSize = 137;

// A blank-filled field's text without its trailing blanks.
constexpr std::string_view TrimmedText(std::string_view text) {
  const size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view()
                                       : text.substr(0, end + 1);
}

// The record buffer: every field blank-filled text, no terminator.
struct DoorRecord {
  std::array<char, 30> D_NAME;    // the door's name (key BY_D_NAME)
  std::array<char, 8> D_VER;      // its version, as free text
  std::array<char, 8> D_DATE;     // the date of that version, as free text
  std::array<char, 25> D_AUTHOR;  // its author (key BY_D_AUTHOR)
  std::array<char, 20> D_REGNUM;  // the registration number
  std::array<char, 4> D_COST;     // the fee paid
  std::array<char, 30> D_BBS;     // the author's support board
  std::array<char, 12> DBBSPHN;   // that board's telephone number
};

// One field: its name as the program writes it, where it lies in the
// record, and the member of the buffer that holds it.
struct DoorField {
  std::string_view name;
  size_t offset;
  size_t width;
  std::span<char> (*member)(DoorRecord&);
  std::span<const char> (*const_member)(const DoorRecord&);

  std::span<char> In(DoorRecord& r) const { return member(r); }
  std::span<const char> In(const DoorRecord& r) const {
    return const_member(r);
  }
};

namespace door_record_internal {
template <auto M>
std::span<char> Member(DoorRecord& r) {
  return r.*M;
}
template <auto M>
std::span<const char> ConstMember(const DoorRecord& r) {
  return r.*M;
}
template <auto M>
constexpr DoorField Field(std::string_view name, size_t offset) {
  using Array =
      std::remove_reference_t<decltype(std::declval<DoorRecord&>().*M)>;
  return {name, offset, std::tuple_size_v<Array>, &Member<M>, &ConstMember<M>};
}
}  // namespace door_record_internal

inline constexpr std::array<DoorField, 8> kDoorFields = [] {
  using door_record_internal::Field;
  return std::array<DoorField, 8>{
      Field<&DoorRecord::D_NAME>("D_NAME", 0),
      Field<&DoorRecord::D_VER>("D_VER", 30),
      Field<&DoorRecord::D_DATE>("D_DATE", 38),
      Field<&DoorRecord::D_AUTHOR>("D_AUTHOR", 46),
      Field<&DoorRecord::D_REGNUM>("D_REGNUM", 71),
      Field<&DoorRecord::D_COST>("D_COST", 91),
      Field<&DoorRecord::D_BBS>("D_BBS", 95),
      Field<&DoorRecord::DBBSPHN>("DBBSPHN", 125),
  };
}();

// The field named `name` (as in kDoorFields), or null.
constexpr const DoorField* FindDoorField(std::string_view name) {
  for (const DoorField& f : kDoorFields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// A set of the fields, bit f standing for kDoorFields[f].
using FieldSet = uint32_t;
constexpr FieldSet FieldBit(size_t f) { return FieldSet{1} << f; }
inline constexpr FieldSet kAllFields = (FieldSet{1} << kDoorFields.size()) - 1;
// The fields named, each as in kDoorFields.
constexpr FieldSet FieldsNamed(std::initializer_list<std::string_view> names) {
  FieldSet set = 0;
  for (std::string_view name : names) {
    for (size_t f = 0; f < kDoorFields.size(); ++f) {
      if (kDoorFields[f].name == name) set |= FieldBit(f);
    }
  }
  return set;
}

// The keys: key k (0 BY_D_NAME, 1 BY_D_AUTHOR) is one whole field, its
// letters a to z folded to A to Z, kept in the key file `file`.
struct DoorKey {
  std::string_view name;
  std::string_view file;
  size_t field;  // index in kDoorFields
  bool unique;

  constexpr size_t offset() const { return kDoorFields[field].offset; }
  constexpr size_t width() const { return kDoorFields[field].width; }
};

inline constexpr std::array<DoorKey, 2> kDoorKeys = {{
    {"BY_D_NAME", "LN.K01", 0, true},
    {"BY_D_AUTHOR", "LN.K02", 3, false},
}};
inline constexpr size_t kMaxKeyWidth = 30;

namespace door_record_internal {
constexpr bool FieldsTileTheRecord() {
  size_t at = 0;
  for (const DoorField& f : kDoorFields) {
    if (f.offset != at || f.width == 0) return false;
    at += f.width;
  }
  return at == size_t{kRecordSize};
}
}  // namespace door_record_internal

static_assert(door_record_internal::FieldsTileTheRecord(),
              "the fields lie end to end and fill the 137-byte record");
static_assert(sizeof(DoorRecord) == size_t{kRecordSize},
              "the buffer holds the fields and nothing else");
static_assert(kDoorKeys[0].offset() == 0 && kDoorKeys[0].width() == 30 &&
                  kDoorFields[kDoorKeys[0].field].name == "D_NAME",
              "BY_D_NAME is the whole of D_NAME");
static_assert(kDoorKeys[1].offset() == 46 && kDoorKeys[1].width() == 25 &&
                  kDoorFields[kDoorKeys[1].field].name == "D_AUTHOR",
              "BY_D_AUTHOR is the whole of D_AUTHOR");
static_assert(kDoorKeys[0].width() <= kMaxKeyWidth &&
              kDoorKeys[1].width() <= kMaxKeyWidth);

static_assert(std::is_standard_layout_v<DoorRecord> &&
                  offsetof(DoorRecord, D_VER) == kDoorFields[1].offset &&
                  offsetof(DoorRecord, D_DATE) == kDoorFields[2].offset &&
                  offsetof(DoorRecord, D_AUTHOR) == kDoorFields[3].offset &&
                  offsetof(DoorRecord, D_REGNUM) == kDoorFields[4].offset &&
                  offsetof(DoorRecord, D_COST) == kDoorFields[5].offset &&
                  offsetof(DoorRecord, D_BBS) == kDoorFields[6].offset &&
                  offsetof(DoorRecord, DBBSPHN) == kDoorFields[7].offset,
              "each field lies in the buffer where it lies in the record");

// The buffer into the 137 bytes at `out`, and back: the same bytes in the
// same places.
inline void PackRecord(const DoorRecord& r, uint8_t* out) {
  std::memcpy(out, &r, kRecordSize);
}
inline void UnpackRecord(const uint8_t* in, DoorRecord& r) {
  std::memcpy(&r, in, kRecordSize);
}
// Every field filled with `c`.
inline void FillRecord(DoorRecord& r, char c) {
  for (const DoorField& f : kDoorFields) {
    std::memset(f.In(r).data(), c, f.width);
  }
}

// The value of key k for the field bytes at `field` (kDoorKeys[k].width()
// of them): a to z folded to A to Z, nothing else changed.
inline void FoldKey(size_t k, const void* field, uint8_t* out) {
  const auto* p = static_cast<const uint8_t*>(field);
  for (size_t i = 0; i < kDoorKeys[k].width(); ++i) {
    const uint8_t c = p[i];
    out[i] = (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
  }
}
// Key k of a packed record, and of the buffer.
inline void KeyOfPacked(size_t k, const uint8_t* record, uint8_t* out) {
  FoldKey(k, record + kDoorKeys[k].offset(), out);
}
inline void KeyOfBuffer(size_t k, const DoorRecord& r, uint8_t* out) {
  FoldKey(k, kDoorFields[kDoorKeys[k].field].In(r).data(), out);
}

}  // namespace lintel::store

#endif  // LINTEL_STORE_RECORD_DOOR_RECORD_H_
