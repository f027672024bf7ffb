// The directory that holds the program file, whatever the current directory:
// runningProgramFolder (system/UserFolders.h) as the toolkit's string.
#pragma once

#include <wx/string.h>

namespace obrelle {

wxString programDirectory();

} // namespace obrelle
