// Obrelle's entry point.
#include "app/MurkwellApp.h"

wxIMPLEMENT_APP(obrelle::MurkwellApp);
