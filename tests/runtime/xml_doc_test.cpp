// XML document object: XPath reads, writes and path creation on small fixture files, with
// GB2312 texts in and out, and the file written back on close.
#include <gtest/gtest.h>

#include <errno.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "runtime/log.h"
#include "runtime/xml.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;

// GB2312 bytes of the texts used below (from the GB2312 code table).
const std::string kGbDoorStation = "\xC3\xC5\xBF\xDA\xBB\xFA";  // 门口机
const std::string kGbGate = "\xB4\xF3\xC3\xC5";                // 大门
const std::string kGbLanguage = "\xD3\xEF\xD1\xD4";            // 语言
const std::string kGbValue = "\xD6\xB5";                       // 值
const std::string kGbName = "\xC3\xFB\xD7\xD6";                // 名字

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each test gets a fresh TestRoot and its own copies of the three fixtures, so the writes that
// close makes never reach the fixture directory. open is given bare names, which the tests expect
// to find in that working directory.
class XmlDoc : public ::testing::Test {
 protected:
  void SetUp() override {
    log_set_dbg_switch(0);
    for (const char* f : {"settings.xml", "plain.xml", "plain_saved.xml"})
      fs::copy_file(fs::path(XML_FIXTURE_DIR) / f, fs::path(root_.working()) / f);
    doc_ = xml_new();
    ASSERT_NE(doc_, nullptr);
  }
  void TearDown() override {
    // xml_delete also saves an open document (see DeleteSaves). Tests that delete the object
    // themselves set doc_ to null so it is not freed twice.
    if (doc_) xml_delete(doc_);
  }

  // Reads through a 256-byte buffer and turns any failure into "<fail>". A refused read therefore
  // cannot pass as an empty value or as stale buffer contents. If ret is given, it receives the
  // raw result.
  std::string get(const char* xpath, int* ret = nullptr) {
    char out[256];
    int r = doc_->get_content_by_xpath(doc_, xpath, out, sizeof out);
    if (ret) *ret = r;
    return r == 0 ? std::string(out) : std::string("<fail>");
  }

  // Close writes the tree back to its file. Open with a null name reloads from the name stored by
  // the earlier open, so the reads that follow see what was saved, not the in-memory tree.
  void reopen() {
    ASSERT_EQ(doc_->close(doc_), 0);
    ASSERT_EQ(doc_->open(doc_, nullptr, 0), 0);
  }

  TestRoot root_;
  XML_DOC_T* doc_ = nullptr;
};

TEST_F(XmlDoc, ReadsTextsInGb2312) {
  ASSERT_EQ(doc_->open(doc_, "settings.xml", 0), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(doc_->root->name), "SYSTEM");
  EXPECT_EQ(get("/SYSTEM/BOOT_COUNTER"), "3");
  EXPECT_EQ(get("/SYSTEM/NAME"), kGbDoorStation);
  // An element with no content reads as an empty string and still returns 0.
  EXPECT_EQ(get("/SYSTEM/EMPTY"), "");
  EXPECT_EQ(get("/SYSTEM/LANG/@english"), "Language");
  // A first child that is text: the whole text content.
  EXPECT_EQ(get("/SYSTEM/GROUP"), "textx");
}

// One XPath that readers and writers must refuse. The name also becomes the test name through the
// generator lambda below.
struct RefusedPath {
  const char* name;
  const char* xpath;
  bool selects_one;  // one node is selected: the attribute setter may still use it
};

// gtest calls this to print a parameter, so a failure shows the case name instead of the struct's
// raw bytes.
void PrintTo(const RefusedPath& c, std::ostream* os) { *os << c.name; }

class XmlDocRefused : public XmlDoc, public ::testing::WithParamInterface<RefusedPath> {};

