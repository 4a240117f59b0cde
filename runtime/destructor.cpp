// Destructor registry.
#include "runtime/destructor.h"

#include <cstring>
#include <mutex>

#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/qv_list.h"

namespace {

// Guards the registry as a whole (find-and-remove is one step). Callbacks always run
// outside it: a destructor may itself register or remove entries.
std::mutex g_des_mutex;
// Null until destructor_list_init, and null again after destructor_list_delete. In between,
// registering is refused and unregistering finds nothing.
qv_list* destructor_list = nullptr;

void print_info(const des_info* info) {
  debug_printf("name:%s\r\n", info->name);
  debug_printf("creator:%p\r\n", info->creator);
  debug_printf("param:%p\r\n", info->param);
  debug_printf("destructor:%p\r\n", reinterpret_cast<void*>(info->destructor));
}

des_info* des_info_new(const char* name, void* creator, void* param, destructor_fn destructor) {
  // Only the callback is required; a null name is stored as "".
  if (destructor == nullptr) return nullptr;
  auto* info = static_cast<des_info*>(mem_new("des_info", sizeof(des_info)));
  if (info == nullptr) return nullptr;
  std::memset(info->name, 0, sizeof info->name);
  const char* stored = name ? name : "";
  // A name of exactly 48 characters still fits, because the memset above has already zeroed the
  // terminator at index 48.
  if (std::strlen(stored) > kDesNameMax) stored = "name_size_too_long";
  // The copy leaves out the NUL; the zeroed buffer supplies it.
  std::memcpy(info->name, stored, std::strlen(stored));
  info->creator = creator;
  info->param = param;
  info->destructor = destructor;
  return info;
}

// Unlinks the first node that matches; the caller holds g_des_mutex.
template <typename Match>
des_node* take_first_locked(Match match) {
  // The walk starts at the head, so among entries with the same name or callback, the earliest
  // registered is taken.
  if (destructor_list == nullptr) return nullptr;
  for (qv_node* n = destructor_list->head; n != nullptr; n = n->next) {
    auto* node = reinterpret_cast<des_node*>(n);
    if (match(node->info)) {
      // The node is unlinked while the lock is held, so no other thread can find or free the same
      // node.
      qv_list_remove(destructor_list, node);
      return node;
    }
  }
  return nullptr;
}

void run_and_free(des_node* node, int call) {
  // With call = 0 the entry is only freed. Otherwise the callback gets its param and two null
  // arguments.
  if (call != 0) node->info->destructor(node->info->param, nullptr, nullptr);
  // The info and the node are separate tracked blocks and are released one after the other.
  mem_free(node->info);
  mem_free(node);
}

void report_not_found(const char* what) {
  debug_printf("--------------------------------------\r\n");
  debug_printf("destructor of '%s' not found!\r\n", what);
  debug_printf("--------------------------------------\r\n");
}

}  // namespace

int destructor_list_init() {
  std::lock_guard lk(g_des_mutex);
  // Nodes are tracked blocks: the list releases them with mem_free, never with plain free.
  if (destructor_list == nullptr) destructor_list = qv_list_new_tracked();
  return destructor_list != nullptr ? 0 : -1;
}

int destructor_register(const char* name, void* creator, void* param, destructor_fn destructor) {
  std::lock_guard lk(g_des_mutex);
  // Nothing is allocated when the registry is missing. If the node allocation fails, the info that
  // was already made is released before returning.
  des_info* info = destructor_list ? des_info_new(name, creator, param, destructor) : nullptr;
  des_node* node = info ? static_cast<des_node*>(mem_new("des_node", sizeof(des_node))) : nullptr;
  if (node == nullptr) {
    mem_free(info);
    debug_printf("destructor_node_new failed!\r\n");
    return -1;
  }
  print_info(info);
  node->prev = nullptr;
  node->next = nullptr;
  node->info = info;
  // Entries are appended at the tail, keeping registration order; a duplicate name becomes a
  // separate entry.
  qv_list_append(destructor_list, node);
  debug_printf("destructor_list---->%u\r\n", qv_list_count(destructor_list));
  return 0;
}

int destructor_unregister(const char* name, int call) {
  if (name == nullptr) {
    debug_printf(">name can NOT be NULL!\r\n");
    return -1;
  }
  des_node* node;
  {
    std::lock_guard lk(g_des_mutex);
    // The lock covers only the search and the unlink; the callback then runs without it.
    node = take_first_locked([name](const des_info* i) { return std::strcmp(i->name, name) == 0; });
  }
  if (node == nullptr) {
    report_not_found(name);
    return -1;
  }
  run_and_free(node, call);
  return 0;
}

int destructor_unregister_by_func(destructor_fn destructor, int call) {
  des_node* node;
  {
    std::lock_guard lk(g_des_mutex);
    node = take_first_locked([destructor](const des_info* i) { return i->destructor == destructor; });
  }
  if (node == nullptr) {
    report_not_found("(by function)");
    return -1;
  }
  run_and_free(node, call);
  return 0;
}

int destructor_unregister_all() {
  debug_printf("\r\n========= destructor_unregister_all =========\r\n");
  // The whole registry is taken over in one step, so callbacks that register or remove
  // entries while it is being emptied cannot disturb the walk.
  qv_node* first = nullptr;
  uint32_t before = 0;
  {
    std::lock_guard lk(g_des_mutex);
    if (destructor_list != nullptr) {
      before = qv_list_count(destructor_list);
      // Taking from the tail and pushing each node onto the front of first rebuilds registration
      // order. For A, B, C, C is taken first, then B goes in front of it, then A, so the run goes
      // A, B, C.
      while (destructor_list->tail != nullptr) {
        qv_node* n = destructor_list->tail;
        qv_list_remove(destructor_list, n);
        n->next = first;
        first = n;
      }
    }
  }
  int called = 0;
  while (first != nullptr) {
    auto* node = reinterpret_cast<des_node*>(first);
    // next is read before run_and_free releases the node.
    first = first->next;
    print_info(node->info);
    run_and_free(node, 1);
    ++called;
  }
  debug_printf("destructors registered:%u, called:%d\r\n", before, called);
  // This second count shows any entries that callbacks registered while the registry was being
  // emptied.
  debug_printf("destructor_list---->%u\r\n", destructor_list_count());
  return called;
}

void show_destructor_list() {
  std::lock_guard lk(g_des_mutex);
  debug_printf("\r\n========= show_destructor_list =========\r\n");
  uint32_t n = 0;
  if (destructor_list != nullptr) {
    // The lock is held while printing, so the list cannot change during the walk.
    for (qv_node* p = destructor_list->head; p != nullptr; p = p->next, ++n)
      print_info(reinterpret_cast<des_node*>(p)->info);
  }
  debug_printf("destructor_list---->%u\r\n", n);
}

uint32_t destructor_list_count() {
  std::lock_guard lk(g_des_mutex);
  return destructor_list ? qv_list_count(destructor_list) : 0;
}

void destructor_list_delete() {
  qv_list* list;
  {
    std::lock_guard lk(g_des_mutex);
    // The list is detached under the lock, so later calls see no registry.
    list = destructor_list;
    destructor_list = nullptr;
  }
  if (list == nullptr) return;
  for (qv_node* p = list->head; p != nullptr; p = p->next) {
    auto* node = reinterpret_cast<des_node*>(p);
    // The infos are freed here by hand and their callbacks are never run; qv_list_delete then
    // releases the nodes.
    mem_free(node->info);
    node->info = nullptr;
  }
  qv_list_delete(list);  // frees the nodes with the list's own release
}
