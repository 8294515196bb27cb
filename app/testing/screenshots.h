// Pictures of the program's screens for the README, made from what the
// program itself draws: the whole program runs over the scripted terminal
// on a small catalogue, the keys of each picture take it to one screen, and
// the grid shown there becomes an SVG with the PC colours and the CP437
// glyphs in a monospace font.
#ifndef LINTEL_APP_TESTING_SCREENSHOTS_H_
#define LINTEL_APP_TESTING_SCREENSHOTS_H_

#include <string>
#include <vector>

#include "screen/terminal/terminal.h"

namespace lintel::app {

struct Screenshot {
  std::string file;  // "main-menu.svg"
  std::string title;
  std::string svg;
};

// Every picture, in the README's order.
std::vector<Screenshot> TakeScreenshots();

// The grid as an SVG picture of 80 x 25 cells.
std::string GridToSvg(const screen::Grid& grid, const std::string& title);

}  // namespace lintel::app

#endif  // LINTEL_APP_TESTING_SCREENSHOTS_H_
