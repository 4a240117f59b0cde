// Notices other parties direct at the station: answers byte for byte, the boxes, the
// window messages, the short-code list import posted once per start, and the update taken
// only from the management centre, after its own start notice, with a sound package.
#include <functional>

#include "filetransfer/ft_support.h"

namespace fttest {
namespace {

// Feeds notices to the station as if received and checks its answers, boxes, window messages and
// update directory; start and end build the notice data the tests send.
class Notice : public FtStation {
 public:
  void SetUp() override {
    FtStation::SetUp();
    // take() here and before each checked notice leaves in sent_ only the answers to what follows,
    // which is why the tests can expect exactly one datagram.
    take();
  }
  // Start-notice data is the type byte, then file id and size little-endian: start(16, 0x01020304)
  // gives {16, 4, 3, 2, 1, 0xE8, 3, 0, 0}, 1000 being 0x3E8.
  Bytes start(int type, uint32_t id, uint32_t size = 1000) {
    return cat(cat(B({type}), le32(id)), le32(size));
  }
  // An end notice repeats the start data and adds four zero bytes, 13 bytes in all.
  Bytes end(int type, uint32_t id, uint32_t size = 1000) {
    return cat(start(type, id, size), B({0, 0, 0, 0}));
  }
  std::string update_dir() const { return root_.root() + "/mnt/nand1-2/update"; }
  // After an installed update this file holds the single byte 0x01.
  std::string marker() const { return update_dir() + "/update_ing"; }
  void put(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
  }
};

TEST_F(Notice, StartNoticesAreAnsweredWithTypeAndFileId) {
  from_centre(0x2002, start(0, 0x11223344));
  ASSERT_EQ(sent_.size(), 1u);
  // The 0x2082 answer echoes type and id without the size: id 0x11223344 goes back as 0x44, 0x33,
  // 0x22, 0x11, to the centre's address and IPv4 on port 8300.
  EXPECT_EQ(sent_[0].data, station_dgram(B6(kManageAddr), 0x2082, B({0, 0x44, 0x33, 0x22, 0x11})));
  EXPECT_EQ(sent_[0].ip, B4(kManageIp));
  EXPECT_EQ(sent_[0].port, 8300);
  EXPECT_EQ(events("box").size(), 1u);
  // Type 0, an update, shows text 186 for 6000 ticks, the span an update start notice stays valid.
  EXPECT_EQ(events("box")[0].what, "box 12 186 6000 6");
  take();
  // A type without meaning to the station is answered and nothing else.
  from(1, 0x2002, start(9, 7));
  ASSERT_EQ(sent_.size(), 1u);
  // The answer goes to the sending unit's own address, and the box count stays at the centre
  // notice's one: type 9 shows no box.
  EXPECT_EQ(sent_[0].data, station_dgram(unit_addr(1), 0x2082, B({9, 7, 0, 0, 0})));
  EXPECT_EQ(events("box").size(), 1u);
}

TEST_F(Notice, ShortCodeListEndRepeatedThreeTimesPostsOneImport) {
  from_centre(0x2002, start(16, 0x01020304));
  // A short-code list start shows the same text for only 400 ticks, and nothing is imported until
  // an end notice.
  EXPECT_EQ(events("box").back().what, "box 12 186 400 6");
  EXPECT_EQ(shortcode_import_posted.load(), 0u);
  take();
  // Each repeated end notice is answered with result 1, yet the import is posted only once.
  for (int i = 0; i < 3; ++i) from_centre(0x2003, end(16, 0x01020304));
  auto answers = sent_cmd(0x2083);
  ASSERT_EQ(answers.size(), 3u);
  for (const Sent& s : answers)
    EXPECT_EQ(s.data, station_dgram(B6(kManageAddr), 0x2083, B({16, 4, 3, 2, 1, 1})));
  ASSERT_EQ(shortcode_posts().size(), 1u);
  // {command 5, length 28, -, code = file id, source address, source IPv4, port 8300}
  Bytes want = B({5, 28, 0, 0, 4, 3, 2, 1, 0x11, 0, 0, 0, 0, 0, 10, 0, 0, 1, 0x6C, 0x20});
  // Padded to the declared length 28; port 8300 is 0x206C, stored low byte first as 0x6C, 0x20,
  // and the file id likewise as 4, 3, 2, 1.
  want.resize(28, 0);
  EXPECT_EQ(shortcode_posts()[0], want);
  // short_addr.db is missing: restored first.
  EXPECT_EQ(events("shortcode_db_restore").size(), 3u);
}

TEST_F(Notice, ShortCodeListEndWithoutStartPostsNoImport) {
  // With no start notice the end is still answered, but nothing is imported.
  from_centre(0x2003, end(16, 1));
  EXPECT_EQ(sent_cmd(0x2083).size(), 1u);
  EXPECT_TRUE(shortcode_posts().empty());
  put(root_.working() + "/Resources/database/short_addr.db", "x");
  from_centre(0x2003, end(16, 1));
  // The restore ran for the first end only, while short_addr.db was missing; the file put before
  // the second end keeps it from running again.
  EXPECT_TRUE(events("shortcode_db_restore").size() == 1u) << "restored only while missing";
}

TEST_F(Notice, LogoAndBackgroundTellTheScreens) {
  from_centre(0x2003, end(3, 1));
  // A type 3 end tells the screens {1, 2}; types 5 and 8 tell them {5, 2}.
  EXPECT_EQ(window_messages(), std::vector<Bytes>{B({1, 2})});
  // No picture: still {5, 2}, nothing converted.
  from_centre(0x2003, end(5, 2));
  EXPECT_EQ(window_messages(), std::vector<Bytes>{B({5, 2})});
  EXPECT_TRUE(events("jpeg").empty());
  // With a JPEG in place, the type 8 end converts it to a 480x272 .bin beside it before telling
  // the screens.
  put(root_.working() + "/Resources/Customization/new_background.jpg", "jpeg");
  from_centre(0x2003, end(8, 3));
  EXPECT_EQ(window_messages(), std::vector<Bytes>{B({5, 2})});
  ASSERT_EQ(events("jpeg").size(), 1u);
  EXPECT_EQ(events("jpeg")[0].what,
            "jpeg ./Resources/Customization/new_background.jpg "
            "./Resources/Customization/new_background.bin 480x272");
  // Makes the conversion of the next notice fail.
  g_jpeg_rc = -1;
  from_centre(0x2003, end(5, 4));
  EXPECT_TRUE(window_messages().empty()) << "a failed conversion tells the screens nothing";
  // All four end notices are answered with result 1, the failed conversion included.
  EXPECT_EQ(sent_cmd(0x2083).size(), 4u);
  EXPECT_EQ(sent_cmd(0x2083).back().payload(), B({5, 4, 0, 0, 0, 1}));
}

TEST_F(Notice, StrangersNoticesChangeNothing) {
  struct Who {
    Bytes addr, ip;
  } who[] = {
      {unit_addr(1), unit_ip(1)},                     // a genuine indoor unit
      {B6(kManageAddr), B({10, 0, 0, 99})},           // claims to be the centre
      {B6(kGuardUnit), B4(kGuardUnitIp)},             // guard unit
  };
  put(update_dir() + "/img/a.png", "new");
  // Three senders times five types times start and end make 30 notices, none answered, not even
  // from the indoor unit whose type 9 notice is answered elsewhere.
  for (const Who& w : who) {
    for (int type : {0, 3, 5, 8, 16}) {
      from_peer(w.addr, w.ip, 0x2002, start(type, 1));
      from_peer(w.addr, w.ip, 0x2003, end(type, 1));
    }
  }
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(events("box").empty());
  EXPECT_TRUE(window_messages().empty());
  EXPECT_TRUE(shortcode_posts().empty());
  EXPECT_EQ(shortcode_import_posted.load(), 1u);
  EXPECT_EQ(g_reboots.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(marker()));
  EXPECT_TRUE(std::filesystem::exists(update_dir() + "/img/a.png"));
}

TEST_F(Notice, UpdateIsAnsweredThenMarkedInstalledAndRebooted) {
  put(update_dir() + "/img/logo.png", "new logo");
  put(update_dir() + "/xml/main.xml", "<x/>");
  put(root_.working() + "/Resources/img/logo.png", "old logo");
  from_centre(0x2002, start(0, 0x55));
  take();
  from_centre(0x2003, end(0, 0x55));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].data, station_dgram(B6(kManageAddr), 0x2083, B({0, 0x55, 0, 0, 0, 1})));
  EXPECT_EQ(g_reboots.load(), 1);
  // The marker was already written when the reboot was requested.
  EXPECT_TRUE(g_marker_at_reboot.load());
  std::ifstream m(marker(), std::ios::binary);
  EXPECT_EQ(m.get(), 0x01);
  EXPECT_EQ(m.get(), EOF);
  std::ifstream logo(root_.working() + "/Resources/img/logo.png");
  std::string text((std::istreambuf_iterator<char>(logo)), {});
  EXPECT_EQ(text, "new logo");
  EXPECT_TRUE(std::filesystem::exists(root_.working() + "/Resources/xml/main.xml"));
  // The installed file is gone from the update directory.
  EXPECT_FALSE(std::filesystem::exists(update_dir() + "/img/logo.png"));
}

