// The program's pictures and icons, compiled into the executable and found by
// name, so that the program runs from any folder with no loose files.
#pragma once

#include <cstddef>
#include <string>

namespace obrelle {

struct EmbeddedResource {
    const char* name;
    const unsigned char* data;  // the PNG file's bytes
    std::size_t size;
};

// The table ends with an entry whose name is null.
extern const EmbeddedResource kEmbeddedResources[];

// Null when there is no resource of that name.
const EmbeddedResource* findResource(const std::string& name);

} // namespace obrelle
