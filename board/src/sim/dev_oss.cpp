// Simulated OSS sound devices: "/dev/dsp" + "/dev/mixer" (loudspeaker) and "/dev/dsp1" +
// "/dev/mixer1" (microphone) of the station's codec. See board/sim_audio.h for the files
// under <root>/sim/ that tools and tests use.
//
// Pacing follows the hardware: the loudspeaker plays 8000 bytes a second out of its
// fragments (two of 512 bytes once the station set them), so a write finds room only as
// fast as the codec plays; the microphone records 8000 bytes a second into its fragments
// and a read blocks until the bytes asked for have been recorded; what nobody read in time
// is lost (overrun), as in the driver. The descriptors handed out are /dev/null, so select()
// finds the loudspeaker writable at once: the station asks SNDCTL_DSP_GETOSPACE for the
// room.
#include <fcntl.h>
#include <linux/soundcard.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/sim_audio.h"
#include "sim/sim_device.h"

namespace {

constexpr int64_t kNsPerByte = 125000;  // 8000 bytes a second
constexpr uint32_t kDefaultFragSize = 4096;  // what the driver uses until told otherwise
constexpr uint32_t kDefaultFragCount = 4;

int64_t mono_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// SNDCTL_DSP_SETFRAGMENT argument: fragments in the high 16 bits, log2 of the size in the
// low 16 (size 16 .. 32768).
void decode_fragment(int arg, uint32_t* count, uint32_t* size) {
  unsigned shift = static_cast<unsigned>(arg) & 0xFFFF;
  shift = std::clamp(shift, 4u, 15u);
  uint32_t n = (static_cast<unsigned>(arg) >> 16) & 0xFFFF;
  *size = 1u << shift;
  *count = std::clamp<uint32_t>(n == 0x7FFF ? 16 : n, 2, 64);
}

// What the microphone hears.
struct MicSource {
  enum Kind { kSilence, kTone, kFile } kind = kSilence;
  double hz = 0, level = 0;
  std::vector<uint8_t> data;
  bool loop = false;
  uint64_t pos = 0;  // samples produced since this source was set
  // Identity of the control file last read.
  bool seen = false;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
};

struct PlayRecord {
  uint64_t first;  // index of the write's first byte among all bytes written
  uint32_t len;
  int64_t start_ns;
};

class AudioSim {
 public:
  static AudioSim& get() {
    static AudioSim sim;
    return sim;
  }

  std::mutex mu;
  std::condition_variable cv;

  // ---- clock ----
  bool manual = false;
  int64_t manual_ns = 0;
  uint64_t interrupt_gen = 0;
  bool rec_interrupt = false;  // board_read_interrupt on the microphone, not yet taken

  int64_t now() const { return manual ? manual_ns : mono_ns(); }

  // ---- loudspeaker ----
  int dsp_fd = -1;
  uint32_t frag_size = kDefaultFragSize, frag_count = kDefaultFragCount;
  std::string queue;           // written, not yet played
  int64_t play_ns = 0;         // the codec has played everything due up to here
  uint64_t written = 0, played = 0;
  std::array<PlayRecord, 4096> records{};
  size_t record_next = 0;
  SimAudioState st;

  // ---- microphone ----
  int dsp1_fd = -1;
  uint32_t rec_frag_size = kDefaultFragSize, rec_frag_count = kDefaultFragCount;
  int64_t rec_base_ns = 0;     // recording started here
  uint64_t rec_taken = 0;      // bytes recorded and handed out or lost since rec_base_ns
  MicSource mic;

  uint32_t capacity() const { return frag_size * frag_count; }
  uint32_t rec_capacity() const { return rec_frag_size * rec_frag_count; }

  // Moves what the codec has played by now from the queue to the loudspeaker record.
  void update_play_locked() {
    int64_t t = now();
    if (queue.empty()) {
      play_ns = t;  // idle: nothing is owed to the future
      return;
    }
    if (t <= play_ns) return;
    uint64_t due = static_cast<uint64_t>((t - play_ns) / kNsPerByte);
    size_t n = static_cast<size_t>(std::min<uint64_t>(due, queue.size()));
    if (n == 0) return;
    play_out_locked(n);
    play_ns = queue.empty() ? t : play_ns + int64_t(n) * kNsPerByte;
  }

