/*
 * Checks the per-thread counting of CoInitializeEx and CoUninitialize and the refusal of an
 * unknown flag and a non-null reserved pointer; each test brings the thread's count back to zero,
 * so the next can choose either kind.
 */
#include <com/apartment.h>

#include <gtest/gtest.h>

#include <thread>

TEST(Apartment, CountsPerThreadAndRefusesTheOtherKind) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);

  // Another thread has an apartment of its own.
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE), S_FALSE);
    EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();
  }).join();

  // Two successful initialisations; the refused one did not count.
  CoUninitialize();
  // One of the two counts is left, so the thread is still single-threaded.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  CoUninitialize();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  CoUninitialize();
  CoUninitialize();  // unmatched: ignored
  // S_OK shows that the unmatched call left the count at zero instead of wrapping it round.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_SPEED_OVER_MEMORY), S_OK);
  CoUninitialize();
}

TEST(Apartment, RefusesBadArguments) {
  int reserved = 0;
  EXPECT_EQ(CoInitializeEx(&reserved, COINIT_APARTMENTTHREADED), E_INVALIDARG);
  EXPECT_EQ(CoInitialize(&reserved), E_INVALIDARG);
  EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);  // nothing was counted
  CoUninitialize();
}
