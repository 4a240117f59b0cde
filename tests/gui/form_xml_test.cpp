// Form layout loader: textboxes of a window from the layout file, through its copy in /tmp.
#include <filesystem>
#include <fstream>
#include <string>

#include "gui/form.h"
#include "gui/form_xml.h"
#include "gui/textbox.h"
#include "runtime/local_config.h"
#include "runtime/qv_list.h"
#include "runtime/xml.h"
#include "widget_fixture.h"

namespace {

// Returns one textbox element for window markup with id 1 and type caption; attribute and text are
// pasted in as raw inner XML, so callers pass child elements such as "<id>94</id>", and an empty
// string gives empty attribute or text elements.
std::string textbox_xml(const std::string& attribute, const std::string& text) {
  return "<textbox><id>1</id><type>caption</type><attribute>" + attribute +
         "</attribute><text>" + text + "</text></textbox>";
}

// Each test gets a fresh form and a reset loader, and the language setting is saved and put back
// because the font cases change it.
class FormXmlTest : public WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    // Clears the loader's kept layout so the first load in this test reads the file this test
    // writes, not a copy kept from an earlier test.
    form_xml_reset();
    language_ = LocalCfg.Language;
    form_ = form_new("./Resources/img/bg.bin");
    // Later helpers dereference form_, so the test stops here if the form could not be made.
    ASSERT_NE(form_, nullptr);
  }
  void TearDown() override {
    // The form and its textboxes are freed before the loader is reset again.
    form_delete(form_);
    form_xml_reset();
    LocalCfg.Language = language_;
    WidgetTest::TearDown();
  }
  void write_layout(const std::string& windows) {
    std::filesystem::create_directories("./Resources/xml");
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before any loader call reads it.
    std::ofstream("./Resources/xml/form.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>" << windows << "</root>\n";
  }
  // The textboxes the form got, in order.
  std::vector<TEXTBOX_T*> boxes() {
    std::vector<TEXTBOX_T*> out;
    // Casts every widget to a textbox. The missing-file test shows a new form has none, so here
    // the list holds only what form_load_window added.
    for (auto* n = reinterpret_cast<PHOTO_NODE_T*>(form_->widgets->head); n; n = n->next)
      out.push_back(static_cast<TEXTBOX_T*>(n->data));
    return out;
  }
  // Loads one textbox element for window "win_t" and returns it.
  TEXTBOX_T* load_one(const std::string& attribute, const std::string& text) {
    write_layout("<win_t>" + textbox_xml(attribute, text) + "</win_t>");
    EXPECT_EQ(form_load_window("win_t", form_), 1);
    auto b = boxes();
    // Takes the newest box, so a form that already has boxes still yields the one just loaded;
    // nullptr lets callers stop with ASSERT_NE.
    return b.empty() ? nullptr : b.back();
  }

  FORM_T* form_ = nullptr;
  uint8_t language_ = 0;
};

TEST_F(FormXmlTest, TextboxTakesEverythingTheElementSays) {
  // Colours arrive as 24-bit numbers and are stored as RGB565: 16711680 (0xFF0000) becomes 0xF800
  // and 65280 (0x00FF00) becomes 0x07E0. Position 100,50 with size 200,40 gives left 100, top 50,
  // right 300, bottom 90. The label shows the id "94", not the <str> text, and font 24 picks
  // FONT_PHRASE_24.
  TEXTBOX_T* tb = load_one(
      "<visible>true</visible><style>0</style><alpha>20</alpha><align>left</align>"
      "<color>16711680</color><location><anchor>left</anchor><position>100,50</position>"
      "<size>200,40</size></location>",
      "<id>94</id><str>Call</str><color>65280</color><font>24</font>");
  ASSERT_NE(tb, nullptr);
  EXPECT_EQ(tb->visible, 1);
  EXPECT_EQ(tb->style, 0);
  EXPECT_EQ(tb->alpha, 20);
  EXPECT_EQ(tb->color, 0xF800);
  EXPECT_EQ(tb->top, 50);
  EXPECT_EQ(tb->left, 100);
  EXPECT_EQ(tb->bottom, 90);
  EXPECT_EQ(tb->right, 300);
  EXPECT_EQ(tb->label->style.fg, 0x07E0);
  EXPECT_EQ(tb->label->style.font, FONT_PHRASE_24);
  EXPECT_STREQ(tb->label->text, "94");
  EXPECT_EQ(tb->align, 1);  // the file's alignment is only logged
  EXPECT_TRUE(std::filesystem::exists(root_.root() + "/tmp/form.xml"));
}

struct BoxCase {
  const char* name;
  const char* location;
  int top, left, bottom, right;
};
// gtest uses this to print the case name instead of the raw struct bytes.
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class FormXmlBox : public FormXmlTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(FormXmlBox, LocationGivesTheBox) {
  const BoxCase& c = GetParam();
  TEXTBOX_T* tb = load_one(std::string("<location>") + c.location + "</location>", "<id>1</id>");
  ASSERT_NE(tb, nullptr);
  EXPECT_EQ(tb->top, c.top);
  EXPECT_EQ(tb->left, c.left);
  EXPECT_EQ(tb->bottom, c.bottom);
  EXPECT_EQ(tb->right, c.right);
}

