// Program start of the launcher and its command loop on the pipe: "kill video" swaps the
// video service `lumivex` for the demonstration program `ostrel`, "kill ostrel" swaps back.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "launcher/launcher.h"

namespace {

// The command pipe carries whole messages of up to this many bytes.
constexpr int kCommandMax = 50;

// Video and ostrel watchers are created and joined only by the main thread.
pthread_t g_video_thread{};
bool g_video_thread_live = false;
pthread_t g_ostrel_thread{};
bool g_ostrel_thread_live = false;

void join_if_live(pthread_t& thread, bool& live) {
  if (!live) return;
  pthread_join(thread, nullptr);
  live = false;
}

}  // namespace

int launcher_create_main_watcher() {
  pthread_t thread;
  int rc = pthread_create(&thread, nullptr, thread_main_watcher, nullptr);
  if (rc == 0) pthread_detach(thread);  // `Vorn` is watched for ever
  return rc;
}

int launcher_create_video_watcher() {
  int rc = pthread_create(&g_video_thread, nullptr, thread_video_watcher, nullptr);
  g_video_thread_live = rc == 0;
  return rc;
}

int launcher_create_ostrel_watcher() {
  int rc = pthread_create(&g_ostrel_thread, nullptr, thread_ostrel_watcher, nullptr);
  g_ostrel_thread_live = rc == 0;
  return rc;
}

void launcher_command(std::string_view msg) {
  if (msg == "kill video") {
    if (launcher_swap_to_ostrel() < 0) return;  // `ostrel` already runs
    // The new program starts only once the old one has ended: its watcher reaps it and,
    // seeing the swap, finishes.
    join_if_live(g_video_thread, g_video_thread_live);
    launcher_printf("launcher main bring up ostrel_watcher...\r");
    if (int rc = launcher_create_ostrel_watcher(); rc != 0) {
      launcher_printf("thread_ostrel_watcher creation failed!errno:%d\r\n", rc);
      launcher_reboot("launcher: cannot create thread_ostrel_watcher");
    }
  } else if (msg == "kill ostrel") {
    if (launcher_swap_to_lumivex() < 0) return;  // `lumivex` is the video program already
    join_if_live(g_ostrel_thread, g_ostrel_thread_live);
    if (int rc = launcher_create_video_watcher(); rc != 0) {
      launcher_printf("thread_video_watcher creation failed!errno:%d\r\n", rc);
      launcher_reboot("launcher: cannot create thread_video_watcher");
    }
  }
  // Anything else is ignored; the pipe never carries an answer.
}

void launcher_command_loop() {
  char buf[kCommandMax + 1];
  for (;;) {
    ssize_t n = read(launcher_pipe_fd[0], buf, kCommandMax);
    if (n <= 0) continue;
    buf[n] = '\0';
    launcher_printf(">launcher main process, read %d bytes, msg:%s\r\n", static_cast<int>(n), buf);
    // The bytes are a text: it ends at the first NUL, which a tool may send with the words.
    // The text is compared as a whole: "kill video\n" is not "kill video".
    launcher_command(std::string_view(buf, strnlen(buf, static_cast<size_t>(n))));
  }
}

void launcher_main() {
  // Both ends stay open across exec: every child inherits them.
  int rc = pipe(launcher_pipe_fd);
  if (rc != 0) {
    launcher_printf("pipe error:%d\r\n", errno);
    launcher_reboot("launcher: pipe");
  }
  launcher_printf("pipe ret:%d\r\n", rc);

  create_shared_memory();

  if (int err = launcher_create_main_watcher(); err != 0) {
    launcher_printf("thread_main_watcher creation failed!errno:%d\r\n", err);
    launcher_reboot("launcher: cannot create thread_main_watcher");
  }
  launcher_printf("thread_main_watcher create success!\r");

  if (int err = launcher_create_video_watcher(); err != 0) {
    launcher_printf("thread_video_watcher creation failed!errno:%d\r\n", err);
    launcher_reboot("launcher: cannot create thread_video_watcher");
  }
  launcher_printf("thread_video_watcher create success!\r");

  launcher_command_loop();
}
