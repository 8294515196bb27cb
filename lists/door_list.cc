// The list mechanism. The key loop and the page routines follow one model:
// the page table holds at most 17 entries read through the key; every
// routine that rebuilds the table ends in PaintPage, which draws every row
// and puts the bar on the marked door when it is on the page; the bar row
// is the group's index variable, so drawing a row means setting it first.
#include "lists/door_list.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "screen/terminal/clock.h"
#include "screen/terminal/keys.h"

namespace lintel::lists {
namespace {

namespace key = screen::key;

// Hundredths the list waits after a key for the next one to be typed.
constexpr int32_t kTypingPause = 50;

static_assert(kNameColumns[0].field == kByName.locate_field &&
                  kAuthorColumns[0].field == kByAuthor.locate_field,
              "the anchors copy the first column back into the locate field");

struct PageEntry {
  uint32_t position = 0;
  std::array<char, kRowChars> text{};
};

class DoorList {
 public:
  DoorList(Program& p, const ListConfig& config, const CallOuts& calls)
      : p_(p), scr_(p.scr), LN(p.LN), config_(config), calls_(calls) {
    locate_.fill(' ');
    int offset = 0;
    for (std::size_t i = 0; i < config_.columns.size(); ++i) {
      offset_[i] = offset;
      offset += config_.columns[i].width;
    }
  }

  void Run();

 private:
  // One pass of the key loop; false when the list closes.
  bool Pass();
  void EmptyListAdd();
  // Edits the locate text by the last key, waits the typing pause and
  // searches. False when a typed key is waiting: the search and the key
  // action are left to that key's pass.
  bool Locate();
  // Waits until a key is waiting or the pause is over; the key waiting
  // then, 0 for none.
  int16_t TypingPause();
  void Search();
  void KeyAction(int16_t code);

  // Page routines.
  void LoadFirstPage();
  void LoadLastPage();
  void FillForward();
  void FillBackward();
  void AnchorAfterPage();
  void AnchorBeforePage();
  void StepToNext();
  void StepToPrevious();
  void PaintPage();
  void GoToMarkedDoor();
  void ReloadPage();
  // True when the door under the bar was read into the buffers.
  bool ReadSelectedDoor();

  PageEntry EntryFromBuffer() const;
  // The entry's key field (its first column) into the record buffer.
  void PutKey(const PageEntry& e);
  // The locate text into the record buffer's locate field.
  void PutLocateText();
  void ShowLocateText();
  // Draws `e` on the bar row's line of the repeated columns.
  void DrawOnBarRow(const PageEntry& e);
  void BlankBarRow();
  void Append(const PageEntry& e);
  void Prepend(const PageEntry& e);

  Program& p_;
  screen::Screen& scr_;
  store::DoorFile& LN;
  const ListConfig& config_;
  const CallOuts& calls_;
  std::array<int, kMaxColumns> offset_{};

  // Entry i + 1 of the page table.
  PageEntry& Entry(int i) { return ring_[(first_ + i) % ring_.size()]; }

