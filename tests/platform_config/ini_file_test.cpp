/*
 * Tests IniFile against profile files written into a fresh TempDir per test. On reading, section
 * and key names match without case, the first duplicate key wins, values are trimmed, and missing
 * entries give the caller's default. Integer and boolean reads convert values, and strings are
 * capped at 2047 characters. On writing, keys are replaced in place, new keys go to the end of
 * their section and new sections to the end of the file. Saves are atomic with mode 0600, keep a
 * byte-order mark, and leave values stable over repeated read and save rounds. Line breaks and
 * malformed names are refused.
 */
#include "platform/ini/ini_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/platform_config/temp_dir.h"

namespace ostrel::platform {
namespace {

using ostrel::testing::ReadFile;
using ostrel::testing::TempDir;
using ostrel::testing::WriteFile;

// CRLF lines throughout. "1514 " is read trimmed, Dup reads "first", and the ';' line is a
// comment. 0x1BB is hex, and Password=a=b splits only at the first '='.
const char kSample[] =
    "; settings\r\n"
    "[System]\r\n"
    "SysLogPort = 1514 \r\n"
    "Empty=\r\n"
    "Dup=first\r\n"
    "Dup=second\r\n"
    "; Commented=1\r\n"
    "Flag=2\r\n"
    "Word=yes\r\n"
    "Zero=0\r\n"
    "\r\n"
    "[SMTP Alarm]\r\n"
    "Port=0x1BB\r\n"
    "Bad=abc\r\n"
    "Password=a=b\r\n";

class IniFileTest : public ::testing::Test {
 protected:
  // Every test loads the same file name inside the fixture's temporary folder.
  std::string Path() const { return dir_ / "SysInit.ini"; }
  TempDir dir_;
};

TEST_F(IniFileTest, ReadsByTheProfileRules) {
  WriteFile(Path(), kSample);
  IniFile ini(Path());
  EXPECT_TRUE(ini.existed());
  // Each row gives section, key and the expected value with "dflt" as default. Padded names such
  // as " Port " match nothing, and a key from [System] is not found under [SMTP Alarm].
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"System", "SysLogPort", "1514"},
      {"SYSTEM", "syslogport", "1514"},
      {"system", "Empty", ""},
      {"System", "Dup", "first"},
      {"System", "Missing", "dflt"},
      {"Nowhere", "SysLogPort", "dflt"},
      {"System", "; Commented", "dflt"},
      {"System", "Commented", "dflt"},
      {"SMTP Alarm", "SysLogPort", "dflt"},
      {"smtp alarm", "PASSWORD", "a=b"},
      {" System ", " Port ", "dflt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ini.ReadString(c.section, c.key, "dflt"), c.expected) << c.section << "/" << c.key;
  }
}

TEST_F(IniFileTest, IntegersAndBooleans) {
  WriteFile(Path(), kSample);
  IniFile ini(Path());
  // 0x1BB is 256 + 11*16 + 11 = 443. "abc" and the empty value do not parse, so those reads give
  // the default.
  EXPECT_EQ(ini.ReadInteger("SMTP Alarm", "Port", 25), 443);
  EXPECT_EQ(ini.ReadInteger("SMTP Alarm", "Bad", 25), 25);
  EXPECT_EQ(ini.ReadInteger("SMTP Alarm", "Missing", 25), 25);
  EXPECT_EQ(ini.ReadInteger("System", "Empty", 9), 9);
  // "2" reads true and "0" reads false. "yes" is not an integer, so it gives whichever default the
  // caller passes.
  EXPECT_TRUE(ini.ReadBool("System", "Flag", false));
  EXPECT_FALSE(ini.ReadBool("System", "Word", false));
  EXPECT_TRUE(ini.ReadBool("System", "Word", true));
  EXPECT_FALSE(ini.ReadBool("System", "Zero", true));
  EXPECT_TRUE(ini.ReadBool("System", "Missing", true));
}

TEST_F(IniFileTest, ReadsAtMost2047Characters) {
  WriteFile(Path(), "[S]\nLong=" + std::string(3000, 'x') + "\n");
  IniFile ini(Path());
  // 3000 characters are cut to 2047, and a 2100-character default is cut the same way.
  EXPECT_EQ(ini.ReadString("S", "Long", ""), std::string(2047, 'x'));
  EXPECT_EQ(ini.ReadString("S", "Missing", std::string(2100, 'd')), std::string(2047, 'd'));
}

TEST_F(IniFileTest, MissingFileGivesDefaults) {
  IniFile ini(dir_ / "none.ini");
  EXPECT_FALSE(ini.existed());
  EXPECT_EQ(ini.ReadString("System", "SysLogPort", "514"), "514");
  EXPECT_EQ(ini.ReadInteger("System", "SysLogBufferSize", 8192), 8192);
}

// A folder at the path cannot be read as a file, so construction throws; a missing file only sets
// existed() to false.
TEST_F(IniFileTest, UnreadableFileThrows) {
  std::filesystem::create_directory(Path());
  EXPECT_THROW(IniFile ini(Path()), IniError);
}

TEST_F(IniFileTest, WritesInPlaceAppendsAndKeepsTheRest) {
  WriteFile(Path(), "; head\n[System]\nSysLogPort=514\nUnknown=keep\n\n; between\n[Other]\nX=1\n");
  IniFile ini(Path());
  ini.WriteString("system", "SYSLOGPORT", "1514");       // in place, spelling kept
  ini.WriteInteger("System", "SysLogBufferSize", 9000);  // appended to its section
  ini.WriteBool("New Section", "Enable", true);          // appended to the file
  ini.WriteString("other", "Y", "");
  // "SYSLOGPORT" replaced the line but kept the file's spelling. The new key went after
  // Unknown=keep, before the blank line that ends [System]. "other" matched [Other] without case,
  // and the unknown section was added at the end.
  EXPECT_EQ(ini.Text(),
            "; head\n[System]\nSysLogPort=1514\nUnknown=keep\nSysLogBufferSize=9000\n\n"
            "; between\n[Other]\nX=1\nY=\n[New Section]\nEnable=1\n");
  ini.Save();
  EXPECT_EQ(ReadFile(Path()), ini.Text());
  IniFile again(Path());
  EXPECT_EQ(again.ReadString("System", "SysLogPort", ""), "1514");
  EXPECT_EQ(again.ReadString("Other", "Y", "dflt"), "");
  EXPECT_TRUE(again.ReadBool("new section", "enable", false));
}

TEST_F(IniFileTest, EveryValueReadsBackAsWritten) {
  // Padding, quotes, '=' and ';' would be trimmed or stripped if written bare, so each must read
  // back exactly as written.
  const std::string values[] = {" padded ", "\tx", "\"quoted\"", "'single'",  "",
                                "a\"b",     "\"",  "''",         "x = y ; z", "\"open"};
  IniFile ini(Path());
  for (size_t i = 0; i < std::size(values); ++i) {
    ini.WriteString("S", "K" + std::to_string(i), values[i]);
  }
  ini.Save();
  IniFile again(Path());
  for (size_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(again.ReadString("S", "K" + std::to_string(i), "dflt"), values[i]) << i;
  }
  // Hand-written values lose matching outer quotes of either kind; mismatched quotes are kept as
  // they stand.
  WriteFile(Path(), "[S]\nA=\"hand quoted\"\nB='x'\nC=\"mismatched'\n");
  IniFile hand(Path());
  EXPECT_EQ(hand.ReadString("S", "A", ""), "hand quoted");
  EXPECT_EQ(hand.ReadString("S", "B", ""), "x");
  EXPECT_EQ(hand.ReadString("S", "C", ""), "\"mismatched'");
}

// Hand-made or damaged files: what a key reads is what it reads after a
// save as it stands and after the value is written back, and so on.
TEST_F(IniFileTest, ValuesStayTheSameOverReadSaveRoundTrips) {
  // The cases show CR runs and a lone CR ending lines, and text after a NUL being dropped from the
  // value.
  struct Case {
    std::string text;
    std::string want;  // [S] K
  } cases[] = {
      {"[S]\r\nK=abc\r\n", "abc"},
      {"[S]\nK=abc\r\r\r\n", "abc"},
      {"[S]\nK=abc\r\r\r", "abc"},
      {"[S]\nK=abc\r", "abc"},
      {"[S]\rK=a\rb=c\r\r\n", "a"},
      {"[S]\nK=\"a b\"\r\r\nL=x\n", "a b"},
      {"[S]\nK= abc \r \n", "abc"},
      {std::string("[S]\nK=ab\0cd\n", 13), "ab"},
      {std::string("[S]\nK=\"a\0\"\n", 12), "a"},
      {"[S]\n\r\r\nK=x\n\r\n", "x"},
  };
  for (const Case& c : cases) {
    const std::string where = "file \"" + c.text + "\"";
    WriteFile(Path(), c.text);
    IniFile first(Path());
    EXPECT_EQ(first.ReadString("S", "K", "dflt"), c.want) << where;
    // Three save rounds with no writes must not change what K reads.
    for (int round = 0; round < 3; ++round) {
      IniFile ini(Path());
      ini.Save();
      IniFile saved(Path());
      EXPECT_EQ(saved.ReadString("S", "K", "dflt"), c.want) << where << " round " << round;
    }
    IniFile rewrite(Path());
    // Writing back the value as read must be accepted even when the original line held CRs or a
    // NUL.
    ASSERT_NO_THROW(rewrite.WriteString("S", "K", rewrite.ReadString("S", "K", ""))) << where;
    rewrite.Save();
    const std::string settled = ReadFile(Path());
    IniFile again(Path());
    EXPECT_EQ(again.ReadString("S", "K", "dflt"), c.want) << where;
    again.Save();
    // Once rewritten, a further save reproduces the file byte for byte.
    EXPECT_EQ(ReadFile(Path()), settled) << where;
    // FromText parses the raw text the same way as loading the file.
    EXPECT_EQ(IniFile::FromText(c.text).ReadString("S", "K", "dflt"), c.want) << where;
  }
}

// A file saved with a UTF-8 byte-order mark reads as without it; a save
// keeps the mark the file came with and adds none.
TEST_F(IniFileTest, ByteOrderMarkIsReadPastAndKeptOnSave) {
  // Saves write LF line ends, so CRLF input comes back with "\n". A mark-only file reads as empty,
  // and the new section is written after the mark.
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::string text;
    const char* port;   // [System] SysLogPort as read
    std::string saved;  // after SysLogPort := 2000 and a save
  } cases[] = {
      {"mark and section first", bom + "[System]\r\nSysLogPort=1514\r\n", "1514",
       bom + "[System]\nSysLogPort=2000\n"},
      {"mark and comment first", bom + "; by hand\r\n[System]\r\nSysLogPort=1514\r\n", "1514",
       bom + "; by hand\n[System]\nSysLogPort=2000\n"},
      {"no mark", "[System]\r\nSysLogPort=1514\r\n", "1514", "[System]\nSysLogPort=2000\n"},
      {"mark only", bom, "dflt", bom + "[System]\nSysLogPort=2000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path(), c.text);
    IniFile ini(Path());
    EXPECT_EQ(ini.ReadString("system", "SysLogPort", "dflt"), c.port);
    EXPECT_EQ(IniFile::FromText(c.text).ReadString("System", "SysLogPort", "dflt"), c.port);
    ini.WriteString("System", "SysLogPort", "2000");
    ini.Save();
    EXPECT_EQ(ReadFile(Path()), c.saved);
    IniFile again(Path());
    EXPECT_EQ(again.ReadString("System", "SysLogPort", "dflt"), "2000");
    again.Save();
    EXPECT_EQ(ReadFile(Path()), c.saved) << "a second save changed the file";
  }
}

TEST_F(IniFileTest, RefusesLineBreaksAndBadNames) {
  WriteFile(Path(), "[System]\nPassword=old\n");
  IniFile ini(Path());
  // CR, LF and NUL in a value are each refused, so a value can never inject another key line.
  const std::string values[] = {"a\r\nisDebug=1", "a\nb", "a\rb", std::string("a\0b", 3)};
  for (const std::string& v : values) {
    EXPECT_THROW(ini.WriteString("System", "Password", v), IniError);
  }
  EXPECT_THROW(ini.WriteString("Sys]tem", "K", "v"), IniError);
  EXPECT_THROW(ini.WriteString("System", "K=ey", "v"), IniError);
  EXPECT_THROW(ini.WriteString("System", "K\ney", "v"), IniError);
  EXPECT_THROW(ini.WriteString("System", "", "v"), IniError);
  EXPECT_EQ(ini.ReadString("System", "Password", ""), "old");
  // A refused write leaves the text unchanged.
  EXPECT_EQ(ini.Text(), "[System]\nPassword=old\n");
}

// The file starts at 0644 but the save leaves 0600. Only one directory entry remains, so the
// temporary file was renamed or removed.
TEST_F(IniFileTest, SaveIsAtomicWithMode0600) {
  WriteFile(Path(), "[System]\nPassword=old\n");
  chmod(Path().c_str(), 0644);
  IniFile ini(Path());
  ini.WriteString("System", "Password", "secret");
  ini.Save();
  struct stat st {};
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1) << "no temporary file may stay behind";
}

TEST_F(IniFileTest, FailedSaveLeavesTheOldFileUntouched) {
  const std::string old_text = "[System]\nPassword=old\n";
  WriteFile(Path(), old_text);
  IniFile ini(Path());
  ini.WriteString("System", "Password", std::string(64 * 1024, 'p'));

  // Cap the file size so the write of the temporary file fails with EFBIG.
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  EXPECT_THROW(ini.Save(), IniError);
  // The limit is restored before checking the file, so the checks themselves can write.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_DFL);

  EXPECT_EQ(ReadFile(Path()), old_text);
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1) << "the temporary file must be removed";
}

TEST_F(IniFileTest, SaveIntoAMissingFolderFails) {
  // Missing parent folders are not created, so the save throws.
  IniFile ini(dir_ / "no/such/SysInit.ini");
  ini.WriteString("System", "K", "v");
  EXPECT_THROW(ini.Save(), IniError);
}

}  // namespace
}  // namespace ostrel::platform