  // The first n queued bytes are played: appended to the loudspeaker record.
  void play_out_locked(size_t n) {
    append_speaker(queue.data(), n);
    queue.erase(0, n);
    played += n;
    cv.notify_all();
  }

  static void append_speaker(const char* p, size_t n) {
    std::string path = board_sim_path(kSimSpeakerFile);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    struct stat sb{};
    if (::fstat(fd, &sb) == 0 && static_cast<uint64_t>(sb.st_size) + n <= kSimSpeakerMaxBytes) {
      while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        p += w;
        n -= static_cast<size_t>(w);
      }
    }
    ::close(fd);
  }

  void drain_locked(std::unique_lock<std::mutex>& lk) {
    update_play_locked();
    if (!queue.empty()) {
      if (!manual) {
        // The codec plays the rest: the caller waits as long as that takes.
        int64_t until = play_ns + int64_t(queue.size()) * kNsPerByte;
        while (!queue.empty()) {
          int64_t left = until - mono_ns();
          if (left <= 0) break;
          cv.wait_for(lk, std::chrono::nanoseconds(left));
          update_play_locked();
        }
      }
      if (!queue.empty()) play_out_locked(queue.size());
      play_ns = now();
    }
    ++st.dsp_syncs;
  }

  // ---- microphone ----
  void reload_mic_locked() {
    std::string path = board_sim_path(kSimMicFile);
    struct stat sb{};
    if (::stat(path.c_str(), &sb) != 0) {
      if (mic.seen) mic = MicSource{};
      return;
    }
    int64_t mt = int64_t(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec;
    if (mic.seen && mic.ino == sb.st_ino && mic.size == sb.st_size && mic.mtime_ns == mt) return;
    MicSource next;
    next.seen = true;
    next.ino = sb.st_ino;
    next.size = sb.st_size;
    next.mtime_ns = mt;
    std::ifstream in(path);
    std::string kind;
    in >> kind;
    if (kind == "tone") {
      double hz = 0, level = 0;
      if (in >> hz >> level) {
        next.kind = MicSource::kTone;
        next.hz = hz;
        next.level = std::clamp(level, 0.0, 1.0);
      }
    } else if (kind == "file") {
      std::string name, mode;
      in >> name >> mode;
      // The sample file sits beside the control file; no other folder is read.
      if (!name.empty() && name.find('/') == std::string::npos) {
        std::ifstream f(board_sim_path(name), std::ios::binary);
        next.data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        next.kind = MicSource::kFile;
        next.loop = mode == "loop";
      }
    }
    mic = std::move(next);
  }

  uint8_t mic_sample_locked() {
    uint64_t i = mic.pos++;
    switch (mic.kind) {
      case MicSource::kTone: {
        double v = mic.level * 32767.0 * std::sin(2.0 * M_PI * mic.hz * double(i) / 8000.0);
        return board_alaw_encode(static_cast<int16_t>(std::lround(v)));
      }
      case MicSource::kFile:
        if (mic.data.empty()) return kAlawSilence;
        if (mic.loop) return mic.data[i % mic.data.size()];
        return i < mic.data.size() ? mic.data[i] : kAlawSilence;
      default:
        return kAlawSilence;
    }
  }

  // Bytes recorded and not yet handed out; what exceeds the fragments is lost.
  uint64_t rec_available_locked() {
    int64_t t = now();
    uint64_t total = t > rec_base_ns ? static_cast<uint64_t>((t - rec_base_ns) / kNsPerByte) : 0;
    uint64_t avail = total > rec_taken ? total - rec_taken : 0;
    if (avail > rec_capacity()) {
      uint64_t lost = avail - rec_capacity();
      rec_taken += lost;
      st.overruns += lost;
      // The lost samples are gone from the microphone's signal too.
      reload_mic_locked();
      mic.pos += lost;
      avail = rec_capacity();
      save_state_locked();
      log_overrun_locked(lost);
    }
    return avail;
  }

  // Where the handed-out stream has its gap: after st.recorded bytes. The log stops growing
  // past the speaker record's bound.
  void log_overrun_locked(uint64_t lost) {
    const std::string path = board_sim_path(kSimMicOverrunFile);
    struct stat sb{};
    if (::stat(path.c_str(), &sb) == 0 && static_cast<uint64_t>(sb.st_size) > kSimSpeakerMaxBytes)
      return;
    FILE* f = std::fopen(path.c_str(), "a");
    if (!f) return;
    std::fprintf(f, "%llu %llu\n", static_cast<unsigned long long>(st.recorded),
                 static_cast<unsigned long long>(lost));
    std::fclose(f);
  }

  void save_state_locked() {
    std::ostringstream s;
    s << "dsp_open " << (dsp_fd >= 0) << "\n"
      << "dsp_opens " << st.dsp_opens << "\n"
      << "dsp_fragments " << frag_count << " " << frag_size << "\n"
      << "dsp_format " << st.format << "\n"
      << "dsp_speed " << st.speed << "\n"
      << "dsp_channels " << st.channels << "\n"
      << "mixer_pcm " << st.pcm_volume << "\n"
      << "dsp1_open " << (dsp1_fd >= 0) << "\n"
      << "dsp1_fragments " << rec_frag_count << " " << rec_frag_size << "\n"
      << "dsp1_format " << st.rec_format << "\n"
      << "dsp1_speed " << st.rec_speed << "\n"
      << "mixer1_pcm " << st.rec_pcm_volume << "\n"
      << "mixer1_mic " << st.mic_volume << "\n"
      << "dsp1_overruns " << st.overruns << "\n"
      << "played " << played << "\n";
    std::string path = board_sim_path(kSimAudioStateFile);
    std::string text = s.str();
    // Most requests change nothing that shows here (a drain, the block size, a setting
    // asked for again): the file is rewritten only when its text would change, so a
    // request costs what the driver's does, not a file write.
    if (path == saved_path_ && text == saved_text_) return;
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    if (std::rename(tmp.c_str(), path.c_str()) != 0) return;
    saved_path_ = std::move(path);
    saved_text_ = std::move(text);
  }

  // What save_state_locked wrote last, and where.
  std::string saved_path_, saved_text_;
};

// Common requests of both sound devices.
int dsp_format_ioctl(unsigned long request, void* arg, int* format, int* speed, int* channels) {
  int* v = static_cast<int*>(arg);
  switch (request) {
    case SNDCTL_DSP_SETFMT:
      if (*v != AFMT_QUERY) {
        // The codec speaks A-law, mu-law and 8/16-bit linear.
        if (*v != AFMT_A_LAW && *v != AFMT_MU_LAW && *v != AFMT_U8 && *v != AFMT_S16_LE)
          *v = AFMT_U8;
        *format = *v;
      } else {
        *v = *format;
      }
      return 0;
    case SNDCTL_DSP_SPEED:
      *v = std::clamp(*v, 8000, 48000);
      *speed = *v;
      return 0;
    case SNDCTL_DSP_CHANNELS:
      *v = std::clamp(*v, 1, 2);
      *channels = *v;
      return 0;
    default:
      errno = EINVAL;
      return -1;
  }
}

// ---- "/dev/dsp": the loudspeaker -------------------------------------------------------
class DspDevice : public SimDevice {
 public:
  int open(int flags) override {
    AudioSim& a = AudioSim::get();
    std::lock_guard lk(a.mu);
    if (a.dsp_fd >= 0) {
      errno = EBUSY;  // one opener at a time, as the codec driver allows
      return -1;
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
      errno = EINVAL;  // the loudspeaker only plays
      return -1;
    }
    int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    a.dsp_fd = fd;
    a.frag_size = kDefaultFragSize;
    a.frag_count = kDefaultFragCount;
    a.queue.clear();
    a.play_ns = a.now();
    a.st.format = AFMT_U8;
    a.st.speed = 8000;
    a.st.channels = 1;
    ++a.st.dsp_opens;
    a.save_state_locked();
    return fd;
  }

