// The update install on a sandbox root: the package check against hostile trees, the copy
// into every target folder with nested folders, the kernel folder's conprog.cfg, a failing
// copy and a read-only target that keep their sources.
#include <sys/stat.h>
#include <functional>

#include "filetransfer/ft_support.h"

namespace fttest {
namespace {

namespace fs = std::filesystem;

// Fixture on a sandbox root: up() builds paths in the update folder and res() paths in the working
// Resources folder.
class Update : public ::testing::Test {
  public:
  std::string up(const std::string& rel = "") const {
    return root_.root() + "/mnt/nand1-2/update/" + rel;
  }
  std::string res(const std::string& rel) const {
    return root_.working() + "/Resources/" + rel;
  }
  void put(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
  }
  static std::string text(const std::string& path) {
    std::ifstream in(path);
    if (!in) return "<none>";
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  TestRoot root_;
};

TEST_F(Update, NamesThatStayInTheirFolder) {
  struct {
    const char* name;
    bool ok;
  } cases[] = {{"a.png", true}, {"..a", true}, {"...", true}, {"", false},
               {".", false},    {"..", false}, {"a/b", false}, {"../x", false}};
  for (const auto& c : cases) EXPECT_EQ(update_name_ok(c.name), c.ok) << c.name;
}

TEST_F(Update, PackageCheckRefusesHostileTrees) {
  struct Case {
    const char* name;
    std::function<void(Update&)> make;
    int want;
  } cases[] = {
      {"plain nested folders",
       [](Update& t) {
         t.put(t.up("img/a.png"), "a");
         t.put(t.up("xml/sub/deeper/b.xml"), "b");
         t.put(t.up("update_ing"), "\x01");
       },
       0},
      {"symlink out of its folder",
       [](Update& t) {
         t.put(t.up("img/a.png"), "a");
         fs::create_symlink("../../../../../etc/passwd", t.up("img/passwd"));
       },
       -1},
      {"symlink to a folder above",
       [](Update& t) {
         fs::create_directories(t.up("font"));
         fs::create_directory_symlink("..", t.up("font/up"));
       },
       -1},
      {"an update folder that is a symlink",
       [](Update& t) {
         fs::create_directories(t.root_.root() + "/elsewhere");
         fs::create_directory_symlink(t.root_.root() + "/elsewhere", t.up("audio"));
       },
       -1},
      {"a pipe standing for a device",
       [](Update& t) {
         fs::create_directories(t.up("driver"));
         ASSERT_EQ(::mkfifo(t.up("driver/dev").c_str(), 0600), 0);
       },
       -1},
      {"a folder outside the table", [](Update& t) { t.put(t.up("etc/passwd"), "x"); }, -1},
      {"a loose file", [](Update& t) { t.put(t.up("run.sh"), "x"); }, -1},
  };
  // Each case gets a fresh update folder, so one case's entries cannot decide another's result.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(up());
    fs::create_directories(up());
    c.make(*this);
    EXPECT_EQ(update_package_check(), c.want);
  }
  fs::remove_all(up());
  // With the update folder gone, the check fails too.
  EXPECT_EQ(update_package_check(), -1) << "no update folder";
}

// kernel goes to nand1-1, where conprog.cfg is removed; default goes to nand1-2/default; the other
// folders go under Resources, replacing old files, and every source folder ends empty.
TEST_F(Update, InstallsEveryFolderNestedAndRemovesItsSources) {
  put(up("kernel/zImage"), "kernel");
  put(root_.root() + "/mnt/nand1-1/conprog.cfg", "old");
  put(up("img/a.png"), "A");
  put(up("img/sub/b.png"), "B");
  put(up("Customization/customization.dat"), "C");
  put(up("xml/x.xml"), "X");
  put(up("default/config.ini"), "D");
  put(res("img/a.png"), "old A");
  ASSERT_EQ(update_package_check(), 0);
  update_install();
  EXPECT_EQ(text(root_.root() + "/mnt/nand1-1/zImage"), "kernel");
  EXPECT_FALSE(fs::exists(root_.root() + "/mnt/nand1-1/conprog.cfg"));
  EXPECT_EQ(text(res("img/a.png")), "A");
  EXPECT_EQ(text(res("img/sub/b.png")), "B");
  EXPECT_EQ(text(res("Customization/customization.dat")), "C");
  EXPECT_EQ(text(res("xml/x.xml")), "X");
  EXPECT_EQ(text(root_.root() + "/mnt/nand1-2/default/config.ini"), "D");
  for (const char* d : {"kernel", "img", "Customization", "xml", "default"})
    EXPECT_TRUE(fs::is_empty(up(d))) << d;
  // No temporary file is left behind.
  for (const auto& e : fs::recursive_directory_iterator(res("img")))
    EXPECT_EQ(e.path().filename().string().find("update-tmp"), std::string::npos) << e.path();
}

TEST_F(Update, ConprogStaysWithoutAKernelFolder) {
  put(root_.root() + "/mnt/nand1-1/conprog.cfg", "old");
  // The kernel source folder does not exist here; the call returns 1 and conprog.cfg is kept.
  EXPECT_EQ(dir_copy_remove("nand1-1/", "nand1-2/update/kernel/"), 1);
  update_install();
  EXPECT_EQ(text(root_.root() + "/mnt/nand1-1/conprog.cfg"), "old");
}

// A directory stands where a.png must go: a.png's source stays for a later try, while b.png is
// still moved and its source removed.
TEST_F(Update, AFailingCopyKeepsItsSourceAndTheOthersGoOn) {
  put(up("img/a.png"), "A");
  put(up("img/b.png"), "B");
  // A folder where the new file must go: the rename cannot replace it.
  put(res("img/a.png/inside"), "blocks");
  EXPECT_EQ(dir_copy_remove("nand1-2/working/Resources/img/", "nand1-2/update/img/"), 0);
  EXPECT_EQ(text(res("img/b.png")), "B");
  EXPECT_FALSE(fs::exists(up("img/b.png")));
  EXPECT_EQ(text(up("img/a.png")), "A") << "kept for the next try";
  EXPECT_EQ(text(res("img/a.png/inside")), "blocks");
}

TEST_F(Update, AReadOnlyTargetKeepsItsSources) {
  put(up("img/a.png"), "A");
  put(up("kernel/zImage"), "K");
  // With nand1-2 made read-only the img source stays and no target appears, while the kernel on
  // nand1-1 is still installed.
  board_sim_fs_set_readonly("/mnt/nand1-2", true, true);
  update_install();
  EXPECT_EQ(text(up("img/a.png")), "A");
  EXPECT_FALSE(fs::exists(res("img/a.png")));
  EXPECT_EQ(text(root_.root() + "/mnt/nand1-1/zImage"), "K") << "the other partition goes on";
  // A remount that succeeds lets the install go on.
  board_sim_fs_set_readonly("/mnt/nand1-2", true, false);
  update_install();
  EXPECT_EQ(text(res("img/a.png")), "A");
}

// Only an install that was cut short is reported at start: its marker is there and entries
// still wait in the update folders.
TEST_F(Update, AnInstallCutShortIsReportedAtStart) {
  struct Case {
    const char* what;
    bool marker;
    std::vector<std::string> left;
    int want;
  };
  // The expected 3 is written as two img entries plus one xml entry; without the marker, or with
  // nothing left, 0 is reported.
  const Case cases[] = {
      {"marker and entries left", true, {"img/a.png", "img/sub/b.png", "xml/x.xml"}, 2 + 1},
      {"marker, everything installed", true, {}, 0},
      {"entries but no install started", false, {"img/a.png"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(up());
    fs::create_directories(up());
    if (c.marker) put(up("update_ing"), "\x01");
    for (const std::string& f : c.left) put(up(f), "x");
    // Each case rebuilds the update folder, so the count covers only that case's entries.
    EXPECT_EQ(update_partial_report(), c.want);
  }
}

}  // namespace
}  // namespace fttest
