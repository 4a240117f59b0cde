// A visitor's call with pictures, end to end: the real `launcher` starts the real `lumivex`
// on the simulated camera and JPEG engine and the real `Vorn`, in the test's own namespaces,
// wired to a building network with two scripted indoor units of flat 503. The visitor dials;
// unit 1 answers wanting the main picture, unit 2 the reduced one; both put the station's
// datagrams together (written from the media head's byte table) into pictures of the moving
// test card, 640x480 and 320x240, with rising frame numbers. After pick-up and hang-up the
// management centre's call record names the snapshot, whose file is a frame of the card.
// The sandbox's listener on the building side keeps the last picture each unit got, and
// `stationctl video` saves it.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include <jpeglib.h>

#include "board/board.h"
#include "board/sim_camera.h"
#include "launcher/launcher_spawn.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "video_reassembly.h"
#include "support/call_console.h"
#include "support/e2e_bound.h"
#include "support/indoor_unit.h"
#include "support/last_lines.h"
#include "support/station_config.h"
#include "support/test_root.h"
#include "support/type_keys.h"
#include "visitor_call/station_view.h"

namespace {

using namespace visitor;
using namespace indoor;

const Bytes kUnit2 = {0x61, 0x01, 0x02, 0x05, 0x03, 0x02};
constexpr const char* kUnit2Ip = "10.3.5.34";

struct Luma {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
};
struct JumpErr {
  jpeg_error_mgr pub;
  jmp_buf jump;
};
void jump_exit(j_common_ptr c) { std::longjmp(reinterpret_cast<JumpErr*>(c->err)->jump, 1); }
Luma decode(const Bytes& jpg) {
  Luma out;
  jpeg_decompress_struct c{};
  JumpErr err{};
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jump_exit;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&c);
    return Luma{};
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, jpg.data(), jpg.size());
  jpeg_read_header(&c, TRUE);
  c.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&c);
  out.w = int(c.output_width);
  out.h = int(c.output_height);
  out.px.resize(size_t(out.w) * out.h);
  while (c.output_scanline < c.output_height) {
    JSAMPROW r = out.px.data() + size_t(c.output_scanline) * out.w;
    jpeg_read_scanlines(&c, &r, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return out;
}
int card_number(const Luma& l) {
  return l.w ? sim_test_card_number(l.px.data(), l.w, l.h, size_t(l.w)) : -1;
}

// launcher with the station's programs, the way the board starts them.
class StationRig {
 public:
  StationRig() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    namespace fs = std::filesystem;
    const std::string w = root_.working();
    fs::create_symlink(LAUNCHER_BIN, w + "/launcher");
    fs::remove(w + "/Vorn");
    fs::create_symlink(VORN_BIN, w + "/Vorn");
    fs::create_symlink(LUMIVEX_BIN, w + "/lumivex");
    fs::create_symlink(OSTREL_BIN, w + "/ostrel");
    fs::remove_all(w + "/Resources");
    fs::copy(PACK_DIR, w + "/Resources", fs::copy_options::recursive);
  }
  ~StationRig() { stop(); }
  const TestRoot& root() const { return root_; }

  void start() {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    setenv("STATION_ROOT", root_.root().c_str(), 1);
    const std::string path = root_.working() + "/launcher";
    const char* argv[] = {path.c_str(), nullptr};
    pid_ = launcher_spawn(path.c_str(), argv, fds[1]);
    close(fds[1]);
    ASSERT_GT(pid_, 0);
    out_fd_ = fds[0];
  }
  const std::string& output() {
    char buf[65536];
    pollfd p{out_fd_, POLLIN, 0};
    while (out_fd_ >= 0 && poll(&p, 1, 0) == 1) {
      const ssize_t n = read(out_fd_, buf, sizeof buf);
      if (n <= 0) break;
      out_.append(buf, size_t(n));
    }
    return out_;
  }
  bool wait_for(const std::string& text, int guard_ms = kE2eBoundMs) {
    return wait_until([&] { return out_.find(text) != std::string::npos; }, guard_ms);
  }
  // Waits until cond() holds, reading what the programs print meanwhile.
  bool wait_until(const std::function<bool()>& cond, int guard_ms = kE2eBoundMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(guard_ms);
    for (;;) {
      output();
      if (cond()) return true;
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // What was still under way when a wait ran out: whether launcher runs and the last lines
  // the programs printed. For a wait's failure message.
  std::string under_way(size_t lines = 40) {
    output();
    std::string s = "--- still under way: launcher ";
    int st = 0;
    if (pid_ <= 0)
      s += "is not running";
    else if (waitpid(pid_, &st, WNOHANG) == pid_)
      s += "has ended (wait status " + std::to_string(st) + ")", pid_ = -1;
    else
      s += "(pid " + std::to_string(pid_) + ") is running";
    return s + "; the last lines printed:\n" + last_lines(out_, lines);
  }
  // Ends launcher, then every program it left behind: this process is their subreaper, so
  // each is a child of ours by now, ended by its own pid.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int st = 0;
      waitpid(pid_, &st, 0);
      pid_ = -1;
    }
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream children(task.path() / "children");
      for (pid_t p; children >> p;) {
        int st = 0;
        kill(p, SIGKILL);
        waitpid(p, &st, 0);
      }
    }
    if (out_fd_ >= 0) {
      output();
      close(out_fd_);
      out_fd_ = -1;
    }
  }

 private:
  TestRoot root_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string out_;
};

