/*
 * Finds an embedded resource by name, scanning the table up to its null-named end.
 */
#include "resources/Resources.h"

namespace obrelle {

const EmbeddedResource* findResource(const std::string& name)
{
    for (const EmbeddedResource* r = kEmbeddedResources; r->name; ++r) {
        if (name == r->name)
            return r;
    }
    return nullptr;
}

} // namespace obrelle
