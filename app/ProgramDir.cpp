/*
 * Gives the program file's folder as a wxString converted from UTF-8.
 */
#include "app/ProgramDir.h"

#include "system/UserFolders.h"

namespace obrelle {

wxString programDirectory()
{
    return wxString::FromUTF8(runningProgramFolder());
}

} // namespace obrelle
