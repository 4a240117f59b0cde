// The XML developer tools: the attribute reader, the two self-tests and the menu browser.
#include "runtime/xml_tools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "runtime/log.h"
#include "support/test_root.h"

namespace {

void write_file(const std::string& path, const std::string& text) {
  // Truncates, so each test replaces whatever an earlier write left in the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class XmlTools : public ::testing::Test {
 protected:
  // Both SetUp and TearDown turn the debug switch off, so the menu test turning it on does not
  // carry over into other tests.
  void SetUp() override { log_set_dbg_switch(0); }
  void TearDown() override { log_set_dbg_switch(0); }
  std::string path(const char* name) const { return root_.working() + "/" + name; }
  TestRoot root_;
};

TEST_F(XmlTools, AttributeReader) {
  // Two item elements, one carrying the attribute; one with a UTF-8 attribute; none with no
  // attribute at all.
  write_file(path("a.xml"),
             "<m><item attribute=\"7\"/><item/><one attribute=\"\xE9\x97\xA8\"/><none/></m>");
  XML_DOC_T* doc = xml_new();
  ASSERT_EQ(doc->open(doc, path("a.xml").c_str(), 0), 0);
  struct Case {
    const char* xpath;
    int result;
    const char* value;
  } cases[] = {
      {"/m/item[1]", 0, "7"},
      {"/m/none", 0, "null"},
      {"/m/one", 0, "\xC3\xC5"},  // UTF-8 in the file, GB2312 out
      {"/m/item", -1, ""},        // two nodes
      {"/m/missing", -1, ""},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so a value is never left over from the one before.
    char out[16] = "";
    EXPECT_EQ(xml_get_attribute_by_xpath(doc, c.xpath, out, sizeof out), c.result) << c.xpath;
    if (c.result == 0) {
      EXPECT_STREQ(out, c.value) << c.xpath;
    }
  }
  char tiny[2];
  // The result is checked only as -1 here; the two-byte buffer receives nothing that is checked.
  EXPECT_EQ(xml_get_attribute_by_xpath(doc, "/m/item[1]/..", tiny, sizeof tiny), -1);
  xml_delete(doc);
}

TEST_F(XmlTools, SelfTestsWriteAndReadBack) {
  write_file(path("phone.xml"), "<phone><owner>a</owner></phone>");
  // The file is written first: the self-test reads an existing file and saves it with its
  // additions.
  EXPECT_EQ(xml_test_phone(nullptr), 0) << "the default name, in the working directory";
  const std::string saved = read_file(path("phone.xml"));
  // The number element is added next to the existing owner, which must survive the save.
  EXPECT_NE(saved.find("<number attribute=\"home\">12345</number>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<owner>a</owner>"), std::string::npos);

  write_file(path("nodes.xml"), "<list><item>x</item></list>");
  EXPECT_EQ(xml_test_node(path("nodes.xml").c_str()), 0);
  EXPECT_NE(read_file(path("nodes.xml")).find("<item attribute=\"1\">"), std::string::npos);

  // Missing or unreadable files fail.
  EXPECT_EQ(xml_test_phone(path("none.xml").c_str()), -1);
  EXPECT_EQ(xml_test_node(path("none.xml").c_str()), -1);
  write_file(path("bad.xml"), "<phone>");
  EXPECT_EQ(xml_test_phone(path("bad.xml").c_str()), -1);
}

TEST_F(XmlTools, MenuBrowserWalksTheTreeLevelByLevel) {
  const std::string menu =
      "<menu><net english=\"Network\"><ip english=\"IP\">1</ip></net>"
      "<sound english=\"Sound\"/></menu>";
  write_file(path("menu.xml"), menu);
  // Enter "net", enter "ip" (no elements below), a bad choice, up, up to the root, leave.
  FILE* in = fmemopen(const_cast<char*>("1\n1\n9\n0\n0\n0\n"), 12, "r");
  // The listing is expected on stdout with this switch on. TearDown turns it off again.
  log_set_dbg_switch(kDbgSwitchOn);
  testing::internal::CaptureStdout();
  EXPECT_EQ(xml_menu_browse(path("menu.xml").c_str(), in), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  std::fclose(in);
  // Every listing ends its lines with CRLF. A wrong choice prints "input error..." and no listing
  // for that step.
  EXPECT_NE(out.find(
                "root name = menu\r\n\r\n1.net(Network)\r\n2.sound(Sound)\r\n0.back\r\n\r\n"
            "[net]\r\n1.ip(IP)\r\n0.back\r\n\r\n"
            "[ip]\r\n0.back\r\n\r\n"
            "input error...\r\n"
            "[net]\r\n1.ip(IP)\r\n0.back\r\n\r\n"
            "[menu]\r\n1.net(Network)\r\n2.sound(Sound)\r\n0.back\r\n\r\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(read_file(path("menu.xml")), menu) << "browsing writes nothing";
  // A missing file fails, so stdin is never read.
  EXPECT_EQ(xml_menu_browse(path("none.xml").c_str(), stdin), -1);
}

}  // namespace
