#include "app/ProgramDir.h"

#include <wx/filename.h>

#include <climits>
#include <unistd.h>

namespace obrelle {

wxString programDirectory()
{
    // The kernel's link to the running executable, with any symbolic links
    // the program was started through already resolved.
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return wxString();
    return wxFileName(wxString::FromUTF8(path, static_cast<std::size_t>(length))).GetPath();
}

} // namespace obrelle
