// CUnknown's aggregation: the inner object's interfaces answer for the outer.
#include <dshow/dshow.h>

#include <gtest/gtest.h>

namespace {

// An outer object that exposes an aggregated allocator's IMemAllocator as its own.
class Outer final : public IUnknown {
 public:
  // Passing this as the outer object makes the allocator's ordinary interfaces count on Outer.
  // m_refs is already 1 here, because member initializers run before the constructor body.
  Outer() {
    HRESULT hr = S_OK;
    auto* inner = new CMemAllocator(this, &hr);
    // Only the non-delegating query yields the inner object's own IUnknown. An ordinary query for
    // IID_IUnknown would come back to Outer, which would then hold a reference on itself and never
    // be deleted.
    inner->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&m_inner));
  }
  ~Outer() { m_inner->Release(); }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    // The allocator answers, but the reference it adds lands on Outer, so m_refs goes from 1 to 2.
    if (riid == IID_IMemAllocator) return m_inner->QueryInterface(riid, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  ULONG m_refs = 1;

 private:
  IUnknown* m_inner = nullptr;  // the non-delegating IUnknown
};

TEST(CUnknownAggregation, InnerInterfacesCountOnAndAnswerForTheOuter) {
  auto* outer = new Outer;
  IMemAllocator* alloc = nullptr;
  ASSERT_EQ(outer->QueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&alloc)), S_OK);
  EXPECT_EQ(outer->m_refs, 2u);
  IUnknown* identity = nullptr;
  ASSERT_EQ(alloc->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(outer));
  identity->Release();
  alloc->Release();
  // identity had raised the count to 3, and the two releases bring it back to 1.
  EXPECT_EQ(outer->m_refs, 1u);
  outer->Release();  // deletes the inner allocator too (checked by the leak checker)
}

TEST(CUnknownAggregation, ClassTableCreatesTheGraphAggregatedOrAlone) {
  auto* outer = new Outer;
  IUnknown* inner = nullptr;
  // COM requires IID_IUnknown when an outer object is passed, because the creator needs the
  // non-delegating pointer to control the inner object's lifetime.
  ASSERT_EQ(
      CoCreateInstance(CLSID_FilterGraph, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&inner)),
      S_OK);
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&graph)), S_OK);
  IUnknown* identity = nullptr;
  graph->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  EXPECT_EQ(identity, static_cast<IUnknown*>(outer));
  identity->Release();
  graph->Release();
  // Ends the graph while outer is still alive; graph and identity were counted on outer, not here.
  inner->Release();
  outer->Release();

  CComPtr<IMediaControl> alone;
  ASSERT_EQ(alone.CoCreateInstance(CLSID_FilterGraph), S_OK);
  CComQIPtr<IGraphBuilder> builder(alone);
  EXPECT_TRUE(builder);
}

}  // namespace
