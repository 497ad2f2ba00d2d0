/*
 * Checks how ComObject counts references and answers queries, using Toy, and how CComPtr and
 * CComQIPtr keep that count right. Toy::References gives the current count and g_liveToys tells
 * whether the objects were destroyed. Since g_liveToys is shared and compared with zero, a Toy
 * leaked by one test would make later ones fail too.
 */
#include "toy_objects.h"

#include <com/ptr.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(ComObject, AnswersForEveryInterfaceAndItsBases) {
  {
    CComPtr<Toy> toy = Toy::Make(5);
    ASSERT_TRUE(toy);
    EXPECT_EQ(Toy::References(toy.p), 1u);

    // The identity is fetched by a query because a plain cast from Toy to IUnknown is ambiguous.
    IUnknown* identity = nullptr;
    ASSERT_EQ(toy->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    const struct {
      const IID* iid;
      void* expected;
    } cases[] = {
        {&IID_IToyEx, static_cast<IToyEx*>(toy.p)},
        {&IID_IToy, static_cast<IToy*>(toy.p)},  // reached through IToyEx's base
        {&IID_IOther, static_cast<IOther*>(toy.p)},
        {&IID_IUnknown, identity},
    };
    for (const auto& c : cases) {
      void* out = nullptr;
      EXPECT_EQ(toy->QueryInterface(*c.iid, &out), S_OK);
      EXPECT_EQ(out, c.expected);
      // Releasing through toy is right whichever interface was returned, as they all share one
      // count.
      toy->Release();  // the reference the query added
    }
    // IUnknown is the same object whichever interface is asked.
    IUnknown* again = nullptr;
    ASSERT_EQ(static_cast<IOther*>(toy.p)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, identity);
    again->Release();
    EXPECT_EQ(Toy::References(toy.p), 2u);  // toy and identity
    identity->Release();

    void* out = &out;
    EXPECT_EQ(toy->QueryInterface(IID_INotImplemented, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(toy->QueryInterface(IID_IToy, nullptr), E_POINTER);
    EXPECT_EQ(Toy::References(toy.p), 1u);
  }
  EXPECT_EQ(g_liveToys, 0);
}

TEST(ComObject, CountIsSafeAcrossThreads) {
  CComPtr<Toy> toy = Toy::Make();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The threads get a bare pointer, which holds no reference; toy keeps the object alive until
    // they are joined. Together they make 40000 pairs of AddRef and Release, and a lost update
    // would show as a final count other than 1.
    threads.emplace_back([raw = toy.p] {
      for (int i = 0; i < 10000; ++i) CComPtr<IOther> copy(raw);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(Toy::References(toy.p), 1u);
  toy.Release();
  EXPECT_EQ(g_liveToys, 0);
}

TEST(CComPtr, KeepsExactlyOneReferencePerPointer) {
  CComPtr<Toy> made = Toy::Make(3);
  IToy* raw = static_cast<IToyEx*>(made.p);
  {
    CComPtr<IToy> a(raw);
    EXPECT_EQ(Toy::References(raw), 2u);
    CComPtr<IToy> b = a;
    EXPECT_EQ(Toy::References(raw), 3u);
    CComPtr<IToy> c = std::move(b);
    EXPECT_EQ(b.p, nullptr);
    EXPECT_EQ(Toy::References(raw), 3u);
    c = c;  // self assignment keeps the reference
    EXPECT_EQ(Toy::References(raw), 3u);
    // A move onto itself must not release or clear the pointer; the count would fall to 2.
    c = std::move(c);
    EXPECT_EQ(Toy::References(raw), 3u);
    c = nullptr;
    EXPECT_EQ(Toy::References(raw), 2u);

    // Detach gives the pointer up without a Release and Attach takes it without an AddRef, so the
    // count stays 2 throughout: made and this one.
    IToy* detached = a.Detach();
    EXPECT_EQ(Toy::References(raw), 2u);
    a.Attach(detached);
    EXPECT_EQ(Toy::References(raw), 2u);

    IToy* copy = nullptr;
    EXPECT_EQ(a.CopyTo(&copy), S_OK);
    EXPECT_EQ(Toy::References(raw), 3u);
    // CopyTo added a reference that belongs to the caller, so it has to be dropped here.
    copy->Release();
    EXPECT_EQ(a.CopyTo(nullptr), E_POINTER);

    // An out-parameter through operator& drops what the pointer held.
    IToy** slot = &a;
    EXPECT_EQ(*slot, nullptr);
    EXPECT_EQ(Toy::References(raw), 1u);
  }
  // All three pointers are empty by now, so leaving the block releases nothing more.
  EXPECT_EQ(Toy::References(raw), 1u);
  made.Release();
  EXPECT_EQ(g_liveToys, 0);
}

TEST(CComPtr, AsksForInterfacesByType) {
  CComPtr<Toy> made = Toy::Make(8);
  CComPtr<IToy> toy(static_cast<IToyEx*>(made.p));

  CComPtr<IOther> other;
  ASSERT_EQ(toy.QueryInterface(&other), S_OK);
  // Other() returns the negated value, so -8 shows that the query reached the same object.
  EXPECT_EQ(other->Other(), -8);
  CComPtr<IToyEx> ex;
  ASSERT_EQ(other->QueryInterface(IID_PPV_ARGS(&ex)), S_OK);
  EXPECT_EQ(ex->SetValue(9), S_OK);
  EXPECT_EQ(toy->Value(), 9);
  EXPECT_TRUE(toy.IsEqualObject(other));
  EXPECT_FALSE(toy.IsEqualObject(nullptr));

  CComQIPtr<IOther> qi(toy);
  ASSERT_TRUE(qi);
  EXPECT_EQ(qi.p, other.p);
  CComQIPtr<IToy> none(static_cast<IUnknown*>(nullptr));
  EXPECT_FALSE(none);

  // Implements IOther alone, so that a query for IToyEx has an object to fail on.
  struct Plain final : ComObject<Plain, IOther> {
    STDMETHODIMP_(LONG) Other() override { return 1; }
  };
  CComPtr<Plain> plain = Plain::Make();
  // Goes up the IToyEx branch to an IUnknown that says nothing of IOther; the assignment has to
  // query for it, which is why the result equals other.p.
  qi = static_cast<IUnknown*>(static_cast<IToy*>(static_cast<IToyEx*>(made.p)));
  EXPECT_EQ(qi.p, other.p);
  CComQIPtr<IToyEx> missing(static_cast<IOther*>(plain.p));
  EXPECT_FALSE(missing);
  EXPECT_FALSE(toy.IsEqualObject(plain.p));
  // The refused query and the comparison must leave no reference behind.
  EXPECT_EQ(Toy::References(plain.p), 1u);

  CComPtr<IToy> empty;
  CComPtr<IOther> stays;
  // An empty pointer has no object to ask, and reports that with an error.
  EXPECT_EQ(empty.QueryInterface(&stays), E_POINTER);
  EXPECT_EQ(ComIidOf<IToyEx>(), IID_IToyEx);
}