  ssize_t read(int, void*, size_t) override {
    errno = EBADF;
    return -1;
  }

  // Blocks while the fragments are full, as the driver does; the station asks for room first.
  ssize_t write(int fd, const void* buf, size_t len) override {
    AudioSim& a = AudioSim::get();
    std::unique_lock lk(a.mu);
    const auto* p = static_cast<const char*>(buf);
    size_t done = 0;
    uint64_t gen = a.interrupt_gen;
    while (done < len) {
      a.update_play_locked();
      size_t room = a.capacity() > a.queue.size() ? a.capacity() - a.queue.size() : 0;
      if (room == 0) {
        if (a.manual) {
          a.cv.wait(lk);
        } else {
          a.cv.wait_for(lk, std::chrono::nanoseconds(kNsPerByte * 64));
        }
        if (a.interrupt_gen != gen) break;
        continue;
      }
      size_t n = std::min(room, len - done);
      // Where this write starts playing: after what is queued.
      a.records[a.record_next++ % a.records.size()] =
          PlayRecord{a.written, static_cast<uint32_t>(n),
                     a.play_ns + int64_t(a.queue.size()) * kNsPerByte};
      a.queue.append(p + done, n);
      a.written += n;
      done += n;
    }
    if (done == 0 && len > 0) {
      errno = EINTR;
      return -1;
    }
    return static_cast<ssize_t>(done);
  }

