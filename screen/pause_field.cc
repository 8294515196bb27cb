// The pause field: shows its prompt and waits for one key.
#include <string_view>
#include <vector>

#include "screen/field_runner.h"

namespace lintel::screen {

FieldRunner::Outcome FieldRunner::Pause(int f) {
  const std::string_view prompt = element(f).text;
  const int r = row(f), c = col(f);
  const int width = static_cast<int>(prompt.size());
  // The position is set before the pass check, so a completion pass moves it too.
  s.SetPosition(r, c, width);
  if (w.pass) return {};
  const std::vector<Cell> under = s.Save(r, c, 1, width);
  s.PutText(r, c, prompt, own(f));
  const int16_t code = s.ReadKeyCode();
  // The cells go back before the key is looked at, so the prompt is gone on all the ways out.
  s.Restore(r, c, 1, width, under);
  if (s.IsAlerted(code)) return {End::kAlerted};
  if (code == key::kEsc || code == key::kUp) return Backward(f - 1);
  return {};
}

}  // namespace lintel::screen
