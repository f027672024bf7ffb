// Sound files dropped on the main window load as if chosen with Browse.
#pragma once

#include <wx/dnd.h>

namespace obrelle {

class MurkwellWindow;

class SoundDropTarget : public wxFileDropTarget {
public:
    explicit SoundDropTarget(MurkwellWindow& window) : window_(window) {}

    // The first of the files dropped is loaded, once the drop is over; a
    // folder is refused with a message.
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& files) override;

private:
    MurkwellWindow& window_;
};

} // namespace obrelle
