// Every screen description of the program passes the description check: it
// fits its window, its fields are numbered in order and field 1 is an
// invisible control stop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/menu_screens.h"
#include "forms/form_screens.h"
#include "lists/list_config.h"
#include "screen/description.h"

namespace lintel::app {
namespace {

TEST(ScreensTest, EveryDescriptionOfTheProgramIsSound) {
  const struct {
    const char* name;
    const screen::Description& description;
  } screens[] = {
      {"main menu", kMainScreen},
      {"about", kAboutScreen},
      {"list by name", lists::kNameScreen},
      {"list by author", lists::kAuthorScreen},
      {"update form", forms::kFormScreen},
      {"information screen", forms::kInfoScreen},
  };
  for (const auto& s : screens) {
    EXPECT_EQ(screen::ValidateDescription(s.description),
              std::vector<std::string>{})
        << s.name;
  }
}

}  // namespace
}  // namespace lintel::app
