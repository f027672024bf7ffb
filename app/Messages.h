// Failures reach the user in a modal box captioned "Message", with an OK button.
#pragma once

#include <wx/string.h>

namespace obrelle {

void showMessage(const wxString& text);

} // namespace obrelle
