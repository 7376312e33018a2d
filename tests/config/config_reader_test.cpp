// ConfigReader: how INI text becomes "section/key" -> value entries, and how
// lookups behave.
#include "config/config_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "test_support.h"

namespace {

using Entries = std::map<std::string, std::string>;

// Writes small INI files, loads them with ConfigReader and checks the resulting map, the errors
// and the lookups. Parsing rules are rows of one table, each run through the same parameterized
// test; separate tests cover repeated loads, copies, missing files, Get and Trim. A row compares
// the whole map, so an entry too many fails just as a missing one does.
struct LoadCase {
  const char* name;
  // A std::string and not a char pointer, so that a row can hold a NUL byte.
  std::string fileBytes;
  Entries expected;
};

// GoogleTest prints a failing parameter through this operator, which keeps the output to the row
// name.
std::ostream& operator<<(std::ostream& out, const LoadCase& c) { return out << c.name; }

// Entries are keyed by section, slash and key, so "[a/b] c" and "[a] b/c" meet in a/b/c and the
// later line wins. A comment mark counts only as the first byte of a line: "   # note" is trimmed
// and stored as its own key and value. An empty line gives nothing, but a line of blanks gives an
// empty key. The row with a NUL passes its length, 13, because construction from a plain literal
// would stop after "v = a"; its value is the 4 bytes a, NUL, b and 0xFF.
const LoadCase kLoadCases[] = {
    {"BlanksInsideSectionBracketsAreTrimmed", "[ Zentrik_Parameters ]\nK = 10\n", {{"Zentrik_Parameters/K", "10"}}},
    {"KeyAndValueTrimmedOfBlanksAndTabs",
     "[S]\nA = 10\nB=10\n \t C \t=\t 10 \t\n",
     {{"S/A", "10"}, {"S/B", "10"}, {"S/C", "10"}}},
    {"InteriorBlanksOfKeyAndValueStay", "[S]\nmy key = a  b\n", {{"S/my key", "a  b"}}},
    {"SplitAtFirstEqualsSign", "[S]\nx = a = b\n", {{"S/x", "a = b"}}},
    {"TrailingCommentStaysPartOfValue",
     "[Data_Parameters]\nDictMode = single ; local copy\nName = a.bin # note\n",
     {{"Data_Parameters/DictMode", "single ; local copy"}, {"Data_Parameters/Name", "a.bin # note"}}},
    {"CommentsOnlyInColumnOne",
     "[S]\n# hash comment\n; semicolon comment\n#x=1\n;y=2\n   # note\n\t; other\n",
     {{"S/# note", "# note"}, {"S/; other", "; other"}}},
    {"EmptyKeyName", "[S]\n=5\n", {{"S/", "5"}}},
    {"EmptyValue", "[S]\nkey =\n", {{"S/key", ""}}},
    {"LineWithoutEqualsIsItsOwnKeyAndValue", "[S]\n  flag  \n", {{"S/flag", "flag"}}},
    {"BlankOnlyLineIsAnEmptyKeyLine", "[S]\n   \t\nk=1\n", {{"S/", ""}, {"S/k", "1"}}},
    {"KeysBeforeFirstSectionHaveEmptySection", "top = 1\n[S]\nk = 2\n", {{"/top", "1"}, {"S/k", "2"}}},
    {"SectionWithoutClosingBracket", "[Data\nk = 1\n", {{"Data/k", "1"}}},
    {"SectionWithoutClosingBracketIsTrimmed", "[  Data  \t\nk = 1\n", {{"Data/k", "1"}}},
    {"TextAfterClosingBracketIgnored", "[A] trailing = words\nk = 1\n", {{"A/k", "1"}}},
    {"SectionEndsAtFirstClosingBracket", "[a]b]\nk = 1\n", {{"a/k", "1"}}},
    {"EmptyBracketsReopenTheEmptySection", "[S]\nx = 1\n[]\ny = 2\n", {{"S/x", "1"}, {"/y", "2"}}},
    {"LoneOpeningBracketIsTheEmptySection", "[S]\nx = 1\n[\ny = 2\n", {{"S/x", "1"}, {"/y", "2"}}},
    {"RepeatedKeyLastLineWins", "[S]\nP=10\nP=20\n", {{"S/P", "20"}}},
    {"ReopenedSectionContinuesAndOverrides",
     "[A]\nx = 1\ny = 1\n[B]\nx = 2\n[A]\ny = 3\n",
     {{"A/x", "1"}, {"A/y", "3"}, {"B/x", "2"}}},
    {"SlashInSectionAndKeyShareOneEntry", "[a/b]\nc = first\n[a]\nb/c = second\n", {{"a/b/c", "second"}}},
    {"CrLfLineEndsReadLikeLf",
     "[ S ]\r\n\r\n# c\r\nk = v\r\n=5\r\nflag\r\n",
     {{"S/k", "v"}, {"S/", "5"}, {"S/flag", "flag"}}},
    {"LastLineWithoutLineFeed", "[S]\na = 1\nb = 2", {{"S/a", "1"}, {"S/b", "2"}}},
    {"LastLineWithoutLineFeedAfterCrLf", "[S]\r\na = 1\r\nb = 2", {{"S/a", "1"}, {"S/b", "2"}}},
    {"ByteOrderMarkTurnsFirstHeaderIntoKeyLine",
     "\xEF\xBB\xBF[Zentrik_Parameters]\nK = 10\n",
     {{"/\xEF\xBB\xBF[Zentrik_Parameters]", "\xEF\xBB\xBF[Zentrik_Parameters]"}, {"/K", "10"}}},
    {"ArbitraryBytesKept", std::string("[S]\nv = a\0b\xff\n", 13), {{"S/v", std::string("a\0b\xff", 4)}}},
    {"OnlyCommentsAndEmptyLinesGiveEmptyMap", "# one\n\n; two\r\n\r\n#\n", {}},
    {"EmptyFileGivesEmptyMap", "", {}},
};

class ConfigReaderLoad : public ::testing::TestWithParam<LoadCase> {};

// The bytes go through a real file, so line ends and the missing final line feed are tested as
// Load meets them.
TEST_P(ConfigReaderLoad, StoresExactlyTheExpectedEntries) {
  const LoadCase& c = GetParam();
  zt::TempDir dir;
  dir.write("config.ini", c.fileBytes);
  zentrik::ConfigReader reader;
  reader.Load(dir.file("config.ini"));
  EXPECT_EQ(reader.entries(), c.expected);
  EXPECT_EQ(reader.Size(), c.expected.size());
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, ConfigReaderLoad, ::testing::ValuesIn(kLoadCases),
                         [](const ::testing::TestParamInfo<LoadCase>& row) { return std::string(row.param.name); });

// A good file is loaded first so that the size check afterwards means something: the failed load
// must leave the reader empty, not holding x from a.ini.
TEST(ConfigReader, MissingFileIsAnErrorNamingIt) {
  zt::TempDir dir;
  dir.write("a.ini", "[S]\nx = 1\n");
  zentrik::ConfigReader reader;
  reader.Load(dir.file("a.ini"));
  // Caught by hand because EXPECT_THROW checks the type only, and here the file name and the
  // message matter too.
  try {
    reader.Load(dir.file("no-such.ini"));
    ADD_FAILURE() << "no error";
  } catch (const zentrik::ConfigFileUnreadable& error) {
    EXPECT_EQ(error.fileName(), dir.file("no-such.ini"));
    EXPECT_EQ(std::string(error.what()), dir.file("no-such.ini") + ": cannot be opened");
  }
  EXPECT_EQ(reader.Size(), 0u);
  // Callers that catch only the general zentrik::Error must see this failure as well.
  EXPECT_THROW(reader.Load(dir.file("no-such.ini")), zentrik::Error);
}

// Unlike a missing file, a directory raises no error; it reads as a file without entries.
TEST(ConfigReader, DirectoryGivesEmptyMap) {
  zt::TempDir dir;
  zentrik::ConfigReader reader;
  reader.Load(dir.path());
  EXPECT_EQ(reader.Size(), 0u);
}

// Within one file a reopened section adds to the earlier one, but a second Load starts afresh: x
// from a.ini is gone and y is 3, not 2.
TEST(ConfigReader, LoadReplacesEarlierContents) {
  zt::TempDir dir;
  dir.write("a.ini", "[S]\nx = 1\ny = 2\n");
  dir.write("b.ini", "[S]\ny = 3\n");
  zentrik::ConfigReader reader;
  reader.Load(dir.file("a.ini"));
  ASSERT_EQ(reader.Size(), 2u);
  reader.Load(dir.file("b.ini"));
  EXPECT_EQ(reader.entries(), (Entries{{"S/y", "3"}}));
  EXPECT_THROW(reader.Load(dir.file("missing.ini")), zentrik::ConfigFileUnreadable);
  EXPECT_EQ(reader.Size(), 0u);
}

// The failing reload empties the original, so a copy that shared its entries would lose x here.
TEST(ConfigReader, CopyKeepsItsEntriesWhenTheOriginalReloads) {
  zt::TempDir dir;
  dir.write("a.ini", "[S]\nx = 1\n");
  zentrik::ConfigReader reader;
  reader.Load(dir.file("a.ini"));
  const zentrik::ConfigReader copy = reader;
  EXPECT_THROW(reader.Load(dir.file("missing.ini")), zentrik::ConfigFileUnreadable);
  EXPECT_EQ(copy.Get("S", "x"), "1");
}

class ConfigReaderGet : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every TEST_F gets its own folder and a
  // freshly loaded reader.
  void SetUp() override {
    dir.write("config.ini",
              "top = t\n"
              "[Zentrik_Parameters]\n"
              "K = 10\n"
              "=5\n"
              "[a/b]\n"
              "c = slash\n");
    reader.Load(dir.file("config.ini"));
  }
  zt::TempDir dir;
  zentrik::ConfigReader reader;
};

