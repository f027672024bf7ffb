// The main window's keyboard: an accelerator table, so the menu labels stay
// as they are, and a click on the face taking the focus out of the controls.
#pragma once

namespace obrelle {

class MurkwellWindow;

// Ctrl+O Browse, Space Start/Stop, Ctrl+R Record/Stop Recording, Ctrl+Q
// close, F1 Help.
void setUpKeyboard(MurkwellWindow& window);

} // namespace obrelle
