// Pasted text: decoded from the terminal's bracketed paste into one input,
// typed into the entry field or text box being edited, and never read as a
// key anywhere.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/screen.h"
#include "screen/terminal/key_decoder.h"
#include "screen/terminal/testing/fake_clock.h"
#include "screen/terminal/testing/scripted_terminal.h"
#include "screen/testing/fixed_text.h"

namespace lintel::screen {
namespace {

using namespace key;  // NOLINT

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// What the decoder gives for `bytes`, fed at once or byte by byte, then
// after the Esc timeout: "key N" for a key, "paste <text>" for a paste.
std::vector<std::string> Inputs(std::string_view bytes, bool bytewise) {
  KeyDecoder decoder;
  std::vector<std::string> out;
  auto drain = [&](bool timeout) {
    while (auto code = decoder.Next(timeout)) {
      out.push_back(*code == kPasted ? "paste " + decoder.TakePaste()
                                     : "key " + std::to_string(*code));
    }
  };
  if (bytewise) {
    for (char c : bytes) {
      decoder.Feed(Bytes(std::string_view(&c, 1)));
      drain(false);
    }
  } else {
    decoder.Feed(Bytes(bytes));
  }
  drain(false);
  drain(true);
  return out;
}

std::string Paste(std::string_view text) {
  return "paste " + std::string(text);
}
std::string Key(int code) { return "key " + std::to_string(code); }

TEST(PasteDecoderTest, APasteIsOneInputOfTextNeverKeys) {
  struct Case {
    const char* what;
    std::string_view bytes;
    std::vector<std::string> inputs;
  } const cases[] = {
      {"plain text", "\x1b[200~hello\x1b[201~", {Paste("hello")}},
      {"keys around it",
       "a\x1b[200~b\x1b[201~\r",
       {Key('a'), Paste("b"), Key(kEnter)}},
      {"a line break is one LF, CR LF too; a tab is a blank",
       "\x1b[200~a\rb\r\nc\nd\te\r\rf\n\r\x1b[201~",
       {Paste("a\nb\nc\nd e\n\nf\n\n")}},
      {"Esc sequences are text without their ESC",
       "\x1b[200~x\x1b[13;5uy\x1b[27;5;13~z\x1b\x1b[A\x1bOM\x1b[201~",
       {Paste("x[13;5uy[27;5;13~z[AOM")}},
      {"other control bytes dropped, Ctrl-C too",
       std::string_view("\x1b[200~a\x03"
                        "b\x00"
                        "c\x7f"
                        "d\x1a\x1b[201~",
                        20),
       {Paste("abcd")}},
      {"UTF-8 as CP437, invalid bytes dropped",
       "\x1b[200~\xc3\xa9\xff\xc3(\xe2\x82\xac\xed\xa0\x80\xe2\x98\xba"
       "\xe2\x96\x91\xc2\xa0ok\x1b[201~",
       {Paste("\x82(\xb0\xff"
              "ok")}},
      {"a character cut short at the end",
       "\x1b[200~a\xe2\x96\x1b[201~",
       {Paste("a")}},
      {"a broken end marker is text",
       "\x1b[200~a\x1b[20x\x1b[201\x1b[201~",
       {Paste("a[20x[201")}},
      {"a start marker inside is text",
       "\x1b[200~a\x1b[200~b\x1b[201~",
       {Paste("a[200~b")}},
      {"empty", "\x1b[200~\x1b[201~", {Paste("")}},
      {"after Esc at once", "\x1b\x1b[200~a\x1b[201~", {Paste("a")}},
      {"an end marker alone is nothing", "\x1b[201~x", {Key('x')}},
      {"no end marker yet: nothing yet", "\x1b[200~abc\r", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Inputs(c.bytes, false), c.inputs) << c.what;
    EXPECT_EQ(Inputs(c.bytes, true), c.inputs) << c.what << ", bytewise";
  }
}

TEST(PasteDecoderTest, ALostEndMarkerEndsThePasteWhenTheCallerSaysSo) {
  KeyDecoder decoder;
  decoder.Feed(Bytes("\x1b[200~abc\x1b[20"));
  EXPECT_EQ(decoder.Next(true), std::nullopt);
  EXPECT_TRUE(decoder.InPaste());
  EXPECT_FALSE(decoder.Pending());  // no Esc timeout inside a paste
  decoder.EndPaste();
  EXPECT_EQ(decoder.Next(false), kPasted);
  EXPECT_EQ(decoder.TakePaste(), "abc[20");
  decoder.Feed(Bytes("\r"));
  EXPECT_EQ(decoder.Next(false), kEnter);
}

TEST(PasteDecoderTest, OnlyTheFirstBytesOfAHugePasteAreKept) {
  std::string bytes = "\x1b[200~";
  bytes += std::string(KeyDecoder::kMaxPasteBytes + 100, 'x');
  bytes += "\x1b[201~\r";
  EXPECT_EQ(
      Inputs(bytes, false),
      (std::vector<std::string>{
          Paste(std::string(KeyDecoder::kMaxPasteBytes, 'x')), Key(kEnter)}));
}

// After a full blank: a 6 x 30 window at row 2, column 26. The entry field
// is at screen row 3, column 28; the text box at rows 4-5, columns 28-37;
// the pause prompt at row 7, column 28.
constexpr Element kFormElements[] = {
    ControlStop(1, 1),
    EntryField(2, 3, 8, 0, 0x4F, 0x70),
    TextBox(3, 3, 2, 10, 1, 0x4F, 0x70, flag::kWordWrap),
    Menu(2, 20, 2, 2, 0x4F, 0x70),
    Item(2, 20, " One ", 0x4F, 0x70),
    Item(3, 20, " Two ", 0x4F, 0x70),
    PauseField(6, 3, " ESC ", 0x4F),
};
constexpr Description kForm{6, 30, 0x4F, kFormElements};
constexpr int kEntry = 2, kBox = 3, kMenu = 4, kPause = 5;

class PasteTest : public testing::Test {
 protected:
  PasteTest() {
    term.AttachClock(&clock);
    scr.Blank();
    window.emplace(scr.Open(kForm, {.vars = {name, memo, choice}}));
    scr.Display();
    scr.Alert();
    scr.Alert(kCtrlEsc);
    scr.Alert(kCtrlEnter);
  }
  // Accepts from `field` with the input of `bytes`; checks it was all used.
  void AcceptFrom(int field, std::string_view bytes) {
    term.PushBytes(bytes);
    scr.Select(field);
    scr.Accept();
    EXPECT_EQ(term.Pending(), 0u) << "input left over";
  }
  std::string At(int row, int col, int len) const {
    return TextAt(scr.Cells(), row, col, len);
  }

