// The update form's text for a failed file operation, shown in the stop box.
#ifndef LINTEL_FORMS_FILE_ERROR_H_
#define LINTEL_FORMS_FILE_ERROR_H_

#include <string>
#include <string_view>

namespace lintel::forms {

// "Error: ", the error text, a blank and the operation's name ("Adding to
// LN"). The stop box shows 44 characters between its quotes; a longer text
// loses the end of the error text, never the operation's name.
std::string FileErrorText(std::string_view text, std::string_view operation);

}  // namespace lintel::forms

#endif  // LINTEL_FORMS_FILE_ERROR_H_
