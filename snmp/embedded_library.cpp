/*
 * Maps the carried library under the fixed name "saengine6", finds its exports and releases it,
 * each step passing straight to platform::LoadedLibrary.
 */
#include "snmp/embedded_library.h"

namespace ostrel::snmp {

platform::LoadedLibrary MapEmbeddedLibrary(std::span<const unsigned char> data,
                                           std::string* error) {
  return platform::MapLibraryFromMemory(data, "saengine6", error);
}

void* FindEmbeddedExport(const platform::LoadedLibrary& image, const char* name) {
  return image.FindExport(name);
}

bool UnmapEmbeddedLibrary(platform::LoadedLibrary& image) { return image.Unload(); }

}  // namespace ostrel::snmp