TEST_P(XmlDocRefused, GetAndSetRefuseAndChangeNothing) {
  ASSERT_EQ(doc_->open(doc_, "settings.xml", 0), 0);
  char out[64];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(doc_->get_content_by_xpath(doc_, GetParam().xpath, out, sizeof out), -1);
  EXPECT_EQ(doc_->set_content_by_xpath(doc_, GetParam().xpath, "9"), -1);
  if (!GetParam().selects_one) {
    EXPECT_EQ(xml_set_attribute_by_xpath(doc_, GetParam().xpath, "9"), -1);
  }
  ASSERT_EQ(doc_->close(doc_), 0);
  // Closing rewrites the file, but with the same content.
  XML_DOC_T* again = xml_new();
  ASSERT_EQ(again->open(again, "settings.xml", 0), 0);
  char v[64];
  // MIXED/CHILD and ITEM[2] are the nodes a refused write to MIXED or ITEM could have changed.
  ASSERT_EQ(again->get_content_by_xpath(again, "/SYSTEM/MIXED/CHILD", v, sizeof v), 0);
  EXPECT_STREQ(v, "y");
  ASSERT_EQ(again->get_content_by_xpath(again, "/SYSTEM/ITEM[2]", v, sizeof v), 0);
  EXPECT_STREQ(v, "b");
  xml_delete(again);
}

// The lambda gives each instance the case name as its suffix, which is why every name uses only
// letters and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlDocRefused,
    ::testing::Values(RefusedPath{"two_nodes", "/SYSTEM/ITEM", false},
                      RefusedPath{"no_node", "/SYSTEM/NONE", false},
                      // First child an element, even though text follows it.
                      RefusedPath{"first_child_element", "/SYSTEM/MIXED", true},
                      RefusedPath{"bad_expression", "/SYSTEM[", false},
                      RefusedPath{"not_a_node_set", "count(/SYSTEM)", false}),
    [](const ::testing::TestParamInfo<RefusedPath>& info) { return std::string(info.param.name); });

// A read either fits whole with its NUL or fails.
TEST_F(XmlDoc, TextThatDoesNotFitIsRefusedNotCut) {
  ASSERT_EQ(doc_->open(doc_, "settings.xml", 0), 0);
  char out[7];  // 门口机 is 6 GB2312 bytes: fits exactly with its NUL
  ASSERT_EQ(doc_->get_content_by_xpath(doc_, "/SYSTEM/NAME", out, sizeof out), 0);
  EXPECT_EQ(std::string(out), kGbDoorStation);
  // One byte short of the six text bytes plus NUL. The 'x' fill shows whether the refusal clears
  // the buffer.
  char small[6];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(doc_->get_content_by_xpath(doc_, "/SYSTEM/NAME", small, sizeof small), -1);
  EXPECT_EQ(small[0], '\0');
  // A long value is set and read back whole.
  std::string long_value(1000, 'v');
  // The text is 1000 bytes, too long for the get helper's 256-byte buffer, so the calls below are
  // made directly.
  ASSERT_EQ(doc_->set_content_by_xpath(doc_, "/SYSTEM/BOOT_COUNTER", long_value.c_str()), 0);
  // 1000 bytes plus the NUL fit exactly in 1001. The call after it passes 1000, one byte short,
  // and must return -1.
  char big[1001];
  ASSERT_EQ(doc_->get_content_by_xpath(doc_, "/SYSTEM/BOOT_COUNTER", big, sizeof big), 0);
  EXPECT_EQ(std::string(big), long_value);
  EXPECT_EQ(doc_->get_content_by_xpath(doc_, "/SYSTEM/BOOT_COUNTER", big, 1000), -1);
}

// The FA element holds text that has no GB2312 form.
TEST_F(XmlDoc, TextGb2312CannotHoldIsRefused) {
  ASSERT_EQ(doc_->open(doc_, "settings.xml", 0), 0);
  int ret = 0;
  EXPECT_EQ(get("/SYSTEM/FA", &ret), "<fail>");
  EXPECT_EQ(ret, -1);
  // Starts as "stale" to show that a failed conversion still leaves an empty string behind.
  char out[32] = "stale";
  EXPECT_EQ(doc_->get_content_by_xpath(doc_, "/SYSTEM/FA", out, sizeof out), -1);
  EXPECT_STREQ(out, "");
}