  int ioctl(int fd, unsigned long request, void* arg) override {
    AudioSim& a = AudioSim::get();
    std::unique_lock lk(a.mu);
    int rc = 0;
    switch (request) {
      case SNDCTL_DSP_SETFRAGMENT:
        decode_fragment(*static_cast<int*>(arg), &a.frag_count, &a.frag_size);
        break;
      case SNDCTL_DSP_GETBLKSIZE:
        *static_cast<int*>(arg) = static_cast<int>(a.frag_size);
        break;
      case SNDCTL_DSP_GETOSPACE: {
        a.update_play_locked();
        auto* info = static_cast<audio_buf_info*>(arg);
        uint32_t room = a.capacity() - std::min<uint32_t>(a.capacity(), a.queue.size());
        info->bytes = static_cast<int>(room);
        info->fragments = static_cast<int>(room / a.frag_size);
        info->fragstotal = static_cast<int>(a.frag_count);
        info->fragsize = static_cast<int>(a.frag_size);
        break;
      }
      case SNDCTL_DSP_SYNC:
        a.drain_locked(lk);
        break;
      case SNDCTL_DSP_RESET:
        a.queue.clear();
        a.play_ns = a.now();
        break;
      default:
        rc = dsp_format_ioctl(request, arg, &a.st.format, &a.st.speed, &a.st.channels);
        break;
    }
    if (rc == 0 && request != SNDCTL_DSP_GETOSPACE) a.save_state_locked();
    return rc;
  }

  void close(int fd) override {
    AudioSim& a = AudioSim::get();
    std::unique_lock lk(a.mu);
    if (fd == a.dsp_fd) {
      a.drain_locked(lk);  // closing drains what was written, as the driver does
      a.dsp_fd = -1;
      a.save_state_locked();
    }
    ::close(fd);
  }
};

// ---- "/dev/dsp1": the microphone ---------------------------------------------------------
class Dsp1Device : public SimDevice {
 public:
  int open(int flags) override {
    AudioSim& a = AudioSim::get();
    std::lock_guard lk(a.mu);
    if (a.dsp1_fd >= 0) {
      errno = EBUSY;
      return -1;
    }
    if ((flags & O_ACCMODE) != O_RDONLY) {
      errno = EINVAL;  // the microphone only records
      return -1;
    }
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    a.dsp1_fd = fd;
    a.rec_frag_size = kDefaultFragSize;
    a.rec_frag_count = kDefaultFragCount;
    a.rec_base_ns = a.now();
    a.rec_taken = 0;
    a.rec_interrupt = false;
    a.st.rec_format = AFMT_U8;
    a.st.rec_speed = 8000;
    a.st.rec_channels = 1;
    a.save_state_locked();
    return fd;
  }

