// The invisible control stop: completes at once, without reading a key; the
// last-key code keeps the key that led to it.
#include "screen/field_runner.h"

namespace lintel::screen {

FieldRunner::Outcome FieldRunner::ControlStop(int f) {
  s.SetPosition(row(f), col(f), 0);
  return {};
}

}  // namespace lintel::screen
