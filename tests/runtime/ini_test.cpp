// INI reader and writer.
#include "runtime/ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/test_root.h"

namespace {

// Reads the file as raw bytes, so CR, NUL and form-feed bytes come back unchanged. A file that
// cannot be opened yields an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncates and writes in binary mode, so each case starts from exactly the given bytes, embedded
// NULs and CRs included, with no newline translation.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// One row of the ini_get_value table: the file text, the section and key looked up, the expected
// return code, and the expected value, which is compared only when the code is 0.
struct GetCase {
  const char* name;
  std::string text;
  const char* section;
  const char* key;
  int result;
  std::string value;
};

// Lets gtest print just the case name for a failing row instead of the raw bytes of the struct.
void PrintTo(const GetCase& c, std::ostream* os) { *os << c.name; }

// Each parameterised case gets its own TestRoot, so the t.ini written for one row never reaches
// another.
class IniGet : public ::testing::TestWithParam<GetCase> {
 protected:
  TestRoot root_;
};

const std::string kLong512(512, 'v');

// The rows pin down the reader's return codes. No matching section gives -1, and a section found
// without the key gives -ENOENT. A malformed line met before the answer gives -EFAULT, and a
// joined value too long for the buffer gives -EINVAL (400 plus 200 bytes here). A trailing '+'
// joins the next line with its leading blanks dropped, so "ab+" then "   cd" reads as "abcd". A
// 512-byte line, "k=" plus 510 bytes, still reads in full.
const GetCase kGetCases[] = {
    {"plain", "[pwd]\npublic_pwd=123\n", "pwd", "public_pwd", 0, "123"},
    {"blanks around equals", "[pwd]\npublic_pwd = 123\n", "pwd", "public_pwd", 0, "123"},
    {"tab before equals keeps key from matching", "[pwd]\npublic_pwd\t=123\n", "pwd",
     "public_pwd", -ENOENT, ""},
    {"tabs before key and after equals", "[pwd]\n\t\tpublic_pwd=\t 123\n", "pwd", "public_pwd", 0,
     "123"},
    {"hash inside a value", "[a]\nk=12#34\n", "a", "k", 0, "12#34"},
    {"comment lines skipped", "# top\n[a]\n# k=1\nk=2\n", "a", "k", 0, "2"},
    {"continuation", "[a]\nk=ab+\ncd\n", "a", "k", 0, "abcd"},
    {"continuation chain", "[a]\nk=ab+\ncd+\nef\n", "a", "k", 0, "abcdef"},
    {"continuation leading blanks dropped", "[a]\nk=ab+\n   cd\n", "a", "k", 0, "abcd"},
    {"continuation at end of file", "[a]\nk=ab+", "a", "k", 0, "ab"},
    {"continued value too long", "[a]\nk=" + std::string(400, 'x') + "+\n" + std::string(200, 'y') +
         "\n",
     "a", "k", -EINVAL, ""},
    {"second section of the same name not searched", "[a]\nx=1\n[b]\ny=2\n[a]\nk=3\n", "a", "k",
     -ENOENT, ""},
    {"first match wins", "[a]\nk=1\nk=2\n", "a", "k", 0, "1"},
    {"section names are case sensitive", "[A]\nk=1\n", "a", "k", -1, ""},
    {"keys are case sensitive", "[a]\nK=1\n", "a", "k", -ENOENT, ""},
    {"missing section", "[b]\nk=1\n", "a", "k", -1, ""},
    {"empty file", "", "a", "k", -1, ""},
    {"key ends at next section", "[a]\nx=1\n[b]\nk=2\n", "a", "k", -ENOENT, ""},
    {"unclosed header before the section", "[bad\n[a]\nk=1\n", "a", "k", -EFAULT, ""},
    {"unclosed header after the section is no header", "[a]\nk=1\n[bad\n", "a", "k", 0, "1"},
    {"short bracket lines are not errors", "[\n[]\n[a]\nk=1\n", "a", "k", 0, "1"},
    {"line without equals in the section", "[a]\nnoequals\nk=1\n", "a", "k", -EFAULT, ""},
    {"line starting with equals", "[a]\n=1\nk=1\n", "a", "k", -EFAULT, ""},
    {"CR-LF file", "[a]\r\nx=0\r\nk=7\r\n", "a", "k", 0, "7"},
    {"CR anywhere dropped", "[a]\nk=1\r2\n", "a", "k", 0, "12"},
    {"blanks around section and value trimmed", "  [a]  \n  k=v v  \n", "a", "k", 0, "v v"},
    {"NUL ends a line", std::string("[a]\nk=1\0k2=2\n", 13), "a", "k2", 0, "2"},
    {"form feed stays and ends the line", "[a]\nk=1\x0cz=3\n", "a", "z", 0, "3"},
    {"form feed stays in the value", "[a]\nk=1\x0c\n", "a", "k", 0, "1\x0c"},
    {"line of 512 bytes", "[a]\n" + std::string("k=") + std::string(510, 'v') + "\n", "a", "k",
     0, std::string(510, 'v')},
    {"empty value", "[a]\nk=\n", "a", "k", 0, ""},
};

}  // namespace