TEST_F(XmlDoc, SetRoundTripsThroughTheFile) {
  ASSERT_EQ(doc_->open(doc_, "settings.xml", 0), 0);
  ASSERT_EQ(doc_->set_content_by_xpath(doc_, "/SYSTEM/NAME", kGbGate.c_str()), 0);
  ASSERT_EQ(doc_->set_content_by_xpath(doc_, "/SYSTEM/BOOT_COUNTER", "0"), 0);
  // Markup characters are text, not markup.
  ASSERT_EQ(doc_->set_content_by_xpath(doc_, "/SYSTEM/EMPTY", "a<b>&c;\"d\""), 0);
  EXPECT_EQ(get("/SYSTEM/NAME"), kGbGate);
  reopen();
  EXPECT_EQ(get("/SYSTEM/NAME"), kGbGate);
  EXPECT_EQ(get("/SYSTEM/BOOT_COUNTER"), "0");
  EXPECT_EQ(get("/SYSTEM/EMPTY"), "a<b>&c;\"d\"");
  // On disk the text is UTF-8.
  std::string disk = read_file("settings.xml");
  // The raw file is searched byte for byte, so NAME must be stored in its UTF-8 form and not in
  // the GB2312 bytes that were passed in.
  EXPECT_NE(disk.find("<NAME>\xE5\xA4\xA7\xE9\x97\xA8</NAME>"), std::string::npos);
  EXPECT_NE(disk.find("encoding=\"UTF-8\""), std::string::npos);
}

TEST_F(XmlDoc, SetRefusesContentThatIsNotGb2312) {
  ASSERT_EQ(doc_->open(doc_, "settings.xml", 0), 0);
  // A refused set leaves the previous NAME in place, as the next line checks.
  EXPECT_EQ(doc_->set_content_by_xpath(doc_, "/SYSTEM/NAME", "\xFF\xFF"), -1);
  EXPECT_EQ(get("/SYSTEM/NAME"), kGbDoorStation);
}

TEST_F(XmlDoc, XPathItselfIsGb2312) {
  ASSERT_EQ(doc_->open(doc_, "settings.xml", 0), 0);
  // The element name in the path is GB2312. It must be converted both to look the path up and to
  // create the element.
  std::string xpath = "/SYSTEM/" + kGbName;
  ASSERT_EQ(doc_->xml_add_node_by_xpath(doc_, xpath.c_str(), kGbValue.c_str()), 0);
  EXPECT_EQ(get(xpath.c_str()), kGbValue);
  reopen();
  EXPECT_EQ(get(xpath.c_str()), kGbValue);
  // On disk the new element's name is stored in UTF-8.
  EXPECT_NE(read_file("settings.xml").find("<\xE5\x90\x8D\xE5\xAD\x97>"), std::string::npos);
}

TEST_F(XmlDoc, AddNodeCreatesTheMissingPath) {
  ASSERT_EQ(doc_->open(doc_, "settings.xml", 0), 0);
  // Existing path: only the content changes.
  ASSERT_EQ(doc_->xml_add_node_by_xpath(doc_, "/SYSTEM/BOOT_COUNTER", "5"), 0);
  EXPECT_EQ(get("/SYSTEM/BOOT_COUNTER"), "5");
  // NET, IP and ADDR are all missing and are created one below the other.
  ASSERT_EQ(doc_->xml_add_node_by_xpath(doc_, "/SYSTEM/NET/IP/ADDR", "10.0.0.1"), 0);
  EXPECT_EQ(get("/SYSTEM/NET/IP/ADDR"), "10.0.0.1");
  // A second path through NET reuses it.
  ASSERT_EQ(doc_->xml_add_node_by_xpath(doc_, "/SYSTEM/NET/MASK", "255.0.0.0"), 0);
  // The nodes are counted straight through an XPath query. Exactly one NET means the second add
  // walked into the existing NET instead of creating another one.
  xmlXPathObjectPtr nets = xml_xpath_eval(doc_->document, "/SYSTEM/NET");
  ASSERT_NE(nets, nullptr);
  EXPECT_EQ(nets->nodesetval->nodeNr, 1);
  xmlXPathFreeObject(nets);
  // Repeated slashes count as one.
  ASSERT_EQ(doc_->xml_add_node_by_xpath(doc_, "/SYSTEM//X//Y", "z"), 0);
  EXPECT_EQ(get("/SYSTEM/X/Y"), "z");
  reopen();
  EXPECT_EQ(get("/SYSTEM/NET/IP/ADDR"), "10.0.0.1");
  EXPECT_EQ(get("/SYSTEM/NET/MASK"), "255.0.0.0");
}

