// The boot counters: the one in the configuration that decides the first start, and the
// one in "system.xml" that the production test's factory reset clears.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "menugui/win_language.h"
#include "runtime/local_config.h"
#include "support/test_root.h"

namespace {

// First start is reported only for a count of 0, which also resets the language to 0. The count
// rises by one up to 0xFFFFFFFF and stays there.
TEST(BootCounter, FirstStartAndCounting) {
  struct {
    uint32_t before;
    int first;
    uint32_t after;
    // The language is set to 7 before every case.
    uint8_t language;  // after, from 7 before
  } cases[] = {{0, 1, 1, 0}, {1, 0, 2, 7}, {41, 0, 42, 7}, {0xFFFFFFFE, 0, 0xFFFFFFFF, 7},
               {0xFFFFFFFF, 0, 0xFFFFFFFF, 7}};
  for (const auto& c : cases) {
    LocalCfg.Boot_Count = c.before;
    LocalCfg.Language = 7;
    EXPECT_EQ(first_boot_check(), c.first) << c.before;
    EXPECT_EQ(LocalCfg.Boot_Count, c.after) << c.before;
    EXPECT_EQ(LocalCfg.Language, c.language) << c.before;
  }
}

TEST(BootCounter, LanguageIconTable) {
  // codes[id] is the language code for icon id; the test checks both directions of the mapping.
  const int codes[6] = {0, 3, 4, 2, 1, 5};
  for (int id = 0; id < 6; ++id) {
    EXPECT_EQ(language_of_icon(id), codes[id]);
    EXPECT_EQ(icon_of_language(codes[id]), id);
  }
  // Icons outside 0-5 and the language codes tried beyond 5 all map to 0.
  EXPECT_EQ(language_of_icon(6), 0);
  EXPECT_EQ(language_of_icon(-1), 0);
  for (int code : {6, 7, 8, 9, 200}) EXPECT_EQ(icon_of_language(code), 0) << code;
}

TEST(BootCounter, WelcomeTextByLanguage) {
  // Filling with 'x' first shows that the write leaves a zero at the last index checked, not just
  // a text.
  LocalCfg.Welcome_Text.fill('x');
  write_welcome_text(6);
  EXPECT_EQ(std::string(LocalCfg.Welcome_Text.data()), "\xBB\xB6\xD3\xAD\xC4\xFA\xA3\xA1");
  EXPECT_EQ(LocalCfg.Welcome_Text[999], 0);
  // These languages all get the same default text.
  for (int language : {0, 3, 5, 8}) {
    write_welcome_text(language);
    EXPECT_EQ(std::string(LocalCfg.Welcome_Text.data()), "Welcome!") << language;
  }
}

TEST(BootCounterXml, ResetSetsZeroAndReportsMissingParts) {
  TestRoot root;
  std::filesystem::create_directories("./Resources/xml");
  {
    std::ofstream("./Resources/xml/system.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SYSTEM><BOOT_COUNTER>17</BOOT_COUNTER>"
           "<NAME>door</NAME></SYSTEM>\n";
  }
  // The reset rewrites the counter to 0 and keeps the other elements.
  EXPECT_EQ(reset_boot_counter(), 0);
  std::stringstream ss;
  ss << std::ifstream("./Resources/xml/system.xml").rdbuf();
  EXPECT_NE(ss.str().find("<BOOT_COUNTER>0</BOOT_COUNTER>"), std::string::npos) << ss.str();
  EXPECT_NE(ss.str().find("<NAME>door</NAME>"), std::string::npos);

  std::ofstream("./Resources/xml/system.xml") << "<SYSTEM><NAME>door</NAME></SYSTEM>\n";
  // Without a counter element, or without the file, the reset fails.
  EXPECT_EQ(reset_boot_counter(), -1);
  std::filesystem::remove("./Resources/xml/system.xml");
  EXPECT_EQ(reset_boot_counter(), -1);
  // A failed reset does not create the file.
  EXPECT_FALSE(std::filesystem::exists("./Resources/xml/system.xml"));
}

}  // namespace
