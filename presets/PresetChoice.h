// The preset list control's toolkit side: filling it fast, and telling the
// window about every pick, also of the entry it already shows.
#pragma once

#include <wx/arrstr.h>

class wxChoice;

namespace obrelle {

// Replaces the entries of `choice` with `names`, in one pass however many
// there are. The selection is left at none.
void fillPresetChoice(wxChoice* choice, const wxArrayString& names);

// Makes `choice` send its selection event also when the user picks, from
// its open list, the entry it already shows (the toolkit reports changes
// only). Call once, after creating it.
void reportEveryPresetPick(wxChoice* choice);

} // namespace obrelle