TEST_F(XmlDoc, AddNodeTakesTheFirstSegmentAsTheRoot) {
  ASSERT_EQ(doc_->open(doc_, "settings.xml", 0), 0);
  // The path still selects nothing afterwards, but B and C now exist under the root.
  EXPECT_EQ(doc_->xml_add_node_by_xpath(doc_, "/WRONG/B/C", "v"), -1);
  // C exists but is empty, so the value "v" was written nowhere.
  EXPECT_EQ(get("/SYSTEM/B/C"), "");
}

TEST_F(XmlDoc, AddNodeRefusesSegmentsThatAreNotNames) {
  ASSERT_EQ(doc_->open(doc_, "settings.xml", 0), 0);
  // Counts the root's direct children, text nodes included.
  auto children = [&] {
    int n = 0;
    for (xmlNodePtr c = doc_->root->children; c; c = c->next) ++n;
    return n;
  };
  int before = children();
  // In every path, NEW is the first missing segment and is itself a valid name. An unchanged child
  // count therefore shows the bad last segment was caught before NEW was created.
  for (const char* bad : {"/SYSTEM/NEW/ITEM[3]", "/SYSTEM/NEW/@attr", "/SYSTEM/NEW/..",
                          "/SYSTEM/NEW/a b", "/SYSTEM/NEW/p:q"}) {
    EXPECT_EQ(doc_->xml_add_node_by_xpath(doc_, bad, "v"), -1) << bad;
    EXPECT_EQ(children(), before) << bad;
  }
  // Close writes the tree. Parsing the file again shows that no element with an invalid name
  // reached it.
  ASSERT_EQ(doc_->close(doc_), 0);
  XML_DOC_T* again = xml_new();
  EXPECT_EQ(again->open(again, "settings.xml", 0), 0) << "the saved file must still parse";
  xml_delete(again);
}

TEST_F(XmlDoc, AttributeSetter) {
  ASSERT_EQ(doc_->open(doc_, "settings.xml", 0), 0);
  // The setter writes an attribute named "attribute". The GB2312 value is read back through the
  // GB2312 property reader.
  ASSERT_EQ(xml_set_attribute_by_xpath(doc_, "/SYSTEM/LANG", kGbValue.c_str()), 0);
  xmlNodePtr lang = xml_find_node_by_xpath(doc_, "/SYSTEM/LANG", 0);
  ASSERT_NE(lang, nullptr);
  char out[32];
  ASSERT_EQ(xml_get_prop_gb2312(lang, "attribute", out, sizeof out), 0);
  EXPECT_EQ(std::string(out), kGbValue);
  // The attribute written here is also visible through an @attribute XPath step.
  ASSERT_EQ(xml_set_attribute_by_xpath(doc_, "/SYSTEM/EMPTY", "menu"), 0);
  EXPECT_EQ(get("/SYSTEM/EMPTY/@attribute"), "menu");
}

