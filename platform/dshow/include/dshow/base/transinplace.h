// CTransInPlaceFilter: a transform whose output type is its input type and
// which hands the input sample itself downstream after Transform(sample).
//
// The output offers the downstream pin the allocator the upstream filter
// uses, so samples normally pass without a copy; when the allocators differ
// (the downstream refused it, or the input was reconnected) or the filter
// modifies read-only data, the sample is copied into an output buffer first.
#pragma once

#include <dshow/base/transform.h>

class CTransInPlaceFilter;

class CTransInPlaceInputPin : public CTransformInputPin {
 public:
  CTransInPlaceInputPin(const WCHAR* pObjectName, CTransInPlaceFilter* pFilter, HRESULT* phr, LPCWSTR pName);

  // The downstream allocator when the output is connected, else our own.
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  // Whether the downstream pin can block (S_FALSE when the output is not connected).
  STDMETHODIMP ReceiveCanBlock() override;
  // CheckInputType, and a connected downstream pin must accept the type too.
  HRESULT CheckMediaType(const CMediaType* pmt) override;

 protected:
  CTransInPlaceFilter* m_pTIPFilter;
};

class CTransInPlaceOutputPin : public CTransformOutputPin {
 public:
  CTransInPlaceOutputPin(const WCHAR* pObjectName, CTransInPlaceFilter* pFilter, HRESULT* phr, LPCWSTR pName);

  // Offers the input's allocator first.
  HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override;
  // Exactly the input's connection type.
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

 protected:
  CTransInPlaceFilter* m_pTIPFilter;
};

class CTransInPlaceFilter : public CTransformFilter {
 public:
  CTransInPlaceFilter(const WCHAR* pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr, bool bModifiesData = true);

  CBasePin* GetPin(int n) override;

  virtual HRESULT Transform(IMediaSample* pSample) = 0;

  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  // Used only when a separate output allocator is needed: the input's sizes.
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) override;

  bool ModifiesData() const { return m_bModifiesData; }

 protected:
  using CTransformFilter::Transform;
  friend class CTransInPlaceInputPin;
  friend class CTransInPlaceOutputPin;

  // A copy of pSample in an output buffer; NULL on failure.
  IMediaSample* Copy(IMediaSample* pSource);
  bool UsingDifferentAllocators() const;

  bool m_bModifiesData;
};
