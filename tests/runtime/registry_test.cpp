// Destructor registry and ias registry: order, removal, names, and no block left behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/destructor.h"
#include "runtime/ias.h"
#include "runtime/log.h"
#include "runtime/mem.h"

namespace {

// Each callback appends here, so tests compare this vector to prove which entries ran and in what
// order; SetUp clears it after emptying the registry.
std::vector<std::string> g_called;

// param is the entry's label; the two further arguments are always 0.
void record(void* param, void* a, void* b) {
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
  // The parameter is read as a C string, so every entry registered with record must carry a
  // NUL-terminated label such as kA1.
  g_called.emplace_back(static_cast<const char*>(param));
}
// The "other:" prefix tells apart runs of this callback from runs of record for the same label.
void other(void* param, void*, void*) { g_called.emplace_back(std::string("other:") + static_cast<const char*>(param)); }

// A callback that registers a new entry while the registry is being emptied.
void re_register(void* param, void*, void*) {
  g_called.emplace_back("re_register");
  // The new entry is added while destructor_unregister_all is walking;
  // CallbackMayRegisterWhileAllAreRemoved shows it is not run in that same round.
  destructor_register("late", nullptr, const_cast<char*>("late"), record);
}

class Destructors : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(destructor_list_init(), 0);
    // Emptying comes before clearing g_called, so callbacks of leftover entries are not counted by
    // the next test.
    destructor_unregister_all();
    g_called.clear();
    // The baseline is taken after the registry is emptied, so blocks of earlier tests do not count
    // against this one.
    live_before_ = mem_live_blocks();
  }
  void TearDown() override {
    // Entries a test leaves behind, such as the one added by re_register, are removed first, so
    // the block count can return to the baseline.
    destructor_unregister_all();
    EXPECT_EQ(mem_live_blocks(), live_before_) << "every des_info and des_node is freed";
  }
  uint32_t live_before_ = 0;
};

// Non-const arrays, because the registry takes a void* parameter; a string literal would need a
// const_cast, as in re_register.
char kA1[] = "A1", kB[] = "B", kA2[] = "A2", kC[] = "C";

TEST_F(Destructors, DeletingTheRegistryFreesEveryTrackedBlock) {
  ASSERT_EQ(destructor_register("win_a", nullptr, kA1, record), 0);
  ASSERT_EQ(destructor_register("win_b", nullptr, kB, record), 0);
  // Two registrations, two blocks each: a des_info and a des_node, as counted again in
  // UnregisterAllRunsInRegistrationOrder.
  ASSERT_EQ(mem_live_blocks(), live_before_ + 4);
  destructor_list_delete();  // the nodes go back through mem_free, the registry's allocator
  EXPECT_EQ(mem_live_blocks(), live_before_);
  EXPECT_TRUE(g_called.empty()) << "deleting calls no destructor";
  EXPECT_EQ(destructor_register("win_a", nullptr, kA1, record), -1) << "no registry any more";
  // Re-creating the registry lets TearDown call destructor_unregister_all on a live list.
  ASSERT_EQ(destructor_list_init(), 0);
  EXPECT_EQ(destructor_list_count(), 0u);
}

TEST_F(Destructors, UnregisterAllRunsInRegistrationOrder) {
  ASSERT_EQ(destructor_register("win_a", nullptr, kA1, record), 0);
  ASSERT_EQ(destructor_register("win_b", nullptr, kB, record), 0);
  ASSERT_EQ(destructor_register("win_a", nullptr, kA2, record), 0);  // same name again
  EXPECT_EQ(destructor_list_count(), 3u);
  EXPECT_EQ(mem_live_blocks(), live_before_ + 6);  // a des_info and a des_node each
  // The return value is the number of callbacks run.
  EXPECT_EQ(destructor_unregister_all(), 3);
  EXPECT_EQ(g_called, (std::vector<std::string>{"A1", "B", "A2"}));
  EXPECT_EQ(destructor_list_count(), 0u);
}

TEST_F(Destructors, UnregisterRemovesOnlyTheFirstOfAName) {
  destructor_register("win_a", nullptr, kA1, record);
  destructor_register("win_b", nullptr, kB, record);
  destructor_register("win_a", nullptr, kA2, record);
  // With the call flag 1 the first "win_a" entry (A1) runs and goes; the later A2 stays.
  ASSERT_EQ(destructor_unregister("win_a", 1), 0);
  EXPECT_EQ(g_called, (std::vector<std::string>{"A1"}));
  EXPECT_EQ(destructor_list_count(), 2u);
  // Without the call flag the entry goes, its callback does not run.
  ASSERT_EQ(destructor_unregister("win_a", 0), 0);
  EXPECT_EQ(g_called.size(), 1u);
  // Both "win_a" entries are gone, so the lookup fails; a null name fails the same way.
  EXPECT_EQ(destructor_unregister("win_a", 1), -1);
  EXPECT_EQ(destructor_unregister(nullptr, 1), -1);
  g_called.clear();
  destructor_unregister_all();
  EXPECT_EQ(g_called, (std::vector<std::string>{"B"}));
}

