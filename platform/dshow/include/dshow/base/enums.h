// The enumerators the base classes hand out.
#pragma once

#include <dshow/base/filter.h>

#include <vector>

// Enumerates a filter's pins in GetPin order. Reset takes a new snapshot, so
// pins created since then show up.
class CEnumPins final : public IEnumPins {
 public:
  explicit CEnumPins(CBaseFilter* pFilter);
  ~CEnumPins();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cPins) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** ppEnum) override;

 private:
  void Snapshot();

  std::atomic<ULONG> m_cRef{1};
  CBaseFilter* m_pFilter;     // counted
  std::vector<IPin*> m_pins;  // counted
  size_t m_position = 0;
};

class CBasePin;

// Enumerates a pin's GetMediaType(0, 1, ...) as task-memory types.
class CEnumMediaTypes final : public IEnumMediaTypes {
 public:
  explicit CEnumMediaTypes(CBasePin* pPin);
  ~CEnumMediaTypes();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cMediaTypes) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

 private:
  std::atomic<ULONG> m_cRef{1};
  CBasePin* m_pPin;  // counted
  int m_position = 0;
};
