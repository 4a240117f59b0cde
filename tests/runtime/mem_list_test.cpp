// Tracked allocator, lists, stack and ring queue.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/qv_list.h"
#include "runtime/qv_queue.h"
#include "runtime/qv_stack.h"

namespace {

// walk() reads the list's head and tail as Item*, so prev and next must lead the struct in the
// order the list links its nodes.
struct Item {
  Item* prev;
  Item* next;
  int value;
};

Item* item(int v) {
  // Nodes come from plain malloc, outside the tracked allocator, and the test frees them with
  // free() once they are unlinked.
  auto* it = static_cast<Item*>(malloc(sizeof(Item)));
  it->prev = it->next = nullptr;
  it->value = v;
  return it;
}

// Values from head to tail, checking the back links and the count on the way.
std::vector<int> walk(qv_list* l) {
  std::vector<int> out;
  Item* prev = nullptr;
  // Each node's prev must point to the node before it, the tail must be the last node reached and
  // count() must equal the length. An empty list gives {} with a null tail.
  for (auto* n = reinterpret_cast<Item*>(l->head); n; n = n->next) {
    EXPECT_EQ(n->prev, prev);
    out.push_back(n->value);
    prev = n;
  }
  EXPECT_EQ(reinterpret_cast<Item*>(l->tail), prev);
  EXPECT_EQ(l->count(l), out.size());
  return out;
}

class MemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mem_list_init(), 0);
    // The allocator's counters are process-wide and include other tests' work, so each check
    // compares against these starting values.
    base_ = mem_get_stats();
    base_blocks_ = mem_live_blocks();
  }
  // Several tests turn debug output on; it is turned off after each so it cannot affect later
  // tests' captured output.
  void TearDown() override { log_set_dbg_switch(0); }
  MEM_STATS_T base_{};
  uint32_t base_blocks_ = 0;
};

}  // namespace

TEST_F(MemTest, NameLengthLimit) {
  log_set_dbg_switch(kDbgSwitchOn);
  // 23 characters is the longest accepted name; one more makes mem_new return null and print "name
  // too long!".
  void* ok = mem_new("abcdefghijklmnopqrstuvw", 8);  // 23 characters
  ASSERT_NE(ok, nullptr);
  char name[kMemNameSize];
  uint32_t size = 0;
  testing::internal::CaptureStdout();
  // With debug on, mem_get_info also prints the stored name, which the capture checks below.
  EXPECT_EQ(mem_get_info(ok, name, &size), 0);
  void* too_long = mem_new("abcdefghijklmnopqrstuvwx", 8);  // 24
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(too_long, nullptr);
  EXPECT_STREQ(name, "abcdefghijklmnopqrstuvw");
  EXPECT_EQ(size, 8u);
  EXPECT_NE(out.find("mem_name\t: abcdefghijklmnopqrstuvw\r\n"), std::string::npos);
  EXPECT_NE(out.find("name too long!\r\n"), std::string::npos);
  EXPECT_EQ(mem_get_info(nullptr, name, &size), -1);
  mem_free(ok);
}

TEST_F(MemTest, BlocksAreAlignedForAnyType) {
  std::vector<void*> blocks;
  // Odd sizes are included so alignment cannot depend on the requested size. The memset shows
  // every requested byte is writable.
  for (size_t size : {1u, 3u, 17u, 40u, 1000u}) {
    void* p = mem_new("align", size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u) << size;
    memset(p, 0xab, size);
    blocks.push_back(p);
  }
  for (void* p : blocks) mem_free(p);
}

TEST_F(MemTest, StatisticsFollowAnySequence) {
  // A fixed seed makes the 500-step sequence repeat on every run. Sizes range over 0 to 299, zero
  // included.
  std::mt19937 rng(7);
  std::vector<std::pair<void*, uint32_t>> live;
  uint64_t newed = 0, freed = 0, new_bytes = 0, free_bytes = 0;
  for (int i = 0; i < 500; ++i) {
    // About two of three steps allocate, and an empty live set always allocates, so a free never
    // picks from nothing.
    if (live.empty() || rng() % 3 != 0) {
      uint32_t size = rng() % 300;
      void* p = mem_new("stat", size);
      ASSERT_NE(p, nullptr);
      live.emplace_back(p, size);
      ++newed;
      new_bytes += size;
    } else {
      size_t k = rng() % live.size();
      mem_free(live[k].first);
      free_bytes += live[k].second;
      ++freed;
      live.erase(live.begin() + static_cast<long>(k));
    }
    MEM_STATS_T s = mem_get_stats();
    ASSERT_EQ(s.new_action_count - base_.new_action_count, newed);
    ASSERT_EQ(s.free_action_count - base_.free_action_count, freed);
    // Two separate measures of bytes still held, the counter and the allocator's own walk, must
    // agree after every step.
    ASSERT_EQ(s.not_free_size, mem_live_size());
  }
  MEM_STATS_T s = mem_get_stats();
  EXPECT_EQ(s.new_total_size - base_.new_total_size, new_bytes);
  EXPECT_EQ(s.free_total_size - base_.free_total_size, free_bytes);
  EXPECT_EQ(mem_live_blocks(), base_blocks_ + live.size());

  // The listing's totals agree with the counters.
  log_set_dbg_switch(kDbgSwitchOn);
  testing::internal::CaptureStdout();
  mem_list_show();
  mem_show_stats();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("\r\n============= MEMORY LIST =============\r\n", 0), 0u);
  EXPECT_NE(out.find("mem nodes = " + std::to_string(mem_live_blocks())), std::string::npos);
  EXPECT_NE(out.find("mem sizes = " + std::to_string(s.not_free_size)), std::string::npos);
  EXPECT_NE(out.find(">not_free_size:\t\033[0m" + std::to_string(s.not_free_size) + "\r\n"),
            std::string::npos);
  for (auto& [p, size] : live) mem_free(p);
  EXPECT_EQ(mem_live_blocks(), base_blocks_);
  // not_free_count is brought up to date at each free.
  s = mem_get_stats();
  // After all frees, the count of blocks still held equals allocations minus frees, checked
  // against the counters themselves.
  EXPECT_EQ(s.not_free_count, s.new_action_count - s.free_action_count);
}