  ssize_t read(int fd, void* buf, size_t len) override {
    AudioSim& a = AudioSim::get();
    std::unique_lock lk(a.mu);
    if (len == 0) return 0;
    const uint64_t want = std::min<uint64_t>(len, a.rec_capacity());
    const uint64_t gen = a.interrupt_gen;
    for (;;) {
      if (a.rec_interrupt) {
        a.rec_interrupt = false;
        errno = EINTR;
        return -1;
      }
      uint64_t avail = a.rec_available_locked();
      if (avail >= want) break;
      if (a.interrupt_gen != gen || a.dsp1_fd < 0) {
        errno = EINTR;
        return -1;
      }
      if (a.manual) {
        a.cv.wait(lk);
      } else {
        a.cv.wait_for(lk, std::chrono::nanoseconds(int64_t(want - avail) * kNsPerByte));
      }
    }
    a.reload_mic_locked();
    auto* out = static_cast<uint8_t*>(buf);
    for (uint64_t i = 0; i < want; ++i) out[i] = a.mic_sample_locked();
    a.rec_taken += want;
    a.st.recorded += want;
    return static_cast<ssize_t>(want);
  }

  ssize_t write(int, const void*, size_t) override {
    errno = EBADF;
    return -1;
  }

  int ioctl(int fd, unsigned long request, void* arg) override {
    AudioSim& a = AudioSim::get();
    std::lock_guard lk(a.mu);
    int rc = 0;
    switch (request) {
      case SNDCTL_DSP_SETFRAGMENT:
        decode_fragment(*static_cast<int*>(arg), &a.rec_frag_count, &a.rec_frag_size);
        break;
      case SNDCTL_DSP_GETBLKSIZE:
        *static_cast<int*>(arg) = static_cast<int>(a.rec_frag_size);
        break;
      case SNDCTL_DSP_GETISPACE: {
        auto* info = static_cast<audio_buf_info*>(arg);
        uint64_t avail = a.rec_available_locked();
        info->bytes = static_cast<int>(avail);
        info->fragments = static_cast<int>(avail / a.rec_frag_size);
        info->fragstotal = static_cast<int>(a.rec_frag_count);
        info->fragsize = static_cast<int>(a.rec_frag_size);
        break;
      }
      case SNDCTL_DSP_SYNC:
      case SNDCTL_DSP_RESET:
        break;
      default:
        rc = dsp_format_ioctl(request, arg, &a.st.rec_format, &a.st.rec_speed,
                              &a.st.rec_channels);
        break;
    }
    if (rc == 0 && request != SNDCTL_DSP_GETISPACE) a.save_state_locked();
    return rc;
  }

  // The read waiting for samples ends, as a signal ends the driver's wait; with none
  // waiting, the next read ends at once.
  void interrupt_reads(int fd) override {
    AudioSim& a = AudioSim::get();
    std::lock_guard lk(a.mu);
    if (fd != a.dsp1_fd) return;
    a.rec_interrupt = true;
    a.cv.notify_all();
  }

  void close(int fd) override {
    AudioSim& a = AudioSim::get();
    {
      std::lock_guard lk(a.mu);
      if (fd == a.dsp1_fd) {
        a.dsp1_fd = -1;
        a.rec_interrupt = false;
        a.save_state_locked();
      }
      a.cv.notify_all();
    }
    ::close(fd);
  }
};

// ---- "/dev/mixer" and "/dev/mixer1" -------------------------------------------------------
class MixerDevice : public SimDevice {
 public:
  explicit MixerDevice(bool capture) : capture_(capture) {}

  int open(int flags) override { return ::open("/dev/null", O_RDWR | O_CLOEXEC); }

  ssize_t read(int, void*, size_t) override {
    errno = EINVAL;
    return -1;
  }
  ssize_t write(int, const void*, size_t) override {
    errno = EINVAL;
    return -1;
  }

