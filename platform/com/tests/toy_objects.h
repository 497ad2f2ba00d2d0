// Small COM classes for the tests: IToyEx derives from IToy; Toy implements
// IToyEx and IOther and counts the live objects.
#pragma once

#include <com/object.h>

#include <atomic>

RAVELIN_DEFINE_GUID(IID_IToy, 0xA1000001, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
RAVELIN_DEFINE_GUID(IID_IToyEx, 0xA1000002, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02);
RAVELIN_DEFINE_GUID(IID_IOther, 0xA1000003, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03);
// Toy does not implement this interface, so querying it for this id must fail.
RAVELIN_DEFINE_GUID(IID_INotImplemented, 0xA1000004, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04);
RAVELIN_DEFINE_GUID(CLSID_Toy, 0xA1000010, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10);

struct IToy : IUnknown {
  STDMETHOD_(LONG, Value)() = 0;

 protected:
  // Protected and not virtual, so an object cannot be deleted through the interface; Release is
  // the way to let go.
  ~IToy() = default;
};
RAVELIN_COM_INTERFACE(IToy, IUnknown, IID_IToy);

struct IToyEx : IToy {
  STDMETHOD(SetValue)(LONG value) = 0;

 protected:
  ~IToyEx() = default;
};
RAVELIN_COM_INTERFACE(IToyEx, IToy, IID_IToyEx);

struct IOther : IUnknown {
  STDMETHOD_(LONG, Other)() = 0;

 protected:
  ~IOther() = default;
};
RAVELIN_COM_INTERFACE(IOther, IUnknown, IID_IOther);

// Inline gives all files that include this header one counter, and atomic lets objects come and go
// on different threads.
inline std::atomic<int> g_liveToys{0};

// Derives from IUnknown twice, through IToyEx and through IOther, so converting a Toy to IUnknown
// needs a cast that names the branch.
class Toy final : public ComObject<Toy, IToyEx, IOther> {
 public:
  explicit Toy(LONG value = 0) : m_value(value) { ++g_liveToys; }
  ~Toy() override { --g_liveToys; }

  STDMETHODIMP_(LONG) Value() override { return m_value; }
  STDMETHODIMP SetValue(LONG value) override {
    m_value = value;
    return S_OK;
  }
  // Negated so that a non-zero result tells this method from Value().
  STDMETHODIMP_(LONG) Other() override { return -m_value; }

  // The count, read by adding and dropping a reference.
  template <class T>
  static ULONG References(T* object) {
    // The caller must already hold a reference, or the Release would destroy the object. The
    // figure is exact only while no other thread changes the count.
    object->AddRef();
    return object->Release();
  }

 private:
  LONG m_value;
};
