// The twenty service threads of the main program.
#include <atomic>

#include "access/card_msg.h"
#include "access/card_xfer.h"
#include "access/shortcode.h"
#include "media/video_send.h"
#include "media/audio_player.h"
#include "media/audio_stream.h"
#include "media/mcu_link.h"
#include "net/arp.h"
#include "net/auto_test.h"
#include "net/talkback.h"
#include "net/talkback_msg.h"
#include "net/udp.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "vorn/system_init.h"
#include "runtime/system_state.h"

pthread_t service_thread_id[kServiceThreads + 1];

namespace {

// Slot order is creation order. The texts are the ones service logs are searched for,
// blanks included.
constexpr THREAD_SLOT_T kThreadTable[kServiceThreads] = {
    {1, ComSendThread_Fun, "[event:%d]@ ComSendThread_Fun failed\r\n"},
    {2, ComRecThread_Fun, "[event:%d]@ComRecThread_Fun failed\r\n"},
    {3, File_Stream_SendThread_Fun, "[event:%d]@File_Stream_SendThread_Fun failed\r\n"},
    {4, File_Stream_RecThread_Fun, "[event:%d]@File_Stream_RecThread_Fun failed\r\n"},
    {5, VideoSendThread_Fun, "[event:%d]@VideoSendThread_Fun failed\r\n"},
    {6, VideoRecThread_Fun, "[event:%d]@VideoRecThread_Fun failed\r\n"},
    {7, AudioSendThread_Fun, "[event:%d]@AudioSendThread_Fun failed\r\n"},
    {8, AudioPlayThread_Fun, "[event:%d]@AudioPlayThread_Fun failed\r\n"},
    {9, TimerThread_Fun, "[event:%d]@TimerThread_Fun failed\r\n"},
    {10, TalkbackMsg_Thread_Fun, "[event:%d]@TalkbackMsg_Thread_Fun failed\r\n"},
    {11, Card_Msg_Thread_Fun, "[event:%d]@Card_Msg_Thread_Fun failed\r\n"},
    {12, shortcode_msg_thread_fun, "[event:%d]@shortcode_msg_thread_fun failed\r\n"},
    {13, tcp_server, "[event:%d]@tcp_server  failed\r\n"},
    {14, thread_arpping, "[event:%d]@thread_arpping failed\r\n"},
    {15, ProductConfigRecThread_Fun, "[event:%d]@ ProductConfigRecThread_Fun failed\r\n"},
    {16, ProductConfigSendThread_Fun, "[event:%d]@ProductConfigSendThread_Fun failed\r\n"},
    {17, clasp_heads_mcu, "[event:%d]@clasp_heads_mcu failed\r\n"},
    {18, thread_id_boa_server, "[event:%d]@thread_id_boa_server failed\r\n"},
    {19, KeyRecThread_Fun, "[event:%d]@KeyRecThread_Fun failed\r\n"},
    {20, auto_test_send_fun, "[event:%d]@auto_test_send_fun failed\r\n"},
};

int create_with_pthread(pthread_t* thread, const pthread_attr_t* attr, void* (*entry)(void*),
                        void* arg) {
  return pthread_create(thread, attr, entry, arg);
}

std::atomic<startup_thread_create_fn> g_create{create_with_pthread};

}  // namespace

const THREAD_SLOT_T* thread_table_slot(int slot) {
  if (slot < 1 || slot > kServiceThreads) return nullptr;
  return &kThreadTable[slot - 1];
}

void startup_set_thread_create(startup_thread_create_fn fn) {
  g_create.store(fn ? fn : create_with_pthread);
}

int startup_thread_create(pthread_t* thread, void* (*entry)(void*)) {
  // Default attributes, no argument.
  return g_create.load()(thread, nullptr, entry, nullptr);
}

void Thread_Init() {
  syslog_printf(">Thread init...\r\n");
  // The shared locks of the subsystems (send buffers and rings, production test, file
  // stream, video encode, record, audio stream, call state, talkback queue, timers,
  // resident directory, remote print, automatic test) are all statically initialised where
  // they are defined, so they exist before the first thread that uses them, including the
  // timer mutex, which timers created from Timer_Init on already need.
  int failed = 0;
  for (const THREAD_SLOT_T& row : kThreadTable) {
    const int rc = startup_thread_create(&service_thread_id[row.slot], row.entry);
    if (rc == 0) continue;
    syslog_printf(row.fail_text, rc);
    if (row.slot <= kServiceThreadsRequired) ++failed;
  }
  if (failed != 0) {
    syslog_printf("[error].some threads have failed!\r\n");
    system_exit(1);
  }
}