TEST_P(IniGet, Reads) {
  const GetCase& c = GetParam();
  std::string path = root_.working() + "/t.ini";
  write_file(path, c.text);
  // Filling the buffer with 0x55 means the expected string only matches if ini_get_value writes
  // its own terminating NUL.
  char value[kIniValueSize];
  memset(value, 0x55, sizeof value);
  int rc = ini_get_value(path.c_str(), c.section, c.key, value);
  EXPECT_EQ(rc, c.result);
  // Failing rows carry no value, so the buffer is not compared for them.
  if (c.result == 0) {
    EXPECT_EQ(std::string(value), c.value);
  }
}

// Parameter names may hold only letters, digits and underscores, so every other character of the
// case name becomes '_'; "CR-LF file" turns into "CR_LF_file".
INSTANTIATE_TEST_SUITE_P(Table, IniGet, ::testing::ValuesIn(kGetCases),
                         [](const testing::TestParamInfo<GetCase>& info) {
                           std::string n;
                           // The cast to unsigned char keeps isalnum defined for bytes above 127.
                           for (const char* p = info.param.name; *p; ++p)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// An open failure is -ECHILD for both the value reader and the section lister. The lister gets no
// buffer because it must fail before writing a name.
TEST(Ini, MissingFile) {
  char value[kIniValueSize];
  EXPECT_EQ(ini_get_value("/nonexistent-dir/x.ini", "a", "k", value), -ECHILD);
  EXPECT_EQ(ini_get_sections("/nonexistent-dir/x.ini", nullptr, 0), -ECHILD);
}

// A failed read is reported as -ENOMEM, a code of its own, distinct from the -ECHILD of a failed
// open.
TEST(Ini, ReadErrorIsReported) {
  char value[kIniValueSize];
  // A directory opens but cannot be read.
  EXPECT_EQ(ini_get_value("/", "a", "k", value), -ENOMEM);
}

// The 13 leading bytes show the line rules: CR is dropped, LF and NUL each end a line, and 0x1a
// stays inside a line. Each call returns the length of what it stored.
TEST(Ini, ReadLine) {
  TestRoot root;
  std::string path = root.working() + "/lines";
  write_file(path, std::string("ab\r\ncd\0ef\x1agh\n", 13) + std::string(600, 'x'));
  FILE* f = fopen(path.c_str(), "rb");
  // One byte more than kIniLineMax leaves room for the terminator after a chunk of full length.
  char buf[kIniLineMax + 1];
  EXPECT_EQ(ini_read_line(f, buf, kIniLineMax), 2);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(ini_read_line(f, buf, kIniLineMax), 2);
  EXPECT_STREQ(buf, "cd");
  EXPECT_EQ(ini_read_line(f, buf, kIniLineMax), 3);
  EXPECT_STREQ(buf, "ef\x1a");
  EXPECT_EQ(ini_read_line(f, buf, kIniLineMax), 2);
  EXPECT_STREQ(buf, "gh");
  // A longer line is taken 512 bytes at a time.
  EXPECT_EQ(ini_read_line(f, buf, kIniLineMax), 512);
  // The remaining 600 - 512 = 88 bytes come back as one piece, since end of file also ends a line.
  // The next call then returns -1.
  EXPECT_EQ(ini_read_line(f, buf, kIniLineMax), 88);
  EXPECT_EQ(ini_read_line(f, buf, kIniLineMax), -1);
  fclose(f);
}

// The splitter returns 1 on a split, 0 for an empty line, -1 for an empty key and -ENOENT without
// '='. Only the first '=' splits, so "k=a=b" gives value "a=b". A tab before '=' stays in the key
// ("k\t"), which is why the table row with a tab before equals finds no key.
TEST(Ini, SplitAndTrim) {
  struct Case {
    const char* line;
    int result;
    const char* key;
    const char* value;
  } cases[] = {{"k=v", 1, "k", "v"},      {"k  = \tv", 1, "k", "v"}, {"", 0, "", ""},
               {"=v", -1, "", ""},        {"kv", -ENOENT, "", ""},   {"k=a=b", 1, "k", "a=b"},
               {"\tk\t=v", 1, "k\t", "v"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    char line[64];
    // A writable copy is passed because the splitter works on the line in place, and string
    // literals may not be written.
    strcpy(line, c.line);
    char* k = nullptr;
    char* v = nullptr;
    EXPECT_EQ(ini_split_key_value(line, &k, &v), c.result);
    if (c.result == 1) {
      EXPECT_STREQ(k, c.key);
      EXPECT_STREQ(v, c.value);
    }
  }
  char line[] = "host:10.0.0.3";
  char *k, *v;
  EXPECT_EQ(ini_split_colon(line, &k, &v), 1);
  EXPECT_STREQ(k, "host");
  EXPECT_STREQ(v, "10.0.0.3");
  // Both trims work on the same array t in turn; the second is expected to hand back just "a b".
  char t[] = "  a b  ";
  EXPECT_STREQ(ini_trim_left(t), "a b  ");
  EXPECT_STREQ(ini_trim_right(t), "a b");
  // "ab=cd" is 5 characters plus NUL and fits in 8 bytes; "abcd=efgh" needs 9 plus NUL, so that
  // join returns -1. The 5 returned is the length without the NUL.
  char joined[8];
  EXPECT_EQ(ini_join_key_value("ab", "cd", joined, sizeof joined), 5);
  EXPECT_STREQ(joined, "ab=cd");
  EXPECT_EQ(ini_join_key_value("abcd", "efgh", joined, sizeof joined), -1);
}

TEST(Ini, SectionsAndSectionValues) {
  TestRoot root;
  std::string path = root.working() + "/s.ini";
  // The comment line ahead of the first header is skipped. "b=2+" joins with "3", [two] holds no
  // keys, and [three] follows it.
  write_file(path, "# c\n[one]\na=1\nb=2+\n3\n[two]\n[three]\nc=x\n");
  char names[4][kIniValueSize];
  ASSERT_EQ(ini_get_sections(path.c_str(), names, 4), 3);
  EXPECT_STREQ(names[0], "one");
  EXPECT_STREQ(names[2], "three");
  char values[4][kIniValueSize];
  // Section values are returned in file order with continuations joined, so b's value reads "23".
  // An empty section gives 0 and an absent one -1.
  ASSERT_EQ(ini_get_section_values(path.c_str(), "one", values, 4), 2);
  EXPECT_STREQ(values[0], "1");
  EXPECT_STREQ(values[1], "23");
  EXPECT_EQ(ini_get_section_values(path.c_str(), "two", values, 4), 0);
  EXPECT_EQ(ini_get_section_values(path.c_str(), "four", values, 4), -1);
}

// The file uses CR-LF endings, and each rewrite emits its own line with a bare LF while every
// other byte keeps its original ending.
TEST(Ini, SetValueRewritesThroughATemporaryFile) {
  TestRoot root;
  std::string path = root.working() + "/Customization.dat";
  write_file(path, "# settings\r\n[pwd]\r\nproject_pwd=1+\r\n2\r\nother=x\r\n[lang]\r\nlanguage=0\r\n");
  // A mode of 0600 is set here so the check at the end shows that the rewritten file keeps the
  // permissions of the one it replaces.
  chmod(path.c_str(), 0600);
  struct Step {
    const char* section;
    const char* key;
    const char* value;
    std::string after;
  } steps[] = {
      // The key's line and its continuation are replaced; everything else is kept as it was.
      {"pwd", "project_pwd", "246810",
       "# settings\r\n[pwd]\r\nproject_pwd=246810\n"
       "other=x\r\n[lang]\r\nlanguage=0\r\n"},
      // A missing key goes right after its section header.
      {"lang", "test_code", "77",
       "# settings\r\n[pwd]\r\nproject_pwd=246810\n"
       "other=x\r\n[lang]\r\ntest_code=77\nlanguage=0\r\n"},
      // A missing section is appended.
      {"new", "k", "v",
       "# settings\r\n[pwd]\r\nproject_pwd=246810\n"
       "other=x\r\n[lang]\r\ntest_code=77\nlanguage=0\r\n[new]\nk=v\n"},
  };
  // Each step builds on the file left by the one before. It is checked both byte for byte and by
  // reading the value back, so writer and reader must agree.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.key);
    ASSERT_EQ(ini_set_value(path.c_str(), s.section, s.key, s.value), 0);
    EXPECT_EQ(read_file(path), s.after);
    char value[kIniValueSize];
    ASSERT_EQ(ini_get_value(path.c_str(), s.section, s.key, value), 0);
    EXPECT_STREQ(value, s.value);
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(root.working()))
    names.insert(e.path().filename().string());
  // The set lists every entry the test expects in the working directory, so any extra name, such
  // as a leftover temporary file, fails the comparison.
  EXPECT_EQ(names, (std::set<std::string>{"Customization.dat", "Resources", "Vorn"}));
}

TEST(Ini, SetValueErrors) {
  TestRoot root;
  EXPECT_EQ(ini_set_value((root.working() + "/none.ini").c_str(), "a", "k", "v"), -ECHILD);
  std::string path = root.working() + "/e.ini";
  write_file(path, "[a]\nk=1");
  // A value holding a line break would put a new header line into the file. It is refused with
  // -EINVAL and the bytes stay as they were.
  EXPECT_EQ(ini_set_value(path.c_str(), "a", "k", "x\n[b]"), -EINVAL);
  EXPECT_EQ(read_file(path), "[a]\nk=1");
  // A file without a final line end gets one before an appended section.
  EXPECT_EQ(ini_set_value(path.c_str(), "b", "k", "2"), 0);
  EXPECT_EQ(read_file(path), "[a]\nk=1\n[b]\nk=2\n");
  // No temporary file can be made beside a file whose name is already as long as a name
  // may be: the file is left as it was.
  std::string longest = root.working() + "/" + std::string(255, 'n');
  write_file(longest, "[a]\nk=1\n");
  // -EAGAIN marks the failure to make the temporary file, kept apart from the -ECHILD of an absent
  // target.
  EXPECT_EQ(ini_set_value(longest.c_str(), "a", "k", "2"), -EAGAIN);
  EXPECT_EQ(read_file(longest), "[a]\nk=1\n");
}

// Each row runs on a fresh file. An existing project_pwd under [config.ini] is replaced in place,
// without that section a new one is appended after the other sections, and with no file the result
// is -ECHILD.
TEST(Ini, SelfTestWritesAndReadsBackTheProjectPassword) {
  TestRoot root;
  const std::string path = root.working() + "/Customization.dat";
  struct Case {
    const char* before;  // nullptr: no file
    int result;
    const char* after;
  } cases[] = {
      {"[config.ini]\npublic_pwd=1\nproject_pwd=111111\n", 0,
       "[config.ini]\npublic_pwd=1\nproject_pwd=424242\n"},
      {"[UDP_Init]\ntest_code=x\n", 0, "[UDP_Init]\ntest_code=x\n[config.ini]\nproject_pwd=424242\n"},
      {nullptr, -ECHILD, nullptr},
  };
  for (const Case& c : cases) {
    // Removing first ensures the nullptr row really has no file and that no row sees the one
    // before it.
    std::filesystem::remove(path);
    if (c.before) write_file(path, c.before);
    EXPECT_EQ(ini_self_test(path.c_str(), "424242"), c.result) << (c.before ? c.before : "none");
    if (c.after) {
      EXPECT_EQ(read_file(path), c.after);
    }
  }
  // The station's own name, in the working directory.
  write_file(root.working() + "/Customization.dat", "[config.ini]\n");
  // With a null path the default name must resolve to the file just written in the working
  // directory. A null password is refused with -1.
  EXPECT_EQ(ini_self_test(nullptr, "9"), 0);
  EXPECT_EQ(ini_self_test(path.c_str(), nullptr), -1);
}