TEST_F(XmlDoc, NodeReaders) {
  ASSERT_EQ(doc_->open(doc_, "settings.xml", 0), 0);
  EXPECT_EQ(xml_find_node_by_xpath(doc_, "/SYSTEM/NONE", 0), nullptr);
  // With 1, the first of several matches is returned. The calls with 0 below are made only on
  // paths that select one node.
  xmlNodePtr item = xml_find_node_by_xpath(doc_, "/SYSTEM/ITEM", 1);  // first of two
  ASSERT_NE(item, nullptr);
  char out[32];
  ASSERT_EQ(xml_get_content_gb2312(item, out, sizeof out), 0);
  EXPECT_STREQ(out, "a");

  xmlNodePtr lang = xml_find_node_by_xpath(doc_, "/SYSTEM/LANG", 0);
  char cn[32], en[32];
  // Reads the chinese and english attributes together, each into its own buffer and size.
  ASSERT_EQ(xml_get_lang_props(lang, cn, sizeof cn, en, sizeof en), 0);
  EXPECT_EQ(std::string(cn), kGbLanguage);
  EXPECT_STREQ(en, "Language");
  xmlNodePtr lang2 = xml_find_node_by_xpath(doc_, "/SYSTEM/LANG2", 0);
  ASSERT_EQ(xml_get_lang_props(lang2, cn, sizeof cn, en, sizeof en), 0);
  // A missing chinese attribute reads as the text "null", and the call still returns 0.
  EXPECT_STREQ(cn, "null");
  EXPECT_STREQ(en, "Only");
  ASSERT_EQ(xml_get_prop_gb2312(lang2, "chinese", out, sizeof out), 0);
  EXPECT_STREQ(out, "null");
  // Each node reader returns -1 on a null node.
  EXPECT_EQ(xml_get_prop_gb2312(nullptr, "chinese", out, sizeof out), -1);
  EXPECT_EQ(xml_get_lang_props(nullptr, cn, sizeof cn, en, sizeof en), -1);
  EXPECT_EQ(xml_get_content_gb2312(nullptr, out, sizeof out), -1);

  // xml_node_set_content takes GB2312 text, as the read-back in GB2312 shows.
  ASSERT_EQ(xml_node_set_content(item, kGbGate.c_str()), 0);
  ASSERT_EQ(xml_get_content_gb2312(item, out, sizeof out), 0);
  EXPECT_EQ(std::string(out), kGbGate);
}

TEST_F(XmlDoc, OpenCases) {
  EXPECT_EQ(doc_->open(doc_, nullptr, 0), -1);  // no name stored yet
  // A missing file gives the negated errno.
  EXPECT_EQ(doc_->open(doc_, "missing.xml", 0), -ENOENT);
  // create 1 on a missing file: 0, but there is no document to work on.
  EXPECT_EQ(doc_->open(doc_, "missing.xml", 1), 0);
  char out[16];
  EXPECT_EQ(doc_->get_content_by_xpath(doc_, "/a", out, sizeof out), -1);
  EXPECT_EQ(doc_->set_content_by_xpath(doc_, "/a", "1"), -1);
  EXPECT_EQ(doc_->xml_add_node_by_xpath(doc_, "/a/b", "1"), -1);
  // Nothing was loaded, so close fails and creates no file.
  EXPECT_EQ(doc_->close(doc_), -1);
  EXPECT_FALSE(fs::exists("missing.xml"));

  std::ofstream("broken.xml") << "<a><b></a>";
  // Both a malformed file and an empty file fail to open.
  EXPECT_EQ(doc_->open(doc_, "broken.xml", 0), -1);
  std::ofstream("empty.xml") << "";
  EXPECT_EQ(doc_->open(doc_, "empty.xml", 0), -1);
  EXPECT_EQ(read_file("broken.xml"), "<a><b></a>") << "a file that did not parse is left alone";
  // A compressed file is not unpacked behind the station's back.
  fs::copy_file(fs::path(XML_FIXTURE_DIR) / "compressed.xml", "compressed.xml");
  // The compressed fixture is refused instead of being parsed.
  EXPECT_EQ(doc_->open(doc_, "compressed.xml", 0), -1);

  // Opening again while a document is open saves the first one.
  ASSERT_EQ(doc_->open(doc_, "settings.xml", 0), 0);
  // This change is not saved yet when the next open is called.
  ASSERT_EQ(doc_->set_content_by_xpath(doc_, "/SYSTEM/BOOT_COUNTER", "7"), 0);
  // Opening plain.xml must first write settings.xml, or the 7 read below would be lost.
  ASSERT_EQ(doc_->open(doc_, "plain.xml", 0), 0);
  EXPECT_EQ(get("/root/a"), "1");
  ASSERT_EQ(doc_->open(doc_, "settings.xml", 0), 0);
  EXPECT_EQ(get("/SYSTEM/BOOT_COUNTER"), "7");
}

