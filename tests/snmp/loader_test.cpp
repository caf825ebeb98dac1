// Loading the engine: the resource table, mapping from memory (exact export
// names, never writable and executable, nothing left open on refusal), the
// fallback to the engine file by absolute path, and the report when both fail.
#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/dynlib/loaded_library.h"
#include "platform/dynlib/resource_table.h"
#include "snmp/embedded_library.h"
#include "snmp/sa_engine_loader.h"
#include "snmp/sa_snmp_agent.h"

namespace ostrel::snmp {
namespace {

namespace fs = std::filesystem;
using platform::FindResource;
using platform::LoadedLibrary;
using platform::MapLibraryFromMemory;

// The seven names are checked both ways: each must be found, and together they must be the
// engine's whole exported set.
const char* const kEntryPoints[] = {
    "SNMPAgent_Create",       "SNMPAgent_Destroy",    "SNMPAgent_Set", "SNMPAgent_Get",
    "SNMPAgent_GetLastError", "SNMPAgent_CheckIndex", "SNMPAgent_Do"};

// Counts the entries of /proc/self/fd. The iterator's own directory descriptor is included in
// every count, so before/after comparisons stay equal when nothing else changed.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Permission fields of the mappings whose name contains `name`.
std::vector<std::string> MappingsOf(const std::string& name) {
  // Each /proc/self/maps line begins with the address range, then permissions such as r-xp. The
  // second field is kept, so perm[1] is the write flag and perm[2] is the execute flag.
  std::ifstream maps("/proc/self/maps");
  std::vector<std::string> perms;
  for (std::string line; std::getline(maps, line);) {
    if (line.find(name) == std::string::npos) continue;
    std::istringstream fields(line);
    std::string range, perm;
    fields >> range >> perm;
    perms.push_back(perm);
  }
  return perms;
}

// A missing resource records a non-fatal failure and returns an empty span, so the remaining
// checks in the test still run.
std::span<const unsigned char> EngineBlock() {
  const auto block = FindResource("SAENGINE6_SNMPAGENT_DTA");
  EXPECT_TRUE(block);
  return block ? *block : std::span<const unsigned char>();
}

// The engine file the build wrote, next to the test programs' folder.
fs::path BuiltEngineFile() {
  // Climbs three levels from the running test binary, found through /proc/self/exe, to the build's
  // engines folder.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path() / "engines" /
         kSnmpEngineFile;
}

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/ostrel-snmp-XXXXXX";
    // mkdtemp fills in the XXXXXX inside the local buffer; path_ copies the result before the
    // buffer goes out of scope.
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() {
    // The error_code overload is used so cleanup in the destructor does not throw.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Both spellings return the same data pointer, so they find one block. Its size equals the built
// engine file. A shorter prefix and a longer name are not matches.
TEST(SnmpLoaderTest, ResourceNamesCompareWithoutCase) {
  const auto upper = FindResource("SAENGINE6_SNMPAGENT_DTA");
  const auto lower = FindResource("saengine6_snmpagent_dta");
  ASSERT_TRUE(upper);
  ASSERT_TRUE(lower);
  EXPECT_EQ(upper->data(), lower->data());
  EXPECT_EQ(upper->size(), fs::file_size(BuiltEngineFile()));
  EXPECT_FALSE(FindResource("SAENGINE6_SNMPAGENT"));
  EXPECT_FALSE(FindResource("SAENGINE6_SNMPAGENT_DTAX"));
}

// Lookups are by exact name: wrong case, a trailing space, symbols the engine imports from
// libraries, and its internal C++ names all give null. A second Unload reports false.
TEST(SnmpLoaderTest, EngineExportsAreFoundByExactNameOnly) {
  LoadedLibrary engine = MapLibraryFromMemory(EngineBlock(), "saengine6");
  ASSERT_TRUE(engine.loaded());
  for (const char* name : kEntryPoints) EXPECT_NE(engine.FindExport(name), nullptr) << name;
  for (const char* name : {"snmpagent_do", "SNMPAGENT_CREATE", "SNMPAgent_Do ", "OPENSSL_cleanse",
                           "malloc", "_ZN6ostrel4snmp6engine13AgentInstance5ResetEv"}) {
    EXPECT_EQ(engine.FindExport(name), nullptr) << name;
  }
  EXPECT_TRUE(engine.Unload());
  EXPECT_FALSE(engine.Unload());
}

// Names of the symbols the image defines and exports (its dynamic symbol table).
std::vector<std::string> DefinedDynamicSymbols(std::span<const unsigned char> image) {
  std::vector<std::string> names;
  Elf64_Ehdr header;
  // Headers are copied out with memcpy rather than read in place, since the image bytes need not
  // be aligned for Elf64 structs.
  std::memcpy(&header, image.data(), sizeof header);
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), image.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type != SHT_DYNSYM) continue;
    // The dynamic symbol section's sh_link gives the string table that its st_name offsets index.
    const Elf64_Shdr& strings = sections.at(section.sh_link);
    const char* text = reinterpret_cast<const char*>(image.data() + strings.sh_offset);
    for (std::size_t i = 0; i < section.sh_size / sizeof(Elf64_Sym); ++i) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, image.data() + section.sh_offset + i * sizeof symbol, sizeof symbol);
      // Only symbols with global or weak binding, default visibility and a defining section count
      // as exported.
      const bool exported = ELF64_ST_BIND(symbol.st_info) != STB_LOCAL &&
                            ELF64_ST_VISIBILITY(symbol.st_other) == STV_DEFAULT;
      if (symbol.st_shndx != SHN_UNDEF && exported) names.push_back(text + symbol.st_name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Unmapping clears the handle, so a later lookup gives null and a second unmap returns false. A
// block of 'M' bytes fails with an error text.
TEST(SnmpLoaderTest, EmbeddedLibraryIsMappedSearchedAndUnmappedByItsNames) {
  platform::LoadedLibrary engine = MapEmbeddedLibrary(EngineBlock());
  ASSERT_TRUE(engine.loaded());
  EXPECT_NE(FindEmbeddedExport(engine, "SNMPAgent_Do"), nullptr);
  EXPECT_EQ(FindEmbeddedExport(engine, "snmpagent_do"), nullptr);
  EXPECT_TRUE(UnmapEmbeddedLibrary(engine));
  EXPECT_EQ(FindEmbeddedExport(engine, "SNMPAgent_Do"), nullptr);
  EXPECT_FALSE(UnmapEmbeddedLibrary(engine));

  const std::vector<unsigned char> not_an_image(4096, 'M');
  std::string error;
  platform::LoadedLibrary none = MapEmbeddedLibrary(not_an_image, &error);
  EXPECT_FALSE(none.loaded());
  EXPECT_FALSE(error.empty());
}

// Both lists are sorted, so symbol-table order does not matter; equality means nothing else is
// exported.
TEST(SnmpLoaderTest, EngineExportsExactlyTheSevenEntryPoints) {
  std::vector<std::string> expected(std::begin(kEntryPoints), std::end(kEntryPoints));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(DefinedDynamicSymbols(EngineBlock()), expected);
}

// The memory file's mappings appear in /proc/self/maps as memfd:<name>. An unchanged descriptor
// count shows the memory file was closed after mapping. At least one mapping must be executable,
// none may be writable and executable together, and all must be gone after Unload.
TEST(SnmpLoaderTest, MappedEngineIsNeverWritableAndExecutable) {
  const std::size_t descriptors = OpenDescriptors();
  LoadedLibrary engine = MapLibraryFromMemory(EngineBlock(), "saengine6-wx");
  ASSERT_TRUE(engine.loaded());
  EXPECT_EQ(OpenDescriptors(), descriptors);  // the memory file is closed again
  const auto perms = MappingsOf("memfd:saengine6-wx");
  ASSERT_FALSE(perms.empty());
  bool executable = false;
  for (const std::string& perm : perms) {
    EXPECT_FALSE(perm[1] == 'w' && perm[2] == 'x') << perm;
    executable = executable || perm[2] == 'x';
  }
  EXPECT_TRUE(executable);
  EXPECT_TRUE(engine.Unload());
  EXPECT_TRUE(MappingsOf("memfd:saengine6-wx").empty());
}

TEST(SnmpLoaderTest, BlockThatIsNotALibraryGivesNothingAndLeavesNothingOpen) {
  const auto engine = EngineBlock();
  const std::vector<unsigned char> truncated(engine.begin(), engine.begin() + 4096);
  std::vector<unsigned char> pe_image(512, 0);
  pe_image[0] = 'M';
  pe_image[1] = 'Z';
  std::vector<unsigned char> elf32(engine.begin(), engine.begin() + 64);
  elf32[4] = 1;  // ELFCLASS32
  // A whole library whose dependency cannot be found: the loader itself refuses it.
  std::vector<unsigned char> missing_dependency(engine.begin(), engine.end());
  const std::string needed = "libcrypto.so.3";
  auto at = std::search(missing_dependency.begin(), missing_dependency.end(), needed.begin(),
                        needed.end());
  ASSERT_NE(at, missing_dependency.end());
  *(at + 3) = 'X';
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
  } rows[] = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o'}},
      {"pe image", pe_image},
      {"32-bit elf", elf32},
      {"truncated library", truncated},
      {"missing dependency", missing_dependency},
  };
  // Each bad block must fail with an error text, leave the descriptor count unchanged and leave no
  // memfd mapping behind.
  for (const auto& row : rows) {
    const std::size_t descriptors = OpenDescriptors();
    std::string error;
    LoadedLibrary library = MapLibraryFromMemory(row.bytes, "not-a-library", &error);
    EXPECT_FALSE(library.loaded()) << row.name;
    EXPECT_FALSE(error.empty()) << row.name;
    EXPECT_EQ(OpenDescriptors(), descriptors) << row.name;
    EXPECT_TRUE(MappingsOf("memfd:not-a-library").empty()) << row.name;
  }
}