// With the center anchor, position is the middle: left 100-200/2=0, top 50-40/2=30. A bad position
// or size leaves the default 0,0,10,10, and with a one-number size even the valid position 1,2 is
// not applied. Edges below 0 become 0: -10+5 gives right 0, -20+30 gives bottom 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormXmlBox,
    ::testing::Values(
        BoxCase{"left", "<anchor>left</anchor><position>100,50</position><size>200,40</size>", 50,
                100, 90, 300},
        BoxCase{"center", "<anchor>center</anchor><position>100,50</position><size>200,40</size>",
                30, 0, 70, 200},
        BoxCase{"other_anchor_text_is_left",
                "<anchor>right</anchor><position>100,50</position><size>200,40</size>", 50, 100, 90,
                300},
        BoxCase{"one_number_position_ignored",
                "<anchor>left</anchor><position>100</position><size>200,40</size>", 0, 0, 10, 10},
        BoxCase{"bad_size_ignored", "<position>1,2</position><size>200</size>", 0, 0, 10, 10},
        BoxCase{"negative_clamped", "<position>-10,-20</position><size>5,30</size>", 0, 0, 10, 0},
        BoxCase{"later_child_wins",
                "<position>1,1</position><size>1,1</size><position>5,6</position>", 6, 5, 7, 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormXmlTest, MissingValuesAreZero) {
  // Only style is given: visible, alpha and colours stay 0, and the absent font size falls back to
  // FONT_PHRASE_16.
  TEXTBOX_T* tb = load_one("<style>3</style>", "<id>12</id>");
  ASSERT_NE(tb, nullptr);
  EXPECT_EQ(tb->visible, 0);
  EXPECT_EQ(tb->alpha, 0);
  EXPECT_EQ(tb->color, 0);
  EXPECT_EQ(tb->style, 3);
  EXPECT_EQ(tb->label->style.font, FONT_PHRASE_16);
  EXPECT_EQ(tb->label->style.fg, 0);
}

struct FontCase {
  const char* name;
  int font;
  int text_id;
  int language;
  uint16_t want;
};
void PrintTo(const FontCase& c, std::ostream* os) { *os << c.name; }

class FormXmlFont : public FormXmlTest, public ::testing::WithParamInterface<FontCase> {};

TEST_P(FormXmlFont, FontSizeChoosesThePhraseFont) {
  const FontCase& c = GetParam();
  // The language is set before loading because the phrase font is chosen when the box is built.
  LocalCfg.Language = static_cast<uint8_t>(c.language);
  TEXTBOX_T* tb = load_one("", "<id>" + std::to_string(c.text_id) + "</id><font>" +
                                   std::to_string(c.font) + "</font>");
  ASSERT_NE(tb, nullptr);
  EXPECT_EQ(tb->label->style.font, c.want);
}

// Size 24 picks the 24-pixel phrase font and smaller sizes the 16-pixel one. Text 287 drops to 16
// for languages 8 and 9, and text 286 only for language 9.
INSTANTIATE_TEST_SUITE_P(Cases, FormXmlFont,
                         ::testing::Values(FontCase{"f24", 24, 5, 0, FONT_PHRASE_24},
                                           FontCase{"f16", 16, 5, 0, FONT_PHRASE_16},
                                           FontCase{"f20", 20, 5, 0, FONT_PHRASE_16},
                                           FontCase{"t287_lang8", 24, 287, 8, FONT_PHRASE_16},
                                           FontCase{"t287_lang9", 24, 287, 9, FONT_PHRASE_16},
                                           FontCase{"t287_lang0", 24, 287, 0, FONT_PHRASE_24},
                                           FontCase{"t286_lang9", 24, 286, 9, FONT_PHRASE_16},
                                           FontCase{"t286_lang8", 24, 286, 8, FONT_PHRASE_24}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormXmlTest, OnlyTheWindowsTextboxesAreAddedInOrder) {
  // The label element is skipped and win_b's box is not added, but the empty <textbox/> still
  // counts toward the 3.
  write_layout("<win_a>" + textbox_xml("", "<id>1</id>") + "<label><id>9</id></label>" +
               textbox_xml("", "<id>2</id>") + "<textbox/>" + "</win_a><win_b>" +
               textbox_xml("", "<id>3</id>") + "</win_b>");
  EXPECT_EQ(form_load_window("win_a", form_), 3);
  auto b = boxes();
  ASSERT_EQ(b.size(), 3u);
  EXPECT_STREQ(b[0]->label->text, "1");
  EXPECT_STREQ(b[1]->label->text, "2");
  // An empty <textbox/> stays as made.
  EXPECT_EQ(b[2]->label->text, nullptr);
  // Unlike an element with children (visible 0 in MissingValuesAreZero), the empty element keeps
  // the made defaults: bottom 10, visible 1, no text.
  EXPECT_EQ(b[2]->bottom, 10);
  EXPECT_EQ(b[2]->visible, 1);
  EXPECT_EQ(form_load_window("win_absent", form_), 0);
  // A name with path characters finds no window rather than walking the tree.
  EXPECT_EQ(form_load_window("win_a/..", form_), 0);
  EXPECT_EQ(boxes().size(), 3u);
}

TEST_F(FormXmlTest, MissingFileAddsNothingAndIsRetriedLater) {
  // Without the file the loader reports failure. The next form_load_window tries again and
  // succeeds once the file exists, with no reset in between.
  EXPECT_NE(form_xml_load(), 0);
  EXPECT_EQ(form_load_window("win_t", form_), -1);
  EXPECT_TRUE(boxes().empty());
  write_layout("<win_t>" + textbox_xml("", "<id>7</id>") + "</win_t>");
  EXPECT_EQ(form_load_window("win_t", form_), 1);
}

TEST_F(FormXmlTest, TheCopyIsReadNotTheResourceFile) {
  write_layout("<win_t>" + textbox_xml("", "<id>7</id>") + "</win_t>");
  ASSERT_EQ(form_xml_load(), 0);
  // Changing the resource file after start-up changes nothing until the next start.
  write_layout("<win_t></win_t>");
  EXPECT_EQ(form_load_window("win_t", form_), 1);
  // The direct loader reads the file itself.
  EXPECT_EQ(form_load_window_direct("win_t", form_), 0);
}

TEST_F(FormXmlTest, UnparsableFileIsNotOpen) {
  std::filesystem::create_directories("./Resources/xml");
  std::ofstream("./Resources/xml/form.xml") << "<root><win_t>";
  EXPECT_NE(form_xml_load(), 0);
  EXPECT_EQ(form_load_window("win_t", form_), -1);
}

TEST(GetParamFromString, SplitsAtCommas) {
  int v[3] = {0, 0, 0};
  int n = -1;
  EXPECT_EQ(get_param_from_string("1,2,3", 2, v, &n), 2);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(v[2], 0);
  EXPECT_EQ(get_param_from_string("7", 0, v, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(get_param_from_string("", 2, v, &n), 0);
  // Parsing stops at the requested count, and n reports how many values were stored. " x5" becomes
  // 0 as atoi reads it. In the 133-character text only the first 131 characters are used, so ",9"
  // is lost and one value results.
  EXPECT_EQ(get_param_from_string(" 4 , x5", 3, v, &n), 2);
  EXPECT_EQ(v[0], 4);
  EXPECT_EQ(v[1], 0);  // read as atoi reads it
  const std::string long_text = std::string(131, '1') + ",9";  // cut at 131 characters
  EXPECT_EQ(get_param_from_string(long_text.c_str(), 3, v, &n), 1);
}

}  // namespace

namespace {

// The layout file shipped in the resource pack: every window it lists loads, and every
// caption lies on the screen with a text id.
TEST_F(FormXmlTest, ShippedLayoutFileLoadsForEveryWindow) {
  std::filesystem::create_directories("./Resources/xml");
  std::filesystem::copy_file(std::string(STATION_SOURCE_DIR) + "/resources/files/xml/form.xml",
                             "./Resources/xml/form.xml");
  XML_DOC_T* doc = xml_new();
  ASSERT_EQ(doc->open(doc, "./Resources/xml/form.xml", 0), 0);
  std::vector<std::string> windows;
  for (xmlNodePtr w = doc->root->children; w; w = w->next)
    if (w->type == XML_ELEMENT_NODE) windows.emplace_back(reinterpret_cast<const char*>(w->name));
  // The pointer is cleared after freeing so xml_delete does not see the freed document.
  xmlFreeDoc(doc->document);  // read only: nothing to write back
  doc->document = nullptr;
  xml_delete(doc);
  // A lower bound keeps an empty or misread file from passing with no windows checked.
  ASSERT_GE(windows.size(), 20u);
  for (const std::string& name : windows) {
    SCOPED_TRACE(name);
    // Boxes pile up on the one form across windows, so only those added after this count are
    // checked.
    const size_t before = boxes().size();
    EXPECT_GT(form_load_window(name.c_str(), form_), 0);
    auto all = boxes();
    for (size_t i = before; i < all.size(); ++i) {
      TEXTBOX_T* tb = all[i];
      EXPECT_EQ(tb->visible, 1);
      EXPECT_LT(tb->left, tb->right);
      EXPECT_LT(tb->top, tb->bottom);
      EXPECT_LE(tb->right, LCD_WIDTH);
      EXPECT_LE(tb->bottom, LCD_HEIGHT);
      ASSERT_NE(tb->label->text, nullptr);
      // Every caption must carry a positive numeric text id, since the label text is the id.
      EXPECT_GT(std::atoi(tb->label->text), 0);
    }
  }
}

}  // namespace