  // Volumes are left | right << 8, each 0..100.
  int ioctl(int fd, unsigned long request, void* arg) override {
    AudioSim& a = AudioSim::get();
    std::lock_guard lk(a.mu);
    int* v = static_cast<int*>(arg);
    int* pcm = capture_ ? &a.st.rec_pcm_volume : &a.st.pcm_volume;
    switch (request) {
      case SOUND_MIXER_WRITE_PCM:
        *pcm = clamp_volume(*v);
        *v = *pcm;
        break;
      case SOUND_MIXER_READ_PCM:
        *v = std::max(*pcm, 0);
        return 0;
      case SOUND_MIXER_WRITE_MIC:
        if (!capture_) {
          errno = EINVAL;
          return -1;
        }
        a.st.mic_volume = clamp_volume(*v);
        *v = a.st.mic_volume;
        break;
      case SOUND_MIXER_READ_MIC:
        *v = std::max(a.st.mic_volume, 0);
        return 0;
      default:
        errno = EINVAL;
        return -1;
    }
    a.save_state_locked();
    return 0;
  }

 private:
  static int clamp_volume(int v) {
    int l = std::min(v & 0xFF, 100), r = std::min((v >> 8) & 0xFF, 100);
    return l | r << 8;
  }
  bool capture_;
};

}  // namespace

std::unique_ptr<SimDevice> simdev_dsp_new() { return std::make_unique<DspDevice>(); }
std::unique_ptr<SimDevice> simdev_dsp1_new() { return std::make_unique<Dsp1Device>(); }
std::unique_ptr<SimDevice> simdev_mixer_new() { return std::make_unique<MixerDevice>(false); }
std::unique_ptr<SimDevice> simdev_mixer1_new() { return std::make_unique<MixerDevice>(true); }

void board_sim_audio_manual(bool on) {
  AudioSim& a = AudioSim::get();
  std::lock_guard lk(a.mu);
  if (on == a.manual) return;
  a.update_play_locked();
  int64_t real = mono_ns();
  // The clock carries on from where it stands, in either direction of the switch.
  if (on) {
    a.manual_ns = real;
  } else {
    int64_t shift = real - a.manual_ns;
    a.play_ns += shift;
    a.rec_base_ns += shift;
  }
  a.manual = on;
  a.cv.notify_all();
}

void board_sim_audio_advance_ms(int64_t ms) {
  AudioSim& a = AudioSim::get();
  std::lock_guard lk(a.mu);
  if (!a.manual || ms < 0) return;
  a.manual_ns += ms * 1000000;
  a.update_play_locked();
  a.cv.notify_all();
}

void board_sim_audio_interrupt() {
  AudioSim& a = AudioSim::get();
  std::lock_guard lk(a.mu);
  ++a.interrupt_gen;
  a.cv.notify_all();
}

SimAudioState board_sim_audio_state() {
  AudioSim& a = AudioSim::get();
  std::lock_guard lk(a.mu);
  a.update_play_locked();
  SimAudioState s = a.st;
  s.dsp_open = a.dsp_fd >= 0;
  s.dsp1_open = a.dsp1_fd >= 0;
  s.queued = static_cast<uint32_t>(a.queue.size());
  s.frag_size = a.frag_size;
  s.frag_count = a.frag_count;
  s.rec_frag_size = a.rec_frag_size;
  s.played = a.played;
  s.written = a.written;
  return s;
}

int64_t board_sim_speaker_play_time_ns(uint64_t index) {
  AudioSim& a = AudioSim::get();
  std::lock_guard lk(a.mu);
  if (index >= a.written) return -1;
  size_t n = std::min(a.record_next, a.records.size());
  for (size_t k = 0; k < n; ++k) {
    const PlayRecord& r = a.records[(a.record_next - 1 - k) % a.records.size()];
    if (index >= r.first && index < r.first + r.len)
      return r.start_ns + int64_t(index - r.first) * kNsPerByte;
    if (r.first + r.len <= index) break;
  }
  return -1;
}

std::string board_sim_speaker_read() {
  AudioSim& a = AudioSim::get();
  {
    std::lock_guard lk(a.mu);
    a.update_play_locked();
  }
  std::ifstream in(board_sim_path(kSimSpeakerFile), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void board_sim_speaker_clear() {
  AudioSim& a = AudioSim::get();
  std::lock_guard lk(a.mu);
  a.update_play_locked();
  ::truncate(board_sim_path(kSimSpeakerFile).c_str(), 0);
}