// A successful load leaves the result text empty, clears the stored failure and fills the entry
// points. The agent is scoped so it is destroyed before the unload. After unloading, the entry
// points are null again and a second unload reports false.
TEST(SnmpLoaderTest, EngineLoadsFromMemoryAndUnloadsAtTheEnd) {
  const EngineLoadResult result = LoadSnmpEngine("");
  ASSERT_EQ(result.source, EngineSource::kMemory) << result.text;
  EXPECT_TRUE(result.text.empty());
  EXPECT_EQ(EngineLoadFailure(), "");
  EXPECT_NE(EngineEntryPoints().CheckIndex, nullptr);
  {
    TsaSNMPAgent agent;
    EXPECT_EQ(agent.LocalPort(), 161);
  }
  EXPECT_TRUE(UnloadSnmpEngine());
  EXPECT_EQ(EngineEntryPoints().Create, nullptr);
  EXPECT_FALSE(UnloadSnmpEngine());
}

TEST(SnmpLoaderTest, RefusedMemoryFallsBackToTheEngineFileUnderAppPath) {
  TempFolder app;
  fs::create_directories(app.path() / "bin");
  fs::copy_file(BuiltEngineFile(), app.path() / "bin" / kSnmpEngineFile);
  // With memory refused, the engine file is found at <AppPath>/bin; the Config reply shows it
  // works.
  const EngineLoadResult result = LoadSnmpEngine(app.path().string(), /*allow_memory=*/false);
  ASSERT_EQ(result.source, EngineSource::kFile) << result.text;
  {
    TsaSNMPAgent agent;
    EXPECT_EQ(agent.Config("TrapPort=1162"), "1162");
  }
  EXPECT_TRUE(UnloadSnmpEngine());
}

