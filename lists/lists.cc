// The two door lists: the list mechanism with each configuration, calling
// the update form and the information screen.
#include "lists/lists.h"

#include "forms/forms.h"
#include "lists/door_list.h"

namespace lintel::lists {

void SHO_D_NAME(Program& p) {
  RunList(p, kByName, {forms::UPD_LN, forms::SHOW_INFO});
}

void SHO_D_AUTHOR(Program& p) {
  RunList(p, kByAuthor, {forms::UPD_LN, forms::SHOW_INFO});
}

}  // namespace lintel::lists
