// Registry of the running service threads.
#include "runtime/thread_info.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/qv_list.h"

namespace {

// Written once at start-up, before any service thread exists; read by every registering
// thread.
std::atomic<qv_list*> g_thread_list{nullptr};
// Also keeps a reset from interleaving with a second creation of the list.
std::mutex g_init_mutex;  // thread_list_init and thread_list_reset

}  // namespace

int thread_list_init() {
  std::lock_guard lk(g_init_mutex);
  // A repeated call keeps the existing list and still reports 0.
  if (g_thread_list.load() != nullptr) return 0;
  // The nodes are tracked blocks: the list releases them with mem_free.
  qv_list* list = qv_list_new_tracked();
  if (list == nullptr) return -1;
  g_thread_list.store(list);
  return 0;
}

qv_list* thread_list_get() { return g_thread_list.load(); }

int thread_info_add(int32_t pid, int32_t ppid, const char* name) {
  // A name of 49 characters fits with its NUL in name[50], so the snprintf below never truncates;
  // 50 characters or more are refused.
  if (name == nullptr || std::strlen(name) > static_cast<size_t>(kThreadNameMax)) return -1;
  auto* info = static_cast<thread_info*>(mem_new("thread_info", sizeof(thread_info)));
  if (info == nullptr) return -1;
  info->pid = pid;
  info->ppid = ppid;
  std::snprintf(info->name, sizeof info->name, "%s", name);

  // The entry is allocated before the list is checked, so it is released again on this path.
  qv_list* list = g_thread_list.load();
  if (list == nullptr) {
    mem_free(info);
    return -1;
  }
  char block[kMemNameSize];
  // The node's block name carries the thread id, e.g. pid 1234 gives "pid:1234".
  std::snprintf(block, sizeof block, "pid:%d", static_cast<int>(pid));
  auto* node = static_cast<thread_info_node*>(mem_new(block, sizeof(thread_info_node)));
  if (node == nullptr) {
    mem_free(info);
    return -1;
  }
  *node = thread_info_node{nullptr, nullptr, info};
  qv_list_append(list, node);
  debug_printf("thread:%s\r\n", name);
  return 0;
}

int thread_info_add_self(const char* name) {
  // SYS_gettid is called directly because getpid alone would give every thread the same id.
  return thread_info_add(static_cast<int32_t>(::syscall(SYS_gettid)),
                         static_cast<int32_t>(::getpid()), name);
}

uint32_t thread_info_count() {
  qv_list* list = g_thread_list.load();
  return list ? qv_list_count(list) : 0;
}

uint32_t thread_info_for_each(void (*fn)(const thread_info* info, void* ctx), void* ctx) {
  qv_list* list = g_thread_list.load();
  if (list == nullptr || fn == nullptr) return 0;
  std::lock_guard lk(list->mutex);
  uint32_t n = 0;
  for (auto* node = reinterpret_cast<thread_info_node*>(list->head); node; node = node->next) {
    fn(node->info, ctx);
    ++n;
  }
  return n;
}

void thread_list_reset() {
  std::lock_guard lk(g_init_mutex);
  // The list is detached first, so a thread_info_add or thread_info_for_each that loads it
  // afterwards sees NULL and fails or visits nothing.
  qv_list* list = g_thread_list.exchange(nullptr);
  if (list == nullptr) return;
  {
    std::lock_guard llk(list->mutex);
    for (auto* node = reinterpret_cast<thread_info_node*>(list->head); node; node = node->next) {
      // Only the entries are freed here; the nodes still hold their pointers until the list is
      // deleted.
      mem_free(node->info);
      node->info = nullptr;
    }
  }
  qv_list_delete(list);  // releases the nodes with mem_free
}