// An update start notice holds as long as the station shows that an update is under way
// (6000 ticks): an end notice after that installs nothing.
TEST_F(Notice, AnUpdateStartNoticeExpiresWithItsBox) {
  put(update_dir() + "/img/logo.png", "new logo");
  from_centre(0x2002, start(0, 0x55));
  // 6001 ticks is one past the box's 6000: the start notice has expired, so the end is answered
  // with result 0 and nothing is installed.
  step(6001);
  take();
  from_centre(0x2003, end(0, 0x55));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].payload(), cat(cat(B({0}), le32(0x55)), B({0})));
  EXPECT_EQ(g_reboots.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(marker()));
  EXPECT_TRUE(std::filesystem::exists(update_dir() + "/img/logo.png"));
  // A new start notice, and the end within the box's time: installed.
  from_centre(0x2002, start(0, 0x56));
  // Exactly 6000 ticks still counts as within the box's time.
  step(6000);
  take();
  from_centre(0x2003, end(0, 0x56));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].payload(), cat(cat(B({0}), le32(0x56)), B({1})));
  EXPECT_EQ(g_reboots.load(), 1);
  EXPECT_FALSE(std::filesystem::exists(update_dir() + "/img/logo.png"));
}

TEST_F(Notice, RefusedUpdateAnswersZeroAndWritesNothing) {
  put(update_dir() + "/img/logo.png", "new logo");
  // Each case sets up a different wrong precondition before the same end notice for file 0x55.
  struct Case {
    const char* name;
    std::function<void(Notice&)> before;
    uint32_t end_id;
  } cases[] = {
      {"no start notice", [](Notice&) {}, 0x55},
      {"start of another file",
       [](Notice& t) { t.from_centre(0x2002, t.start(0, 0x54)); }, 0x55},
      {"start from another sender",
       [](Notice& t) {
         // A start for the right file id, but from a station address other than the centre's.
         t.from_peer(B({0x11, 0, 0, 0, 0, 1}), B({10, 0, 0, 1}), 0x2002, t.start(0, 0x55));
       },
       0x55},
      {"hostile package",
       [](Notice& t) {
         // A symbolic link to /etc inside the package has the whole package refused, though the
         // centre's start notice is right.
         std::filesystem::create_symlink("/etc", t.update_dir() + "/img/etc");
         t.from_centre(0x2002, t.start(0, 0x55));
       },
       0x55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    take();
    c.before(*this);
    // Discards the answer to the case's own start notice, leaving only the end notice's answer.
    take();
    from_centre(0x2003, end(0, c.end_id));
    ASSERT_EQ(sent_.size(), 1u);
    // Result byte 0 after the echoed type and id marks the refusal.
    EXPECT_EQ(sent_[0].payload(), cat(cat(B({0}), le32(c.end_id)), B({0})));
    EXPECT_EQ(g_reboots.load(), 0);
    EXPECT_FALSE(std::filesystem::exists(marker()));
    // logo.png is still there for the next case, since a refused update leaves the update
    // directory as it was.
    EXPECT_TRUE(std::filesystem::exists(update_dir() + "/img/logo.png"));
  }
}

}  // namespace
}  // namespace fttest