TEST_F(XmlDoc, CloseRewritesIndentedUtf8WithoutBlankNodes) {
  ASSERT_EQ(doc_->open(doc_, "plain.xml", 0), 0);
  EXPECT_EQ(get("/root/b/c"), "two");
  ASSERT_EQ(doc_->close(doc_), 0);
  // plain_saved.xml is the expected form of plain.xml after close, compared byte for byte.
  EXPECT_EQ(read_file("plain.xml"), read_file("plain_saved.xml"));
  // Only the document itself is left in the folder: the temporary file was renamed.
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(root_.working()))
    if (e.is_regular_file()) files.insert(e.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"settings.xml", "plain.xml", "plain_saved.xml", "Vorn"}));
  // Close without an open document.
  EXPECT_EQ(doc_->close(doc_), -1);
}

TEST_F(XmlDoc, DeleteSaves) {
  ASSERT_EQ(doc_->open(doc_, "plain.xml", 0), 0);
  ASSERT_EQ(doc_->set_content_by_xpath(doc_, "/root/a", "2"), 0);
  // Delete returns 0 and writes the change. doc_ is then set to null so TearDown does not delete
  // it again.
  EXPECT_EQ(xml_delete(doc_), 0);
  doc_ = nullptr;
  EXPECT_NE(read_file("plain.xml").find("<a>2</a>"), std::string::npos);
  EXPECT_EQ(xml_delete(nullptr), -1);
}

TEST(XmlNode, BuildAttachAndFree) {
  // Names that are not valid element names, the empty one included, give no object.
  EXPECT_EQ(xml_node_new("bad name"), nullptr);
  EXPECT_EQ(xml_node_new(""), nullptr);
  XML_NODE_T* node = xml_node_new("entry");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->set_prop(node, "kind", "menu"), 0);
  EXPECT_EQ(node->set_prop(node, "bad name", "x"), -1);
  // Child texts are cut to 49 characters, between characters.
  std::string long_text;
  for (int i = 0; i < 60; ++i) long_text += "\xE4\xB8\xAD";  // 中
  ASSERT_EQ(node->add_child(node, "label", long_text.c_str()), 0);
  // The label is the entry element's first child. xmlNodeGetContent returns a copy that must be
  // freed with xmlFree.
  xmlChar* text = xmlNodeGetContent(node->element->children);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), long_text.substr(0, 49 * 3));
  xmlFree(text);
  EXPECT_EQ(node->add_child(node, "label", "\xFF"), -1);  // not UTF-8

  // A bare libxml2 document serves as the attach target.
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "root");
  xmlDocSetRootElement(doc, root);
  EXPECT_EQ(node->attach(nullptr, root), -1);
  EXPECT_EQ(node->attach(node, nullptr), -1);
  ASSERT_EQ(node->attach(node, root), 0);
  // Once a node is attached, a second attach is refused, even to the same parent.
  EXPECT_EQ(node->attach(node, root), -1);  // once only
  EXPECT_EQ(node->parent, root);
  // After attach, delete frees only the wrapper. xmlFreeDoc below frees the element along with the
  // document.
  EXPECT_EQ(xml_node_delete(node), 0);  // attached: the element stays in the document
  ASSERT_NE(root->children, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->children->name), "entry");
  xmlFreeDoc(doc);

  // Never attached: the element goes with the object (the leak check would see it).
  XML_NODE_T* loose = xml_node_new("loose");
  ASSERT_NE(loose, nullptr);
  ASSERT_EQ(loose->add_child(loose, "x", "1"), 0);
  // This element has no parent, so deleting the object frees it along with its child.
  EXPECT_EQ(xml_node_delete(loose), 0);
  EXPECT_EQ(xml_node_delete(nullptr), -1);
}

}  // namespace
