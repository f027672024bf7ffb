// The preset list control's toolkit side: a list that stays quick with many
// entries, and that tells the window of every pick, also of the entry it
// already shows.
#pragma once

#include <wx/arrstr.h>

class wxChoice;

namespace obrelle {

// Replaces the entries of `choice` with `names`. The selection is left at
// none.
void fillPresetChoice(wxChoice* choice, const wxArrayString& names);

// Gives `choice` a popup list that stays quick with many thousands of
// entries, and makes it send its selection event also when the user picks,
// from the open list, the entry it already shows (the toolkit reports
// changes only). Call once, after creating it.
void setUpPresetChoice(wxChoice* choice);

} // namespace obrelle
