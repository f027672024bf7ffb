#include "app/ProgramDir.h"

#include "presets/PresetLocation.h"

namespace obrelle {

wxString programDirectory()
{
    return wxString::FromUTF8(runningProgramFolder());
}

} // namespace obrelle