TEST_F(Destructors, UnregisterByFunction) {
  destructor_register("win_a", nullptr, kA1, record);
  destructor_register("win_c", nullptr, kC, other);
  destructor_register("win_b", nullptr, kB, record);
  // Only the first entry with that callback goes; a second call finds none and returns -1.
  ASSERT_EQ(destructor_unregister_by_func(other, 1), 0);
  EXPECT_EQ(g_called, (std::vector<std::string>{"other:C"}));
  EXPECT_EQ(destructor_unregister_by_func(other, 1), -1);
  // For record the first match is A1, leaving only B.
  ASSERT_EQ(destructor_unregister_by_func(record, 1), 0);
  EXPECT_EQ(g_called.back(), "A1");
  EXPECT_EQ(destructor_list_count(), 1u);
}

TEST_F(Destructors, RefusesAMissingCallback) {
  // The refused entry allocates nothing, as the block check in TearDown confirms.
  EXPECT_EQ(destructor_register("win_a", nullptr, kA1, nullptr), -1);
  EXPECT_EQ(destructor_list_count(), 0u);
}

TEST_F(Destructors, LongNamesAreListedAsTooLong) {
  std::string name48(48, 'n');
  std::string name60(60, 'm');
  destructor_register(name48.c_str(), nullptr, kA1, record);
  destructor_register(name60.c_str(), nullptr, kB, record);
  // The list is printed only with the debug switch on; flushing first keeps earlier buffered
  // output out of the capture.
  log_set_dbg_switch(kDbgSwitchOn);
  fflush(stdout);
  ::testing::internal::CaptureStdout();
  show_destructor_list();
  fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  log_set_dbg_switch(0);
  EXPECT_NE(out.find("\r\n========= show_destructor_list =========\r\n"), std::string::npos);
  EXPECT_NE(out.find("name:" + name48 + "\r\n"), std::string::npos);
  EXPECT_NE(out.find("name:name_size_too_long\r\n"), std::string::npos);
  EXPECT_EQ(out.find(name60), std::string::npos);
  EXPECT_NE(out.find("destructor_list---->2\r\n"), std::string::npos);
  // The long entry is stored under the placeholder name, so unregistering by that name finds it
  // and runs its callback, B.
  EXPECT_EQ(destructor_unregister("name_size_too_long", 1), 0);
  EXPECT_EQ(g_called, (std::vector<std::string>{"B"}));
}

TEST_F(Destructors, CallbackMayRegisterWhileAllAreRemoved) {
  destructor_register("win_a", nullptr, kA1, record);
  destructor_register("win_r", nullptr, nullptr, re_register);
  destructor_register("win_b", nullptr, kB, record);
  // Three entries existed when the walk began and three ran; "late" stays for the next round.
  EXPECT_EQ(destructor_unregister_all(), 3);
  EXPECT_EQ(g_called, (std::vector<std::string>{"A1", "re_register", "B"}));
  // The entry made during the walk stays for the next round.
  EXPECT_EQ(destructor_list_count(), 1u);
}

class Ias : public ::testing::Test {
 protected:
  // delete_ias_list is called without any init, both before and after each test.
  void SetUp() override {
    delete_ias_list();
    live_before_ = mem_live_blocks();
  }
  void TearDown() override {
    delete_ias_list();
    EXPECT_EQ(ias_count(), 0u);
    EXPECT_EQ(mem_live_blocks(), live_before_);
  }
  uint32_t live_before_ = 0;
};

TEST_F(Ias, RegistersInOrderAndDeletesAll) {
  int value = 255;
  IAS_T* hello = register_ias("hello", nullptr, 1);
  ASSERT_NE(hello, nullptr);
  IAS_T* rec = register_ias("record", &value, 16000);
  ASSERT_NE(rec, nullptr);
  EXPECT_STREQ(hello->name, "hello");
  EXPECT_EQ(rec->address, &value);
  EXPECT_EQ(rec->size, 16000u);
  // size2 copies size, zero starts at 0, and print defaults to ias_print_default.
  EXPECT_EQ(rec->size2, 16000u);
  EXPECT_EQ(rec->zero, 0u);
  EXPECT_EQ(rec->print, &ias_print_default);
  ASSERT_EQ(ias_count(), 2u);
  EXPECT_EQ(ias_get(0), hello);
  EXPECT_EQ(ias_get(1), rec);
  // An index past the end gives null rather than failing.
  EXPECT_EQ(ias_get(2), nullptr);
  // One tracked block per entry, so two registrations add two.
  EXPECT_EQ(mem_live_blocks(), live_before_ + 2);
  delete_ias_list();
  EXPECT_EQ(ias_count(), 0u);
  // The list is reused by the next registration.
  ASSERT_NE(register_ias("again", nullptr, 1), nullptr);
  EXPECT_EQ(ias_count(), 1u);
}

TEST_F(Ias, LongNameIsCutTo49) {
  std::string name(60, 'q');
  IAS_T* e = register_ias(name.c_str(), nullptr, 1);
  ASSERT_NE(e, nullptr);
  // The stored name keeps only the first 49 of the 60 characters.
  EXPECT_EQ(std::string(e->name), name.substr(0, 49));
}

TEST_F(Ias, DefaultPrinter) {
  int value = 0;
  IAS_T* e = register_ias("v", &value, 4);
  ASSERT_NE(e, nullptr);
  log_set_dbg_switch(kDbgSwitchOn);
  fflush(stdout);
  ::testing::internal::CaptureStdout();
  // The default printer writes the address given and the value in decimal and hex, ending in CRLF.
  e->print(e->address, 255);
  fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  log_set_dbg_switch(0);
  char expect[64];
  std::snprintf(expect, sizeof expect, "arg=%p, value = 255(0xFF)\r\n", static_cast<void*>(&value));
  EXPECT_EQ(out, expect);
}

}  // namespace
