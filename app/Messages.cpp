/*
 * Shows text to the user in a centred, modal box that has no parent window.
 */
#include "app/Messages.h"

#include <wx/msgdlg.h>

namespace obrelle {

void showMessage(const wxString& text)
{
    wxMessageBox(text, _("Message"), wxOK | wxCENTRE, nullptr);
}

} // namespace obrelle
