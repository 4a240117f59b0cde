// What stationctl says of the screen it sees, on panels the station's own windows drew: the
// installer's language setting and the first start's choice told apart, an open message box
// named with its phrases and its keys.
#include <gtest/gtest.h>

#include <string>

#include "box_reader.h"
#include "gui/messagebox.h"
#include "installer_fixture.h"
#include "screen_cmds.h"

namespace {

bool has(const std::string& words, const std::string& part) { return words.find(part) != std::string::npos; }

// The installer's language setting (system settings, "3") is not the first start's choice,
// though both stand on the same picture.
TEST_F(Installer, StationctlNamesTheInstallersLanguageSetting) {
  start();
  open("win_input_proj_pwd");
  ASSERT_TRUE(rig_.keys(std::string(kFixtureProject) + "#13"));
  ASSERT_STREQ(rig_.window_name(), "win_language_multi_language");
  const Frame f = rig_.frame();
  ASSERT_TRUE(rig_.keys("*"));
  rig_.stop();
  const ScreenSeen s = screen_seen_on(panel_bytes(f));
  EXPECT_EQ(s.kind, "language");
  EXPECT_TRUE(has(s.words, "installer's language setting")) << s.words;
  EXPECT_FALSE(has(s.words, "first start")) << s.words;
}

TEST_F(Installer, StationctlNamesTheFirstStartsLanguageChoice) {
  LocalCfg.Boot_Count = 0;
  start();
  ASSERT_TRUE(rig_.sync());
  ASSERT_STREQ(rig_.window_name(), "win_first_boot_multi_language");
  const Frame f = rig_.frame();
  rig_.stop();
  const ScreenSeen s = screen_seen_on(panel_bytes(f));
  EXPECT_EQ(s.kind, "language");
  EXPECT_TRUE(has(s.words, "first start")) << s.words;
}

// An open box is named as a box, with its title and text phrases and how it closes, over
// whatever window it stands on.
TEST_F(Installer, StationctlNamesAnOpenBoxAndItsText) {
  const struct {
    int title, text, style;
    const char* keys;
  } cases[] = {{12, 7, 3, "\"#\" closes it"}, {11, 157, 1, "\"*\" cancels"}, {12, 198, 6, "closes by itself"}};
  start();
  ASSERT_TRUE(rig_.sync());
  std::vector<Frame> frames;
  for (const auto& c : cases) {
    rig_.mark();
    ASSERT_EQ(messagebox_popup(c.title, c.text, 20, c.style, nullptr), 0);
    ASSERT_TRUE(rig_.wait_box());
    ASSERT_TRUE(rig_.box_shows(c.title, c.text));
    frames.push_back(rig_.frame());
    ASSERT_TRUE(rig_.close_box_by_ticks(22));
  }
  const Frame idle = rig_.frame();
  rig_.stop();
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& c = cases[i];
    const ScreenSeen s = screen_seen_on(panel_bytes(frames[i]));
    EXPECT_TRUE(has(s.words, "a message box is open")) << s.words;
    const BoxSeen box = box_read(panel_bytes(frames[i]), rig_.working());
    EXPECT_EQ(box.title_id, c.title) << s.words;
    EXPECT_EQ(box.text_id, c.text) << s.words;
    EXPECT_TRUE(has(s.words, "(text id " + std::to_string(c.text) + ")")) << s.words;
    const std::string phrase = box_phrase(c.text, rig_.working());
    EXPECT_FALSE(phrase.empty()) << c.text;
    EXPECT_TRUE(has(s.words, "\"" + phrase + "\"")) << s.words;
    EXPECT_TRUE(has(s.words, c.keys)) << s.words;
  }
  // With the box gone the screen is the idle one again, no box.
  const ScreenSeen s = screen_seen_on(panel_bytes(idle));
  EXPECT_EQ(s.kind, "idle") << s.words;
  EXPECT_FALSE(box_read(panel_bytes(idle), rig_.working()).open);
}

}  // namespace
