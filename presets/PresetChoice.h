// The preset list control's toolkit side: a popup list that stays quick with
// many entries, and that tells the window of every pick, also of the entry it
// already shows.
#pragma once

class wxChoice;

namespace obrelle {

// Gives `choice` a popup list that stays quick with many thousands of
// entries, and makes it send its selection event also when the user picks,
// from the open list, the entry it already shows (the toolkit reports
// changes only). Call once, after creating it.
void setUpPresetChoice(wxChoice* choice);

} // namespace obrelle
