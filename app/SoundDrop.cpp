#include "app/SoundDrop.h"

#include "app/Ids.h"
#include "app/Messages.h"
#include "app/MurkwellWindow.h"

#include <wx/filename.h>

namespace obrelle {

bool SoundDropTarget::OnDropFiles(wxCoord /*x*/, wxCoord /*y*/, const wxArrayString& files)
{
    if (files.empty())
        return false;
    const wxString path = files[0];
    MurkwellWindow* window = &window_;
    // The load may show messages or its progress: not inside the drop, whose
    // source waits for the answer, but straight after it.
    window->CallAfter([window, path] {
        if (wxFileName::DirExists(path)) {
            showMessage("\"" + path + "\" is a folder. Drop a sound file to load it.");
            return;
        }
        if (wxFileName::FileExists(path))
            window->rememberFolder(ids::browseForAudio, path);
        window->loadSourceSound(path);
    });
    return true;
}

} // namespace obrelle