TEST_F(MemTest, PictureBoxNameIsShownBoundedByItsBlock) {
  log_set_dbg_switch(kDbgSwitchOn);
  auto* p = static_cast<char*>(mem_new("picbox fname", 5));
  // The block holds no NUL, so the listing must stop at the block's 5 bytes instead of reading
  // past it.
  memcpy(p, "a.bin", 5);  // no NUL inside the block
  testing::internal::CaptureStdout();
  mem_show_block(p);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("picbox_fname:a.bin\r\n"), std::string::npos);
  mem_free(p);
}

TEST(QvList, OperationsKeepLinksAndCount) {
  qv_list* l = qv_list_new();
  ASSERT_NE(l, nullptr);
  Item* a = item(1);
  Item* b = item(2);
  Item* c = item(3);
  EXPECT_EQ(l->append(l, a), 0);
  // Removing the only node empties both ends, and the removed node's link is cleared.
  EXPECT_EQ(l->remove(l, a), 0);  // the only node
  EXPECT_EQ(l->head, nullptr);
  EXPECT_EQ(l->tail, nullptr);
  EXPECT_EQ(l->count(l), 0u);
  EXPECT_EQ(a->prev, nullptr);
  // Removing from an empty list, or removing a null node, gives kQvListNoNode.
  EXPECT_EQ(l->remove(l, a), kQvListNoNode);  // empty list
  EXPECT_EQ(l->remove(l, nullptr), kQvListNoNode);

  l->append(l, a);
  // Inserting after the tail makes the new node the tail; a null anchor inserts at the head.
  EXPECT_EQ(l->insert_after(l, a, b), 0);  // after the tail: b becomes the tail
  l->append(l, c);
  EXPECT_EQ(walk(l), (std::vector<int>{1, 2, 3}));
  Item* d = item(0);
  l->insert_after(l, nullptr, d);  // at the head
  Item* e = item(9);
  l->insert_after(l, a, e);  // in the middle
  EXPECT_EQ(walk(l), (std::vector<int>{0, 1, 9, 2, 3}));
  l->remove(l, e);
  // remove only unlinks, so the test frees the node itself.
  free(e);
  l->remove(l, c);  // tail
  EXPECT_EQ(walk(l), (std::vector<int>{0, 1, 2}));
  l->remove(l, d);  // head
  EXPECT_EQ(walk(l), (std::vector<int>{1, 2}));
  free(c);
  free(d);

  qv_list* other = qv_list_new();
  other->append(other, item(5));
  other->append(other, item(6));
  // concat moves all of other's nodes to l's end and leaves other empty but usable.
  EXPECT_EQ(l->concat(l, other), 0);
  EXPECT_EQ(walk(l), (std::vector<int>{1, 2, 5, 6}));
  EXPECT_EQ(walk(other), std::vector<int>{});

  // move_range: a range of one node is refused; a longer one moves in order.
  EXPECT_EQ(l->move_range(l, b, b, other), kQvListBadRange);
  // Both refused calls leave l unchanged, as the next walk checks.
  EXPECT_EQ(l->move_range(l, nullptr, b, other), kQvListBadRange);
  EXPECT_EQ(walk(l), (std::vector<int>{1, 2, 5, 6}));
  auto* five = reinterpret_cast<Item*>(l->tail->prev);
  // b through five (2 and 5) move to other in order, leaving 1 and 6 in l.
  EXPECT_EQ(l->move_range(l, b, five, other), 0);
  EXPECT_EQ(walk(l), (std::vector<int>{1, 6}));
  EXPECT_EQ(walk(other), (std::vector<int>{2, 5}));

  // Nodes left in a list are released on delete; these came from malloc through item().
  EXPECT_EQ(qv_list_delete(other), 0);  // clears (frees) its nodes
  EXPECT_EQ(qv_list_delete(l), 0);
  EXPECT_EQ(qv_list_delete(nullptr), kQvListNull);
  EXPECT_EQ(qv_list_clear(nullptr), kQvListNull);
}