// Three paths fail: a missing absolute folder, a relative folder that would resolve under the
// current directory, and an empty path. Each one leaves null entry points, and creating an agent
// throws EsaSNMPAgent.
TEST(SnmpLoaderTest, WhenMemoryAndFileFailTheLoadIsReportedAndCreateFails) {
  TempFolder cwd;
  // A relative AppPath is never searched, even where it would resolve.
  fs::create_directories(cwd.path() / "rel" / "bin");
  fs::copy_file(BuiltEngineFile(), cwd.path() / "rel" / "bin" / kSnmpEngineFile);
  const fs::path previous = fs::current_path();
  fs::current_path(cwd.path());
  for (const std::string app_path : {"/nonexistent-ostrel", "rel", ""}) {
    const EngineLoadResult result = LoadSnmpEngine(app_path, /*allow_memory=*/false);
    EXPECT_EQ(result.source, EngineSource::kNone) << app_path;
    // rfind with position 0 returns 0 only when the text begins with this sentence.
    EXPECT_EQ(result.text.rfind("saengine6.so could not be loaded.  saengine6.so is required", 0),
              0u)
        << result.text;
    EXPECT_EQ(EngineLoadFailure(), result.text);  // kept for the component's report
    EXPECT_EQ(EngineEntryPoints().Create, nullptr);
    EXPECT_EQ(EngineEntryPoints().Do, nullptr);
    try {
      TsaSNMPAgent agent;
      ADD_FAILURE() << "created without an engine";
    } catch (const EsaSNMPAgent& e) {
      EXPECT_STREQ(e.what(), "-1: SNMPAgent: Error creating component");
    }
  }
  // The previous directory is restored before TempFolder's destructor deletes the folder that was
  // current.
  fs::current_path(previous);
  // Every load in this test failed, so there is nothing to unload and the call reports false.
  EXPECT_FALSE(UnloadSnmpEngine());
}

}  // namespace
}  // namespace ostrel::snmp