  // The page table: a ring of one slot more than a page, so that the entry
  // a step brings in takes the free slot and the one at the other end goes
  // without the others moving.
  std::array<PageEntry, kPageSize + 1> ring_{};
  int first_ = 0;  // the slot of entry 1
  int entries_ = 0;
  int bar_row_ = 1;
  int area_top_ = 6;
  int area_left_ = 2;
  bool fetched_ = false;
  uint32_t mark_ = 0;
  bool has_doors_ = true;
  std::array<char, kMaxLocate> locate_{};
  int typed_ = 0;
  program::Action entry_action_ = program::Action::kNone;
  int32_t pause_start_ = 0;
};

void DoorList::Run() {
  entry_action_ = p_.ACTION_CODE;
  screen::Bindings bindings;
  bindings.index = &bar_row_;
  auto window = scr_.Open(*config_.screen, bindings);
  scr_.HideCursor();
  bar_row_ = 1;
  area_top_ = scr_.FieldRow(kListField);
  area_left_ = scr_.FieldCol(kListField);
  has_doors_ = true;
  LN.CacheHint(config_.key, 0.25);
  // Closing, also when the program ends under the list: the page table
  // emptied, the key's cache released, ACTION_CODE as on entry.
  struct Closing {
    DoorList& list;
    ~Closing() {
      list.entries_ = 0;
      list.LN.CacheRelease(list.config_.key);
      list.p_.ACTION_CODE = list.entry_action_;
    }
  } closing{*this};
  LoadFirstPage();
  while (Pass()) {
  }
}

bool DoorList::Pass() {
  p_.ACTION_CODE = entry_action_;
  scr_.Alert();
  scr_.Alert(key::kCtrlEsc);
  scr_.Alert(key::kCtrlEnter);
  scr_.Alert(key::kF1);
  scr_.Accept();
  const int16_t code = scr_.LastKey();
  if (code == key::kF1) {
    // A door that can no longer be read shows no information screen.
    if (scr_.LastField() != kListField || ReadSelectedDoor()) {
      calls_.info(p_);
    }
    ReloadPage();
    return true;
  }
  if (code == key::kCtrlEsc) return false;
  switch (scr_.LastField()) {
    case kFirstStop:
      return code != key::kEsc && has_doors_;
    case kPreListStop:
      if (code == key::kEsc) {
        scr_.Select(kFirstStop);
        locate_.fill(' ');
        ShowLocateText();
        scr_.HideCursor();
      } else {
        scr_.Select(kListField);
        typed_ = 0;
        scr_.PlaceCursor(kLocateRow, kLocateCol);
      }
      return true;
    case kListField:
      // The list stays the field the next pass starts in: passing the
      // pre-list stop would drop the typed count.
      scr_.Select(kListField);
      if (entries_ == 0) {
        EmptyListAdd();
      } else if (Locate()) {
        KeyAction(code);
      }
      return true;
    default:
      return true;
  }
}

void DoorList::EmptyListAdd() {
  LN.ClearRecord();
  p_.ACTION_CODE = program::Action::kAdd;
  LN.ReadByPosition(0);
  calls_.update(p_);
  mark_ = LN.Position();
  LoadFirstPage();
  if (entries_ == 0) {
    has_doors_ = false;
    scr_.Select(kFirstStop);
  }
}

bool DoorList::Locate() {
  const int16_t code = scr_.LastKey();
  const int width = config_.locate_width;
  if (code == key::kPasted) {
    // Pasted text is locate text typed at once, in place of what was typed:
    // up to its first line break.
    const std::string& text = scr_.PastedText();
    typed_ = 0;
    locate_.fill(' ');
    for (std::size_t i = 0; i < text.size() && text[i] != '\n'; ++i) {
      if (typed_ == width) break;
      if (key::IsPrintable(static_cast<uint8_t>(text[i]))) {
        locate_[typed_++] = text[i];
      }
    }
  } else if (key::IsPrintable(code)) {
    if (typed_ < width) {
      locate_[typed_] = static_cast<char>(code);
      ++typed_;
      std::fill(locate_.begin() + typed_, locate_.end(), ' ');
    }
  } else if (code == key::kBackspace) {
    if (typed_ > 0) {
      --typed_;
      std::fill(locate_.begin() + typed_, locate_.end(), ' ');
    }
  } else {
    typed_ = 0;
    locate_.fill(' ');
  }
  ShowLocateText();
  scr_.PlaceCursor(kLocateRow, kLocateCol + typed_);
  PutLocateText();
  const int16_t waiting = TypingPause();
  if (key::IsPrintable(waiting) || waiting == key::kBackspace ||
      waiting == key::kPasted) {
    return false;
  }
  if (typed_ > 0) Search();
  return true;
}

int16_t DoorList::TypingPause() {
  pause_start_ = scr_.ClockTicks();
  int16_t waiting = scr_.InputWaiting();
  while (waiting == 0) {
    const int32_t waited =
        screen::HundredthsSince(pause_start_, scr_.ClockTicks());
    if (waited > kTypingPause) break;
    if (scr_.WaitForInputFor(kTypingPause + 1 - waited)) {
      waiting = scr_.InputWaiting();
    }
  }
  return waiting;
}

void DoorList::Search() {
  PutLocateText();
  LN.SetSequenceAt(config_.key);
  LN.ReadNext();
  // The at-end test sets the error code afresh, so the read's is taken
  // first: nothing at or after the text means the last door.
  const bool none_after = LN.ErrorCode() != 0;
  if (LN.AtEnd() && none_after) {
    LN.SetSequence(config_.key);
    LN.ReadPrevious();
  }
  mark_ = LN.Position();
  LN.Skip(-1);
  entries_ = 0;
  FillForward();
}

void DoorList::KeyAction(int16_t code) {
  switch (code) {
    case key::kIns:
      LN.ClearRecord();
      p_.ACTION_CODE = program::Action::kAdd;
      LN.ReadByPosition(0);
      calls_.update(p_);
      if (p_.ACTION_CODE == program::Action::kNone) {
        mark_ = LN.Position();
        GoToMarkedDoor();
      }
      break;
    case key::kEnter:
    case key::kCtrlEnter:
      if (ReadSelectedDoor()) {
        p_.ACTION_CODE = program::Action::kChange;
        calls_.update(p_);
        if (p_.ACTION_CODE != program::Action::kNone) break;
      }
      mark_ = LN.Position();
      GoToMarkedDoor();
      break;
    case key::kDel: {
      if (!ReadSelectedDoor()) break;
      p_.ACTION_CODE = program::Action::kDelete;
      calls_.update(p_);
      if (p_.ACTION_CODE != program::Action::kNone) break;
      const int row = bar_row_;
      ReloadPage();
      bar_row_ = row;
      break;
    }
    case key::kDown:
      AnchorAfterPage();
      StepToNext();
      if (fetched_) {
        scr_.Scroll(area_top_, area_left_, kPageSize, kRowChars,
                    scr_.FieldRows(kListField));
        DrawOnBarRow(Entry(entries_ - 1));
      }
      break;
    case key::kPgDn:
      AnchorAfterPage();
      FillForward();
      break;
    case key::kCtrlPgDn:
      LoadLastPage();
      bar_row_ = entries_;
      break;
    case key::kUp:
      AnchorBeforePage();
      StepToPrevious();
      if (fetched_) {
        scr_.Scroll(area_top_, area_left_, kPageSize, kRowChars,
                    -scr_.FieldRows(kListField));
        DrawOnBarRow(Entry(0));
      }
      break;
    case key::kPgUp:
      AnchorBeforePage();
      FillBackward();
      break;
    case key::kCtrlPgUp:
      LoadFirstPage();
      bar_row_ = 1;
      break;
    default:
      break;
  }
}

// --- Page routines ---

void DoorList::LoadFirstPage() {
  entries_ = 0;
  LN.SetSequence(config_.key);
  for (int i = 0; i < kPageSize; ++i) {
    StepToNext();
    if (!fetched_) break;
  }
  bar_row_ = 1;
  PaintPage();
}

void DoorList::LoadLastPage() {
  const int row = bar_row_;
  entries_ = 0;
  LN.SetSequence(config_.key);
  for (int i = 0; i < kPageSize; ++i) {
    StepToPrevious();
    if (!fetched_) break;
  }
  bar_row_ = row;
  PaintPage();
}

void DoorList::FillForward() {
  const int noted = entries_;
  for (int i = 0; i < kPageSize; ++i) {
    StepToNext();
    if (!fetched_) {
      if (noted == 0) {
        LoadLastPage();
        return;
      }
      break;
    }
  }
  PaintPage();
}

void DoorList::FillBackward() {
  for (int i = 0; i < kPageSize; ++i) {
    StepToPrevious();
    if (!fetched_) break;
  }
  PaintPage();
}

void DoorList::AnchorAfterPage() {
  const PageEntry& last = Entry(entries_ - 1);
  PutKey(last);
  LN.SetSequenceAt(config_.key, last.position);
  LN.ReadNext();
}

void DoorList::AnchorBeforePage() {
  const PageEntry& first = Entry(0);
  PutKey(first);
  LN.SetSequenceAt(config_.key, first.position);
  LN.ReadPrevious();
}

void DoorList::StepToNext() {
  fetched_ = false;
  if (LN.AtEnd()) return;
  LN.ReadNext();
  if (LN.ErrorCode() != 0) return;
  fetched_ = true;
  Append(EntryFromBuffer());
}

void DoorList::StepToPrevious() {
  fetched_ = false;
  if (LN.AtStart()) return;
  LN.ReadPrevious();
  if (LN.ErrorCode() != 0) return;
  fetched_ = true;
  Prepend(EntryFromBuffer());
}

void DoorList::PaintPage() {
  int noted = bar_row_;
  for (int i = 1; i <= entries_; ++i) {
    bar_row_ = i;
    const PageEntry& e = Entry(i - 1);
    DrawOnBarRow(e);
    if (e.position == mark_) noted = i;
  }
  for (int row = entries_ + 1; row <= kPageSize; ++row) {
    bar_row_ = row;
    BlankBarRow();
  }
  bar_row_ = noted;
  mark_ = 0;
  LN.ClearRecord();
}

void DoorList::GoToMarkedDoor() {
  LN.SetSequenceAt(config_.key, mark_);
  if (mark_ == 0) {
    LN.ReadNext();
    mark_ = LN.Position();
    LN.Skip(-1);
  }
  entries_ = 0;
  FillForward();
}

void DoorList::ReloadPage() {
  const PageEntry& first = Entry(0);
  PutKey(first);
  LN.SetSequenceAt(config_.key, first.position);
  entries_ = 0;
  FillForward();
}

bool DoorList::ReadSelectedDoor() {
  if (bar_row_ < 1 || bar_row_ > entries_) return false;
  LN.ReadByPosition(Entry(bar_row_ - 1).position);
  return LN.ErrorCode() == 0;
}

// --- Entries and drawing ---

PageEntry DoorList::EntryFromBuffer() const {
  PageEntry e;
  e.position = LN.Position();
  for (std::size_t i = 0; i < config_.columns.size(); ++i) {
    const Column& c = config_.columns[i];
    const std::span<const char> field = c.field(LN);
    std::memcpy(e.text.data() + offset_[i], field.data(),
                std::min<std::size_t>(field.size(), c.width));
  }
  return e;
}

void DoorList::PutKey(const PageEntry& e) {
  const std::span<char> field = config_.locate_field(LN);
  std::memcpy(field.data(), e.text.data() + offset_[0],
              std::min<std::size_t>(field.size(), config_.columns[0].width));
}

void DoorList::PutLocateText() {
  const std::span<char> field = config_.locate_field(LN);
  std::fill(field.begin(), field.end(), ' ');
  std::memcpy(field.data(), locate_.data(),
              std::min<std::size_t>(field.size(), config_.locate_width));
}

void DoorList::ShowLocateText() {
  scr_.Assign(kLocateId,
              std::string_view(locate_.data(),
                               static_cast<std::size_t>(config_.locate_width)));
}

void DoorList::DrawOnBarRow(const PageEntry& e) {
  for (std::size_t i = 0; i < config_.columns.size(); ++i) {
    scr_.Assign(
        kFirstColumnId + static_cast<int>(i),
        std::string_view(e.text.data() + offset_[i],
                         static_cast<std::size_t>(config_.columns[i].width)));
  }
}

void DoorList::BlankBarRow() {
  scr_.Blank(scr_.FieldRow(kListField), scr_.FieldCol(kListField),
             scr_.FieldRows(kListField), scr_.FieldCols(kListField));
}

void DoorList::Append(const PageEntry& e) {
  Entry(entries_) = e;
  if (entries_ == kPageSize) {
    first_ = (first_ + 1) % static_cast<int>(ring_.size());
  } else {
    ++entries_;
  }
}

void DoorList::Prepend(const PageEntry& e) {
  first_ = (first_ + static_cast<int>(ring_.size()) - 1) %
           static_cast<int>(ring_.size());
  ring_[first_] = e;
  if (entries_ < kPageSize) ++entries_;
}

}  // namespace

void RunList(Program& p, const ListConfig& config, const CallOuts& calls) {
  DoorList list(p, config, calls);
  list.Run();
}

}  // namespace lintel::lists
