/*
 * Finds the engine image among the program's resources, maps it from memory or falls back to a
 * file under app_path/bin, and binds the seven exported functions by name into shared global entry
 * points. The image, the entry points and the last failure text are module state. Loading resets
 * them first, and unloading clears the entry points before releasing the image, so no pointer into
 * the image outlives it.
 */
#include "snmp/sa_engine_loader.h"

#include "platform/dynlib/loaded_library.h"
#include "platform/dynlib/resource_table.h"
#include "snmp/embedded_library.h"

namespace ostrel::snmp {

namespace {

SnmpEngineEntryPoints g_entry_points;
std::string g_load_failure;
platform::LoadedLibrary g_engine_image;

template <typename Fn>
void Bind(Fn& slot, const char* name) {
  slot = reinterpret_cast<Fn>(FindEmbeddedExport(g_engine_image, name));
}

}  // namespace

const SnmpEngineEntryPoints& EngineEntryPoints() { return g_entry_points; }

std::string EngineLoadFailure() { return g_load_failure; }

namespace {

EngineLoadResult Load(const std::string& app_path, bool allow_memory) {
  g_entry_points = SnmpEngineEntryPoints{};
  UnmapEmbeddedLibrary(g_engine_image);
  EngineLoadResult result;

  const auto resource = platform::FindResource("saengine6_snmpagent_dta");
  if (!resource) {
    result.text = std::string("The resource ") + kSnmpEngineResource + " is missing.";
    return result;
  }
  // Preset so that the file failure message still says why memory was not used when allow_memory
  // is false.
  std::string memory_error = "mapping from memory is not allowed";
  if (allow_memory) {
    g_engine_image = MapEmbeddedLibrary(*resource, &memory_error);
  }
  if (g_engine_image.loaded()) {
    result.source = EngineSource::kMemory;
  } else {
    std::string file_error;
    const std::string path = app_path + "/bin/" + kSnmpEngineFile;
    g_engine_image = platform::LoadLibraryFile(path, &file_error);
    if (!g_engine_image.loaded()) {
      result.text = std::string(kSnmpEngineFile) + " could not be loaded.  " + kSnmpEngineFile +
                    " is required when the engine cannot be mapped from memory. (" + memory_error +
                    "; " + path + ": " + file_error + ")";
      return result;
    }
    result.source = EngineSource::kFile;
  }
  // Binding is reached only after an image has loaded from one of the two sources.
  Bind(g_entry_points.Create, "SNMPAgent_Create");
  Bind(g_entry_points.Destroy, "SNMPAgent_Destroy");
  Bind(g_entry_points.Set, "SNMPAgent_Set");
  Bind(g_entry_points.Get, "SNMPAgent_Get");
  Bind(g_entry_points.GetLastError, "SNMPAgent_GetLastError");
  Bind(g_entry_points.CheckIndex, "SNMPAgent_CheckIndex");
  Bind(g_entry_points.Do, "SNMPAgent_Do");
  return result;
}

}  // namespace

EngineLoadResult LoadSnmpEngine(const std::string& app_path, bool allow_memory) {
  EngineLoadResult result = Load(app_path, allow_memory);
  // Stored even when empty, so a successful load clears an earlier failure.
  g_load_failure = result.text;
  return result;
}

bool UnloadSnmpEngine() {
  g_entry_points = SnmpEngineEntryPoints{};
  return UnmapEmbeddedLibrary(g_engine_image);
}

}  // namespace ostrel::snmp