int bind_to(int fd, const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Runs stationctl on the station's root; its exit status.
int stationctl(const std::string& root, const std::vector<std::string>& args) {
  std::vector<const char*> argv = {STATIONCTL_BIN, "--root", root.c_str()};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const pid_t p = launcher_spawn(STATIONCTL_BIN, argv.data(), -1);
  int st = 0;
  waitpid(p, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class VideoCallTest : public ::testing::Test {
 protected:
  static std::vector<std::string> peers() {
    std::vector<std::string> p = building_peers();
    p.push_back(kUnit2Ip);
    return p;
  }
  VideoCallTest() : net_(peers()), unit_(net_), view_(station_.root().working()) {}

  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    ASSERT_TRUE(unit_.ok());
    view_.set_pump([this] { station_.output(); });
    unit_.set_pump([this] { station_.output(); });
    ASSERT_EQ(indoor::save_station_config(), 0);
    // Both units receive pictures on 8303; unit 2 sends its commands from its own address.
    for (int i = 0; i < 2; ++i) {
      video_[i] = net_.peer_socket(AF_INET, SOCK_DGRAM);
      int big = 8 << 20;
      setsockopt(video_[i], SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
      ASSERT_EQ(bind_to(video_[i], i == 0 ? kUnitIp : kUnit2Ip, 8303), 0);
    }
    unit2_tx_ = net_.peer_socket(AF_INET, SOCK_DGRAM);
    ASSERT_EQ(bind_to(unit2_tx_, kUnit2Ip, 0), 0);
    // The sandbox's listener, on the building side of the link.
    std::thread([this] {
      BuildingNet::PeerScope scope(net_);
      if (!scope.ok()) return;
      const std::string dir = station_.root().root() + "/sim/video";
      const char* argv[] = {VIDEOTAP_BIN, "bnet0", dir.c_str(), nullptr};
      tap_ = launcher_spawn(VIDEOTAP_BIN, argv, -1);
    }).join();
    ASSERT_GT(tap_, 0);
    station_.start();
    ASSERT_TRUE(station_.wait_for("ui:system_state.all==SYS_READY")) << station_.output();
    ASSERT_TRUE(station_.wait_for("thread:keypad")) << station_.output();
    ASSERT_TRUE(view_.wait_screen(Screen::kHome)) << screen_name(view_.screen());
  }
  void TearDown() override {
    if (tap_ > 0) {
      kill(tap_, SIGKILL);
      int st = 0;
      waitpid(tap_, &st, 0);
    }
    station_.stop();
    for (int fd : video_) close(fd);
    close(unit2_tx_);
  }

  void unit2_command(uint16_t cmd, const Bytes& data) {
    const Bytes d = cat({kPrefix, kStation, kUnit2, kUnitCodes,
                         {uint8_t(cmd >> 8), uint8_t(cmd), uint8_t(data.size()), 0}, data});
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(8300);
    inet_pton(AF_INET, kStationIp, &to.sin_addr);
    sendto(unit2_tx_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // Pictures each unit puts together within the guard time, at least `want` of each, unless
  // the call ends (on the console from byte `call_from` on).
  void collect(int want, std::vector<VideoPicture>* main, std::vector<VideoPicture>* reduced,
               size_t call_from) {
    VideoReassembly re[2];
    const auto until = Clock::now() + kE2eBound;
    while (Clock::now() < until && (int(main->size()) < want || int(reduced->size()) < want) &&
           station_.output().find(kCallEnded, call_from) == std::string::npos) {
      station_.output();
      for (int i = 0; i < 2; ++i) {
        Rx r = IndoorUnit::receive(video_[i], 10);
        if (r.data.empty()) continue;
        EXPECT_EQ(r.data.size(), 1238u);
        EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 10), kPrefix);
        EXPECT_EQ(Bytes(r.data.begin() + 10, r.data.begin() + 16), i == 0 ? kUnit : kUnit2);
        EXPECT_EQ(Bytes(r.data.begin() + 16, r.data.begin() + 22), kStation);
        // Unit 1 asked for the main picture only, unit 2 for the reduced one only.
        EXPECT_EQ(r.data[23], i == 0 ? 2 : 4);
        VideoPicture pic;
        if (re[i].take(uint32_t(i), r.data.data(), r.data.size(), &pic))
          (i == 0 ? main : reduced)->push_back(std::move(pic));
      }
    }
  }

  bool console_has(const char* text, size_t from) {
    return station_.output().find(text, from) != std::string::npos;
  }

  // The call ended (its console from byte `call_from` on) before an act of the test landed:
  // the station must have ended it on its own time; then its box closes by itself and the
  // idle screen comes back for the next call.
  void expect_ended_on_its_own_time(size_t call_from, const CallSteps& steps) {
    EXPECT_EQ(call_end_unkept(station_.output(), call_from, unit_, steps), "")
        << station_.under_way();
    ASSERT_TRUE(view_.wait_screen(Screen::kHome))
        << screen_name(view_.screen()) << "\n" << station_.under_way();
  }

  // The visitor dials; unit 1 answers wanting the main picture, unit 2 the reduced one; both
  // get pictures of the camera, stationctl saves them; unit 1 picks up and the pick-up stores
  // the snapshot. *stored false (the station idle again) when the call ended on the station's
  // own time before an act of the test landed.
  void call_up_to_the_snapshot(bool* stored_out) {
    *stored_out = false;
    call_from_ = station_.output().size();
    const size_t call_from = call_from_;
    unit_.forget();
    steps_ = CallSteps{};
    CallSteps& steps = steps_;
    // In one piece (tests/support/type_keys.h): the window manager holds the keys after the
    // first for the dialing window it asks for, and the "#" dials at once. Written one by one,
    // a test held up between two keys would leave the window to dial by itself what it had.
    ASSERT_TRUE(type_keys("503#")) << std::strerror(errno) << "\n" << station_.under_way();
    // The calling window; it goes when the call ends, so what the look found is judged once
    // the units' replies show the call was still being placed after it.
    bool calling = false;
    ASSERT_TRUE(station_.wait_until([&] {
      calling = view_.screen() == Screen::kCalling;
      return calling || console_has(kCallEnded, call_from);
    })) << "503#: " << screen_name(view_.screen()) << "\n" << station_.under_way();
    Rx ask = unit_.wait_command(0x0301);
    ASSERT_FALSE(ask.data.empty()) << station_.under_way();
    steps.asks.push_back(ask);
    // COM_CALLREPLY 0x0381 from both units, wanting video: type 2 and type 4.
    size_t from = station_.output().size();
    steps.replied = std::chrono::system_clock::now();
    unit_.send_command(0x0381, {0x01, 0x00, 0x02, 0x20, 0x6F, 0x1E, 0x01});
    unit2_command(0x0381, {0x01, 0x00, 0x04, 0x20, 0x6F, 0x1E, 0x01});
    std::vector<std::string> states;
    ASSERT_TRUE(station_.wait_until([&] {
      states = call_states_that_took(station_.output(), from, 0x0381);
      return states.size() >= 2;
    })) << "the replies not taken\n" << station_.under_way();
    const auto ringing = [](const std::string& state) {
      return state == "STA_WAITCALLREPLY" || state == "STA_WAITPICKASK";
    };
    if (!ringing(states[0]) || !ringing(states[1]))
      return expect_ended_on_its_own_time(call_from, steps);
    ASSERT_TRUE(calling) << "503#: " << screen_name(view_.screen());

    std::vector<VideoPicture> main, reduced;
    collect(5, &main, &reduced, call_from);
    if (main.size() < 5 || reduced.size() < 5) {
      ASSERT_TRUE(console_has(kCallEnded, call_from))
          << main.size() << " and " << reduced.size() << " pictures\n" << station_.under_way();
      return expect_ended_on_its_own_time(call_from, steps);
    }
    int last = -1;
    for (const VideoPicture& p : main) {
      const Luma l = decode(p.jpeg);
      EXPECT_EQ(l.w, 640);
      EXPECT_EQ(l.h, 480);
      const int n = card_number(l);
      EXPECT_GT(n, last) << "sequence " << p.sequence;
      last = n;
    }
    last = -1;
    for (const VideoPicture& p : reduced) {
      const Luma l = decode(p.jpeg);
      EXPECT_EQ(l.w, 320);
      EXPECT_EQ(l.h, 240);
      const int n = card_number(l);
      EXPECT_GT(n, last);
      last = n;
    }

    // What the units got, as stationctl saves it: the main picture as JPEG, the reduced one as
    // PNG (the listener saw the same datagrams on the link).
    const std::string root = station_.root().root();
    ASSERT_EQ(stationctl(root, {"video", root + "/unit1.jpg", kUnitIp, "main"}), 0);
    std::ifstream got(root + "/unit1.jpg", std::ios::binary);
    const Luma seen = decode(Bytes{std::istreambuf_iterator<char>(got), std::istreambuf_iterator<char>()});
    EXPECT_EQ(seen.w, 640);
    EXPECT_GT(card_number(seen), 0);
    ASSERT_EQ(stationctl(root, {"video", root + "/unit2.png", kUnit2Ip, "reduced"}), 0);
    std::ifstream png(root + "/unit2.png", std::ios::binary);
    const Bytes head{std::istreambuf_iterator<char>(png), std::istreambuf_iterator<char>()};
    ASSERT_GE(head.size(), 24u);
    EXPECT_EQ(Bytes(head.begin() + 1, head.begin() + 4), (Bytes{'P', 'N', 'G'}));
    EXPECT_EQ(head[18] << 8 | head[19], 320);  // IHDR width
    EXPECT_EQ(head[22] << 8 | head[23], 240);  // IHDR height

    // Pick-up stores the snapshot.
    from = station_.output().size();
    const SysTime pick_at = std::chrono::system_clock::now();
    unit_.send_command(0x0303, {});
    std::string picked;
    ASSERT_TRUE(station_.wait_until([&] {
      const std::vector<std::string> took = call_states_that_took(station_.output(), from, 0x0303);
      if (!took.empty()) picked = took.front();
      return !picked.empty();
    })) << "the pick-up not taken\n" << station_.under_way();
    if (!ringing(picked)) return expect_ended_on_its_own_time(call_from, steps);
    steps.picked = pick_at;
    steps.pick_reply = unit_.wait_command(0x0383);
    ASSERT_FALSE(steps.pick_reply.data.empty()) << station_.under_way();
    // The talk window (a silent unit's talk ends once it missed three heartbeats).
    ASSERT_TRUE(station_.wait_until([&] {
      return view_.screen() == Screen::kTalking || console_has(kCallEnded, from);
    })) << screen_name(view_.screen()) << "\n" << station_.under_way();
    if (console_has(kCallEnded, from)) return expect_ended_on_its_own_time(call_from, steps);
    // The pick-up asks for the snapshot, which the sender stores with its next frame; only the
    // picker keeps its picture (unit 2 was told to stop). A call that ends first stores none.
    const auto until = Clock::now() + kE2eBound;
    auto stored = [&] {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(station_.root().working() + "/snapshot", ec))
        if (e.path().extension() == ".jpg") return true;
      return false;
    };
    while (!stored() && !console_has(kCallEnded, from) && Clock::now() < until)
      IndoorUnit::receive(video_[0], 20);
    if (!stored() && console_has(kCallEnded, from))
      return expect_ended_on_its_own_time(call_from, steps);
    ASSERT_TRUE(stored()) << station_.under_way();
    *stored_out = true;
  }

  size_t call_from_ = 0;  // the console when the last call was placed
  CallSteps steps_;       // and its steps
  StationRig station_;
  BuildingNet net_;
  IndoorUnit unit_;
  StationView view_;
  int video_[2] = {-1, -1};
  int unit2_tx_ = -1;
  pid_t tap_ = -1;
};

TEST_F(VideoCallTest, UnitsSeeTheCameraAndTheCallRecordNamesTheSnapshot) {
  // A call that ended on the station's own time before an act of the test landed is placed
  // again (tests/support/call_console.h), and all of it done again. The unit's hang-up ends
  // the call and sends the record.
  // A call the station ends on its own time lasts its ring and its talk at most.
  const auto until = Clock::now() + kE2eBound + kRingTime + kTalkTime;
  for (;;) {
    ASSERT_LT(Clock::now(), until) << "no call came as far as the hang-up\n"
                                   << station_.under_way();
    bool stored = false;
    ASSERT_NO_FATAL_FAILURE(call_up_to_the_snapshot(&stored));
    if (!stored) continue;
    const size_t from = station_.output().size();
    unit_.send_command(0x0302, {0x00});
    std::string took;
    ASSERT_TRUE(station_.wait_until([&] {
      const std::vector<std::string> states =
          call_states_that_took(station_.output(), from, 0x0302);
      if (!states.empty()) took = states.front();
      return !took.empty();
    })) << "the hang-up not taken\n" << station_.under_way();
    if (took == "STA_CALLING") break;
    ASSERT_NO_FATAL_FAILURE(expect_ended_on_its_own_time(call_from_, steps_));
  }
  Rx record = unit_.wait_command(0x0310);
  ASSERT_FALSE(record.data.empty()) << station_.under_way();
  EXPECT_EQ(record.dest, "10.0.0.1");
  ASSERT_EQ(record.data.size(), 42u + 29);
  const uint8_t* r = record.data.data() + 42;
  EXPECT_EQ(r[15], 1) << "snapshot flag";
  const uint32_t size = r[20] | r[21] << 8 | r[22] << 16 | uint32_t(r[23]) << 24;
  EXPECT_EQ(r[24] | r[25] << 8, 480);
  EXPECT_EQ(r[26] | r[27] << 8, 640);
  EXPECT_EQ(r[28], (size + 1023) / 1024);
  const std::string snap = station_.root().working() + "/snapshot/" + std::to_string(r[0]) + ".jpg";
  std::ifstream in(snap, std::ios::binary);
  const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(file.size(), size);
  const Luma l = decode(file);
  EXPECT_EQ(l.w, 640);
  EXPECT_GT(card_number(l), 0);
  ASSERT_TRUE(view_.wait_screen(Screen::kHome))
      << screen_name(view_.screen()) << "\n" << station_.under_way();
}

}  // namespace