TEST(QvList, DeleteWithTheLiveCountAtZeroWarnsAndStillFrees) {
  log_set_dbg_switch(kDbgSwitchOn);
  qv_list* l = qv_list_new();
  l->append(l, item(1));
  // Every delete counts, NULL ones too: bring the counter to 0 with l still alive.
  while (qv_list_live_count() > 0) EXPECT_EQ(qv_list_delete(nullptr), kQvListNull);
  // The count is already 0, so this delete prints a warning, still frees, and the count stays at 0
  // rather than going below it.
  testing::internal::CaptureStdout();
  EXPECT_EQ(qv_list_delete(l), 0);  // the address sanitizer sees l and its node freed
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "WARNING!!!!!!!!!!!!!!!!function:qv_list_delete,    line:212\r\n");
  EXPECT_EQ(qv_list_live_count(), 0);
  log_set_dbg_switch(0);
}

TEST(QvList, TrackedNodesAreReleasedWithTheTrackedAllocator) {
  ASSERT_EQ(mem_list_init(), 0);
  uint32_t blocks = mem_live_blocks();
  MEM_STATS_T before = mem_get_stats();
  qv_list* l = qv_list_new_tracked();
  for (int i = 0; i < 5; ++i) {
    auto* n = static_cast<Item*>(mem_new("tracked node", sizeof(Item)));
    n->value = i;
    l->append(l, n);
  }
  EXPECT_EQ(mem_live_blocks(), blocks + 5);
  // A tracked list releases nodes with mem_free, so live blocks return to the start and exactly 5
  // frees are counted.
  EXPECT_EQ(l->clear(l), 0);  // through the list's own release: mem_free
  EXPECT_EQ(l->count(l), 0u);
  EXPECT_EQ(mem_live_blocks(), blocks);
  EXPECT_EQ(mem_get_stats().free_action_count, before.free_action_count + 5);
  for (int i = 0; i < 3; ++i) l->append(l, mem_new("tracked node", sizeof(Item)));
  // qv_list_clear_free takes the same tracked release path for the three new nodes.
  EXPECT_EQ(qv_list_clear_free(l), 0);
  EXPECT_EQ(mem_live_blocks(), blocks);
  qv_list_delete(l);
}

TEST(QvStack, LastInFirstOut) {
  ASSERT_EQ(mem_list_init(), 0);
  uint32_t blocks = mem_live_blocks();
  qv_stack* s = stack_new();
  ASSERT_NE(s, nullptr);
  int32_t out = 1234;
  // pop on an empty stack returns -1 and leaves out as it was.
  EXPECT_EQ(s->pop(s, &out), -1);
  EXPECT_EQ(out, 1234);  // untouched
  for (int32_t v : {10, -20, 30}) EXPECT_EQ(s->push(s, v), 0);
  EXPECT_EQ(s->pop(s, &out), 0);
  EXPECT_EQ(out, 30);
  EXPECT_EQ(s->pop(s, &out), 0);
  EXPECT_EQ(out, -20);
  s->push(s, 40);
  // After popping 30 and -20 and pushing 40, the stack holds 10 and 40: the stack block plus two
  // node blocks.
  EXPECT_EQ(mem_live_blocks(), blocks + 3);  // the stack and two nodes
  EXPECT_EQ(s->clear(s), 0);
  EXPECT_EQ(s->pop(s, &out), -1);
  s->push(s, 50);
  // Deleting a stack that still holds a node releases every block, as the final count shows.
  EXPECT_EQ(stack_delete(s), 0);
  EXPECT_EQ(stack_delete(nullptr), -1);
  EXPECT_EQ(mem_live_blocks(), blocks);
}

TEST(QvQueue, HoldsAtMost255WordsAndWraps) {
  ASSERT_EQ(mem_list_init(), 0);
  qv_queue* q = queue_new();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->is_empty(q), 1);
  // An empty queue pops 0, the same value a pushed 0 would give, so is_empty is the only test for
  // emptiness.
  EXPECT_EQ(q->pop(q), 0u);
  for (uint32_t i = 1; i <= 255; ++i) ASSERT_EQ(q->push(q, i), 0) << i;
  // The queue holds 255 words; a push when full returns 1 and stores nothing.
  EXPECT_EQ(q->push(q, 256), 1);  // the 256th is refused
  EXPECT_EQ(q->get_count(q), 255u);
  for (uint32_t i = 1; i <= 200; ++i) ASSERT_EQ(q->pop(q), i);
  // The indexes wrap past 255 and order is kept.
  for (uint32_t i = 1000; i < 1150; ++i) ASSERT_EQ(q->push(q, i), 0);
  for (uint32_t i = 201; i <= 255; ++i) ASSERT_EQ(q->pop(q), i);
  for (uint32_t i = 1000; i < 1150; ++i) ASSERT_EQ(q->pop(q), i);
  EXPECT_EQ(q->is_empty(q), 1);
  EXPECT_EQ(q->get_count(q), 0u);
  queue_delete(q);
  // queue_delete accepts null.
  queue_delete(nullptr);
  EXPECT_EQ(queue_self_test(), 0);
}