  ScriptedTerminal term;
  FakeClock clock;
  Screen scr{term, clock};
  std::array<char, 8> name = Var<8>("old");
  std::array<char, 20> memo = Var<20>("");
  std::array<char, 5> choice = Var<5>(" Two ");
  std::optional<Screen::Window> window;
};

TEST_F(PasteTest, EntryFieldTypesThePasteAndNoKeyInItActs) {
  // Enter, Ctrl-J, the Ctrl-Enter and Ctrl-Esc sequences, Esc and invalid
  // UTF-8 inside the paste: none ends the field, none is alerted.
  AcceptFrom(kEntry,
             "\x1b[200~a\rb\n\x1b[13;5u\x1b[27;5u\x1b\xff\xc3\xa9\x1b[201~"
             "\r");
  EXPECT_EQ(scr.LastField(), kEntry);
  EXPECT_EQ(scr.LastKey(), kEnter);
  EXPECT_EQ(Str(name), "a b [13;");  // cut at the field's end
  EXPECT_EQ(term.Beeps(), 1);        // for the characters that did not fit
  EXPECT_EQ(term.KeysRead(), 2u);    // the paste, then Enter
}

TEST_F(PasteTest, EntryFieldPasteGoesInAtTheCursorAsTypingDoes) {
  // Overwrite from the cursor, then insert mode pushes the rest right.
  AcceptFrom(kEntry, "\x1b[C\x1b[200~XY\x1b[201~\x1b[2~\x1b[200~Z\x1b[201~\r");
  EXPECT_EQ(Str(name), "oXYZ    ");
  EXPECT_EQ(term.Beeps(), 0);
  // Esc after a paste brings back the text the field had. (Esc and Enter at
  // once would be Alt-Enter: they come apart here.)
  term.PushBytes("\x1b[200~abc\x1b[201~\x1b");
  AcceptFrom(kEntry, "\r");
  EXPECT_EQ(Str(name), "oXYZ    ");
  EXPECT_EQ(term.Beeps(), 0);
}

TEST_F(PasteTest, PasteOfOnlyLineBreaksTypesBlanksAndSavesNothing) {
  // Ctrl-Esc leaves without storing: the pasted line breaks were blanks on
  // the screen only.
  AcceptFrom(kEntry, "\x1b[200~\r\n\r\n\x1b[201~\x1b[27;5u");
  EXPECT_EQ(scr.LastKey(), kCtrlEsc);
  EXPECT_EQ(Str(name), "old     ");
  EXPECT_EQ(At(3, 28, 8), "  d     ");
}

TEST_F(PasteTest, TextBoxFillsItsRowsAsTypingDoes) {
  AcceptFrom(kBox, "\x1b[200~hello wonderful again\x1b[201~\r\r");
  // Word wrap moved "wonderful" down; the rest stopped at the box's end.
  EXPECT_EQ(Str(memo),
            "hello     "
            "wonderful ");
  EXPECT_EQ(term.Beeps(), 1);
  EXPECT_EQ(scr.LastField(), kBox);
}

TEST_F(PasteTest, ALineBreakInTheTextBoxStartsTheNextRow) {
  // CR LF is one line break; the box has no row after its last, so the
  // second break is refused with the rest of the paste.
  AcceptFrom(kBox, "\x1b[200~ab\r\ncd\r\nef\x1b[201~\r\r");
  EXPECT_EQ(Str(memo),
            "ab        "
            "cd        ");
  EXPECT_EQ(term.Beeps(), 1);
}

TEST_F(PasteTest, WhereNothingIsTypedAPasteBeepsOnceAndIsDropped) {
  // Menu: the bar stays where it was; Enter chooses.
  AcceptFrom(kMenu, "\x1b[200~One\r\x1b[201~\r");
  EXPECT_EQ(scr.Choice(), 2);
  EXPECT_EQ(term.Beeps(), 1);
  // Pause: the paste is no key; it waits on for Up, which goes back to the
  // menu.
  AcceptFrom(kPause, "\x1b[200~\r\x1b[201~\x1b[A\r");
  EXPECT_EQ(scr.LastField(), kMenu);
  EXPECT_EQ(term.Beeps(), 2);
  EXPECT_EQ(scr.LastKey(), kEnter);
}

TEST_F(PasteTest, PausePasteIsNoKey) {
  term.PushBytes("\x1b[200~x\x1b[201~\x1b[200~y\x1b[201~x");
  scr.Select(kPause);
  scr.Accept();
  EXPECT_EQ(scr.LastField(), kPause);
  EXPECT_EQ(scr.LastKey(), 'x');
  EXPECT_EQ(term.Beeps(), 2);
}

TEST_F(PasteTest, StopBoxAndPollingDropPastes) {
  term.PushBytes("\x1b[200~\r\x1b[201~\r");
  scr.StopBox("message");  // returns on the real Enter only
  EXPECT_EQ(term.Beeps(), 1);
  EXPECT_EQ(term.Pending(), 0u);

  term.PushBytes("\x1b[200~\x1b[27;5u\x1b[201~");
  EXPECT_EQ(scr.KeyWaiting(), kNone);
  EXPECT_FALSE(scr.WaitForKeyFor(50));
  term.PushBytes("\x1b[200~a\x1b[201~q");
  EXPECT_EQ(scr.KeyWaiting(), 'q');
  scr.WaitKey();
  EXPECT_EQ(scr.LastKey(), 'q');
  EXPECT_EQ(term.Beeps(), 3);
}

TEST(ScriptedTerminalTest, PushPasteCleansTheTextAsTheTerminalWould) {
  ScriptedTerminal term;
  term.PushPaste("a\r\nb\tc\x1b[A\xc3\xa9");
  EXPECT_EQ(term.PeekKey(), kPasted);
  EXPECT_EQ(term.ReadKey(), kPasted);
  EXPECT_EQ(term.TakePaste(), "a\nb c[A\x82");
  EXPECT_EQ(term.TakePaste(), "");
}

}  // namespace
}  // namespace lintel::screen
