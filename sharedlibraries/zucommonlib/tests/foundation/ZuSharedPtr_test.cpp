/*
 * Exercises the reference counting of ZuSharedPtr with a probe type that counts its live and
 * destroyed objects in static atomics. The fixture zeroes both counters before each test, so the
 * tests can compare exact numbers. The last test repeats the copying and releasing on eight
 * threads at once.
 */
#include <ZuSharedPtr.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Tracked {
  static inline std::atomic<int> alive{0};
  static inline std::atomic<int> destroyed{0};
  Tracked() { ++alive; }
  virtual ~Tracked() {
    --alive;
    ++destroyed;
  }
};

struct Derived : Tracked {};

class ZuSharedPtrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tracked::alive = 0;
    Tracked::destroyed = 0;
  }
};

}  // namespace

TEST_F(ZuSharedPtrTest, NullHandleCopiesShareOneCounter) {
  // A handle without an object still has a counter, so the count starts at 1, not 0.
  ZuSharedPtr<Tracked> a;
  EXPECT_EQ(a.UseCount(), 1);
  {
    ZuSharedPtr<Tracked> b(a), c(a), d(a);
    EXPECT_EQ(a.UseCount(), 4);
  }
  EXPECT_EQ(a.UseCount(), 1);
  EXPECT_EQ(Tracked::destroyed, 0);
}

TEST_F(ZuSharedPtrTest, SelfAssignmentKeepsObject) {
  ZuSharedPtr<Tracked> a(new Tracked);
  auto& alias = a;
  // Releasing the old object before taking the new one would destroy it here, as both are the
  // same.
  a = alias;
  EXPECT_EQ(a.UseCount(), 1);
  EXPECT_EQ(Tracked::alive, 1);
}

TEST_F(ZuSharedPtrTest, AssigningOverLastReferenceDestroysOldObject) {
  ZuSharedPtr<Tracked> a(new Tracked);
  ZuSharedPtr<Tracked> b(new Tracked);
  Tracked* bObject = b.Get();
  a = b;
  EXPECT_EQ(Tracked::destroyed, 1);
  EXPECT_EQ(a.Get(), bObject);
  EXPECT_EQ(b.UseCount(), 2);
}

TEST_F(ZuSharedPtrTest, ResetDestroysLastObjectAndGivesFreshCounter) {
  ZuSharedPtr<Tracked> a(new Tracked);
  ZuSharedPtr<Tracked> other(new Tracked);
  ZuSharedPtr<Tracked> copy(a);
  a.Reset();
  // The copy still owns the object, so only the second reset destroys it.
  EXPECT_EQ(Tracked::destroyed, 0);
  EXPECT_EQ(a.UseCount(), 1);
  EXPECT_TRUE(a != other);
  copy.Reset();
  EXPECT_EQ(Tracked::destroyed, 1);
}

TEST_F(ZuSharedPtrTest, DerivedHandleConvertsAndDeletesThroughBase) {
  ZuSharedPtr<Derived> d(new Derived);
  ZuSharedPtr<Tracked> base(d);
  EXPECT_EQ(base.UseCount(), 2);
  d.Reset();
  // The last owner is typed to the base; the virtual destructor of Tracked makes a delete through
  // it valid.
  base.Reset();
  EXPECT_EQ(Tracked::alive, 0);
}

TEST_F(ZuSharedPtrTest, CopiesOnManyThreadsDeleteOnce) {
  ZuSharedPtr<Tracked> shared(new Tracked);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The closure owns a copy of its own, and after the joins only shared is left, hence the count
    // of 1.
    threads.emplace_back([copy = shared] {
      for (int i = 0; i < 10000; ++i) {
        ZuSharedPtr<Tracked> local(copy);
        ZuSharedPtr<Tracked> other;
        other = local;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared.UseCount(), 1);
  shared.Reset();
  EXPECT_EQ(Tracked::destroyed, 1);
}
