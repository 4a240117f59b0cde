// Simulated display refresh device "/dev/vpost_refresh". Its one request, 0x40047607 with
// argument 0, makes the display controller re-synchronise with the panel (the station asks
// for it once an hour and when the dialing screens open). The sim counts the requests in
// <root>/sim/vpost ("refreshes N\n") and notes each in the event log; any other request or
// argument is refused with EINVAL, as the driver does.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "board/board.h"
#include "board/sim_fb.h"
#include "sim/sim_device.h"

namespace {

class VpostDevice : public SimDevice {
 public:
  int open(int flags) override { return ::open("/dev/null", O_RDWR | O_CLOEXEC); }

  ssize_t read(int fd, void* buf, size_t len) override { return 0; }

  int ioctl(int fd, unsigned long request, void* arg) override {
    if (request != kVpostReqRefresh || arg != nullptr) {
      errno = EINVAL;
      return -1;
    }
    std::lock_guard lk(mu_);
    ++refreshes_;
    std::string path = board_sim_path("vpost");
    std::string tmp = path + ".tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "w")) {
      std::fprintf(f, "refreshes %llu\n", static_cast<unsigned long long>(refreshes_));
      std::fclose(f);
      std::rename(tmp.c_str(), path.c_str());
    }
    board_sim_event("vpost-refresh");
    return 0;
  }

 private:
  std::mutex mu_;
  uint64_t refreshes_ = 0;
};

}  // namespace

std::unique_ptr<SimDevice> simdev_vpost_new() { return std::make_unique<VpostDevice>(); }
