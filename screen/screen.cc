#include "screen/screen.h"

namespace lintel::screen {

struct WindowState {};

Screen::Window::Window(Window&& other) noexcept
    : screen_(other.screen_), depth_(other.depth_) {
  other.screen_ = nullptr;
}
Screen::Window::~Window() {
  if (screen_ != nullptr) screen_->Close(depth_);
}

Screen::Screen(Terminal& terminal, Clock& clock)
    : terminal_(terminal), clock_(clock) {}
Screen::~Screen() = default;

Screen::Window Screen::Open(const Description&, const Bindings&) {
  windows_.push_back(std::make_unique<WindowState>());
  return Window(this, windows_.size());
}
void Screen::Close(std::size_t depth) {
  while (windows_.size() >= depth && !windows_.empty()) windows_.pop_back();
}
WindowState* Screen::Top() {
  return windows_.empty() ? nullptr : windows_.back().get();
}
const WindowState* Screen::Top() const {
  return windows_.empty() ? nullptr : windows_.back().get();
}
void Screen::HideCursor() { cursor_.visible = false; }
void Screen::PlaceCursor(int row, int col) {
  cursor_.visible = true;
  cursor_.row = row;
  cursor_.col = col;
}
void Screen::Display() {}
void Screen::Update() {}
void Screen::Assign(int, std::string_view, int) {}
void Screen::AssignNumber(int, int32_t, int) {}
std::string Screen::DisplayText(int, int) const { return {}; }
void Screen::Accept() {}
void Screen::Select(int) {}
void Screen::SelectCurrent() {}
void Screen::SelectBefore() {}
void Screen::SelectAfter() {}
void Screen::SelectNothing() {}
bool Screen::CompletionPass() const { return false; }
int Screen::LastField() const { return 0; }
int Screen::Choice() const { return 0; }
int16_t Screen::LastKey() const { return last_key_; }
int Screen::FieldRow(int) const { return 0; }
int Screen::FieldCol(int) const { return 0; }
int Screen::FieldRows(int) const { return 0; }
int Screen::FieldCols(int) const { return 0; }
int16_t Screen::KeyWaiting() { return terminal_.PeekKey(); }
void Screen::WaitKey() { last_key_ = terminal_.ReadKey(); }
bool Screen::WaitForKeyFor(int32_t h) { return terminal_.WaitForKey(h); }
void Screen::Alert() { alerts_.clear(); }
void Screen::Alert(int16_t code) { Alert(code, code); }
void Screen::Alert(int16_t from, int16_t to) {
  if (alerts_.size() < kMaxAlerts) alerts_.emplace_back(from, to);
}
void Screen::Beep() { Beep(150, 16); }
void Screen::Beep(int hz, int hundredths) { terminal_.Beep(hz, hundredths); }
void Screen::Show(int, int, std::string_view) {}
void Screen::Show(int, int, std::string_view, int) {}
void Screen::ShowDate(int, int, int32_t) {}
void Screen::ShowNumber(int, int, int32_t) {}
void Screen::Blank() {}
void Screen::Blank(int, int, int, int) {}
void Screen::Scroll(int, int, int, int, int) {}
void Screen::SetColourOverride(int, int) {}
void Screen::ClearColourOverride() {}
int Screen::ColourAt(int, int, Colour) const { return 0; }
int32_t Screen::Today() { return clock_.Today(); }
int32_t Screen::ClockTicks() { return clock_.Hundredths(); }
void Screen::StopBox(std::string_view) {}
void Screen::StopBoxPlain(std::string_view) {}
DeviceAction Screen::DeviceErrorBox(const DeviceError&) {
  return DeviceAction::kRetry;
}
void Screen::CheckBreak() {}
void Screen::ShowBox(std::string_view) {}
void Screen::Flush() { terminal_.Show(grid_, cursor_); }

int FieldCount(const Description& d) {
  int n = 0;
  for (const Element& e : d.elements) n += e.is_field() ? 1 : 0;
  return n;
}
int ElementOfField(const Description&, int) { return -1; }
int ElementWidth(const Element&) { return 0; }
std::vector<std::string> ValidateDescription(const Description&) { return {}; }
int32_t LastDay() { return 0; }
int32_t DayNumber(int, int, int) { return 0; }
Date DateOf(int32_t) { return {}; }
std::string FormatText(std::string_view, int) { return {}; }
std::string FormatDate(int32_t) { return {}; }
std::string Format3Digits(int32_t) { return {}; }
std::string Centre(std::string_view, int) { return {}; }

}  // namespace lintel::screen