// An empty section finds keys placed before the first header, and an empty key finds the line
// "=5". The last two lookups reach the same entry, since only the joined name a/b/c is stored.
TEST_F(ConfigReaderGet, FindsSectionAndKey) {
  EXPECT_EQ(reader.Get("Zentrik_Parameters", "K"), "10");
  EXPECT_EQ(reader.Get("", "top"), "t");
  EXPECT_EQ(reader.Get("Zentrik_Parameters", ""), "5");
  EXPECT_EQ(reader.Get("a/b", "c"), "slash");
  EXPECT_EQ(reader.Get("a", "b/c"), "slash");
}

// Lookups are exact. Load trims names but Get does not, so "K " finds nothing; case matters, and a
// key missing from its section is not looked for at the top level.
TEST_F(ConfigReaderGet, MissingKeyThrowsDoesNotExist) {
  struct Lookup {
    const char* name;
    const char* section;
    const char* key;
  };
  const Lookup lookups[] = {
      {"key in lower case", "Zentrik_Parameters", "k"},
      {"section in lower case", "zentrik_parameters", "K"},
      {"key in another section", "Data_Parameters", "K"},
      {"section with blank", "Zentrik_Parameters ", "K"},
      {"key with blank", "Zentrik_Parameters", "K "},
      {"top-level key under a section", "Zentrik_Parameters", "top"},
      {"unknown key", "Zentrik_Parameters", "NoVectors"},
  };
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(l.name);
    try {
      reader.Get(l.section, l.key);
      // Reached only when Get returns, which would otherwise let the row pass unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const zentrik::ConfigKeyMissing& error) { EXPECT_STREQ(error.what(), "does not exist"); }
  }
}

// A reader that never loaded a file behaves like one with an empty map, and empty names get no
// special treatment.
TEST(ConfigReader, GetOnEmptyMapThrows) {
  const zentrik::ConfigReader reader;
  EXPECT_THROW(reader.Get("", ""), zentrik::ConfigKeyMissing);
}

// The trim set is blank, tab, CR and LF. Vertical tab and form feed are outside it, so a general
// white-space test such as isspace would break the "other white space kept" row.
TEST(ConfigReaderTrim, RemovesTrimSetFromBothEndsOnly) {
  struct TrimCase {
    const char* name;
    std::string in;
    std::string out;
  };
  const TrimCase cases[] = {
      {"empty", "", ""},
      {"only trim characters", " \t\r\n \n", ""},
      {"all four characters on both sides", " \t\r\nvalue\n\r\t ", "value"},
      {"interior kept", "\ta \t\r\nb ", "a \t\r\nb"},
      {"other white space kept", "\v x \f", "\v x \f"},
      {"single character", "x", "x"},
  };
  for (const TrimCase& c : cases) EXPECT_EQ(zentrik::ConfigReader::Trim(c.in), c.out) << c.name;
}

}  // namespace
