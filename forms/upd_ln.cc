// UPD_LN: the form that adds, changes or deletes the door in LN's buffers.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "forms/file_error.h"
#include "forms/form_screens.h"
#include "forms/forms.h"
#include "screen/picture.h"
#include "store/base/status.h"
#include "store/record/door_record.h"

namespace lintel::forms {
// Entry field slots follow the record's fields in record order.
static_assert(kNameVar == 0 && kCommentsVar == store::kDoorFields.size());
static_assert(store::kDoorFields[kNameVar].name == "D_NAME" &&
              store::kDoorFields[kVersionVar].name == "D_VER" &&
              store::kDoorFields[kDateVar].name == "D_DATE" &&
              store::kDoorFields[kAuthorVar].name == "D_AUTHOR" &&
              store::kDoorFields[kRegnumVar].name == "D_REGNUM" &&
              store::kDoorFields[kCostVar].name == "D_COST" &&
              store::kDoorFields[kBbsVar].name == "D_BBS" &&
              store::kDoorFields[kPhoneVar].name == "DBBSPHN");

namespace {

using screen::key::kCtrlEnter;
using screen::key::kCtrlEsc;
using screen::key::kEnter;
using screen::key::kEsc;
using screen::key::kUp;

using program::Action;
using Message = std::array<char, 30>;

// The message, cut to 30 and blank-filled.
void SetMessage(Message& message, std::string_view text) {
  message.fill(' ');
  text.copy(message.data(), std::min(message.size(), text.size()));
}

std::string_view ActionMessage(Action action) {
  switch (action) {
    case Action::kAdd:
      return "Record will be Added";
    case Action::kChange:
      return "Record will be Changed";
    case Action::kDelete:
      return "Press Enter to Delete";
    default:
      return "";
  }
}

std::string_view OperationName(Action action) {
  switch (action) {
    case Action::kAdd:
      return "Adding to LN";
    case Action::kChange:
      return "Changing LN";
    default:
      return "Deleting from LN";
  }
}

// The add, rewrite or delete ACTION_CODE asks for. True when it is done;
// false when it failed, which writes nothing: a duplicate key sends the
// operator back to the name field, any other error is shown in the stop box
// and then on the message line, with the form kept open as it was typed so
// that the operator can put the fault right and save again.
bool FileOperation(Program& p) {
  store::DoorFile& LN = p.LN;
  switch (p.ACTION_CODE) {
    case Action::kAdd:
      LN.Add();
      break;
    case Action::kChange:
      LN.Rewrite();
      break;
    case Action::kDelete:
      LN.Delete();
      break;
    default:
      return true;  // nothing asked: nothing written, ACTION_CODE as it was
  }
  if (LN.ErrorCode() == store::kDuplicateKey) {
    SetMessage(p.ACTION_MESSAGE, LN.ErrorText());
    // Selecting the field just completed ends a running completion pass,
    // so that the operator gets the name field back instead of the pass
    // trying the same write again.
    p.scr.SelectCurrent();
    p.scr.Select(kNameField);
    return false;
  }
  if (LN.ErrorCode() == 0) {
    p.ACTION_CODE = Action::kNone;
    return true;
  }
  const std::string text(LN.ErrorText());
  p.scr.StopBox(FileErrorText(text, OperationName(p.ACTION_CODE)));
  SetMessage(p.ACTION_MESSAGE, text);
  p.scr.SelectCurrent();
  p.scr.Select(p.ACTION_CODE == Action::kDelete ? kConfirmStop : kNameField);
  return false;
}

}  // namespace

std::string FileErrorText(std::string_view text, std::string_view operation) {
  constexpr std::size_t kRoom = 44;
  constexpr std::string_view kPrefix = "Error: ";
  const std::size_t fixed = kPrefix.size() + 1 + operation.size();
  if (fixed + text.size() > kRoom) {
    text = text.substr(0, kRoom > fixed ? kRoom - fixed : 0);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  }
  std::string message(kPrefix);
  message += text;
  message += ' ';
  message += operation;
  return message;
}

void UPD_LN(Program& p) {
  screen::Screen& scr = p.scr;
  store::DoorFile& LN = p.LN;
  // The eight entry fields are the record's fields in record order; the memo
  // is asked for each time, since the door file fetches it on first use.
  screen::Bindings bindings;
  for (size_t i = 0; i < store::kDoorFields.size(); ++i) {
    bindings.vars[i] = store::kDoorFields[i].In(LN);
  }
  bindings.accessors[kCommentsVar] = [&LN] {
    return std::span<char>(LN.D_COMMTS.text());
  };
  auto window = scr.Open(kFormScreen, bindings);
  scr.HideCursor();
  scr.Display();

  for (;;) {
    Message& message = p.ACTION_MESSAGE;
    SetMessage(message, screen::Centre({message.data(), message.size()},
                                       static_cast<int>(message.size())));
    const bool passing = scr.LastField() > kFirstStop && scr.LastKey() == 0 &&
                         scr.NextField() > scr.LastField();
    if (!passing) scr.Assign(kMessageId, {message.data(), message.size()});
    scr.Alert();
    scr.Alert(kCtrlEnter);
    scr.Alert(kCtrlEsc);
    scr.Accept();
    const int16_t last = scr.LastKey();
    if (last == kCtrlEsc) return;
    SetMessage(message, ActionMessage(p.ACTION_CODE));
    if (last == kCtrlEnter) {
      scr.Update();
      scr.SelectCurrent();
      scr.SelectNothing();
      continue;
    }
    switch (scr.LastField()) {
      case kFirstStop:
        if (last == kEsc) return;
        if (p.ACTION_CODE == Action::kDelete) scr.Select(kConfirmStop);
        break;
      case kNameField:
        if (LN.IsDuplicate(LN.BY_D_NAME)) {
          SetMessage(message, "CREATES DUPLICATE ENTRY");
          scr.Select(kNameField);
          scr.Beep();
        }
        break;
      case kLastStop:
        // Esc or Up at the delete confirmation back into the last stop: on
        // to the first stop, which abandons on Esc and brings Up back to
        // the confirmation. Nothing is deleted by a backward key.
        if (last == kEsc || last == kUp) {
          scr.Select(kFirstStop);
          break;
        }
        if (FileOperation(p)) return;
        break;
      case kConfirmStop:
        if (last == kEnter || last == kCtrlEnter || last == 0) {
          scr.Select(kLastStop);
        } else {
          scr.Beep();
        }
        break;
    }
  }
}

}  // namespace lintel::forms
