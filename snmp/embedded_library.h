// The in-memory loader of the library the program carries, by the names the
// agent component knows it by: map the embedded image, find an export by its
// exact name, unmap it.
//
// The image is an ELF shared object for this machine. MapEmbeddedLibrary
// copies it into a sealed memory file and lets the dynamic loader map it
// (platform::MapLibraryFromMemory): nothing is written to disk and no page is
// writable and executable at once. The loader also runs the image's start
// and end routines, so there is no entry address to carry between the calls.
// A block that is no such image gives an unloaded result (and `error` says
// why) without mapping anything.
#pragma once

#include <span>
#include <string>

#include "platform/dynlib/loaded_library.h"

namespace ostrel::snmp {

platform::LoadedLibrary MapEmbeddedLibrary(std::span<const unsigned char> data,
                                           std::string* error = nullptr);
// The export's address, or nullptr (also for an unloaded image).
void* FindEmbeddedExport(const platform::LoadedLibrary& image, const char* name);
// True when the image was loaded and is released now.
bool UnmapEmbeddedLibrary(platform::LoadedLibrary& image);

}  // namespace ostrel::snmp
