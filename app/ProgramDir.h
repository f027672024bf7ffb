// The directory that holds the program file, whatever the current directory.
#pragma once

#include <wx/string.h>

namespace obrelle {

wxString programDirectory();

} // namespace obrelle
