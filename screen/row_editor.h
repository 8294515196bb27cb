// The row editing of the entry field and the text box, internal to screen/:
// one loop (FieldRunner::EditRows) reads the keys, types characters and
// pastes, runs the keys both kinds share (Backspace, Del, keypad *, Ctrl-End,
// Ctrl-\, Home, Ins, Esc) and the completion with its required test, and
// asks a RowEditor for the rest: how the text is drawn, how a character is
// typed, and the keys that move about or end the field.
#ifndef LINTEL_SCREEN_ROW_EDITOR_H_
#define LINTEL_SCREEN_ROW_EDITOR_H_

#include <cstdint>
#include <optional>
#include <string>

#include "screen/field_runner.h"

namespace lintel::screen {

// One row of characters being edited.
struct RowEdit {
  char* chars;
  int width;

  bool LastBlank() const { return chars[width - 1] == ' '; }
  void InsertAt(int pos, char c);
  void RemoveAt(int pos);
  // Just after the last non-blank character.
  int EndOfText() const;

  // The editing keys entry fields and text box rows share: Backspace, Del,
  // keypad *, Ctrl-End and Ctrl-\ at cursor `pos`. Returns nullopt for any
  // other key; else whether the key was accepted (false: beep).
  std::optional<bool> EditKey(int16_t code, bool insert, int& pos,
                              bool& changed);
};

// The text being edited: rows of `cols` characters (one row for an entry
// field), the cursor and the changed mark. The cursor stands on a cell of
// the text, or just after its last cell once that was typed into (typing
// more then beeps); any key but a character or Backspace brings it back
// onto the last cell, and it is drawn there.
struct EditText {
  std::string& text;
  int cols;
  int rows;
  int r = 0;  // the cursor's row and column in the text
  int c = 0;
  bool changed = false;
  // Typing that ran past the end of a row (the text box's word wrap): kEdge
  // when the cursor has just come onto the next row, kRun while the typing
  // goes on there. Any key but a character ends it.
  enum class Wrap { kNone, kEdge, kRun };
  Wrap wrap = Wrap::kNone;

  RowEdit Row() { return {text.data() + r * cols, cols}; }
  // Types `ch` at the cursor, over the character there or (insert) pushing
  // the rest of the row right, and moves the cursor on; false when the row
  // has no room for it.
  bool TypeInRow(char ch, bool insert);
};

// What a kind's key did, for the loop.
enum class EditStep {
  kDone,          // the key did its work
  kBeep,          // refused
  kComplete,      // complete forward, after the required test
  kBackward,      // end backward
  kUndoBackward,  // bring back the text the field had, then end backward
};

class RowEditor {
 public:
  // Shows the text in `attr` and places the cursor.
  virtual void Draw(EditText& t, uint8_t attr) = 0;
  // Types `ch` at the cursor; false when the field refuses it (it is full).
  virtual bool Type(EditText& t, char ch) = 0;
  // Every key the loop does not handle itself.
  virtual EditStep Key(EditText& t, int16_t code) = 0;
  // A line break in a paste; false when the field refuses it.
  virtual bool LineBreak(EditText& t) = 0;
  // After one of RowEdit's editing keys: keeps the cursor where it may be.
  virtual void AfterRowKey(EditText&) {}
  // After Esc brought back the text the field had.
  virtual void AfterUndo(EditText&) {}

 protected:
  ~RowEditor() = default;
};

}  // namespace lintel::screen

#endif  // LINTEL_SCREEN_ROW_EDITOR_H_
