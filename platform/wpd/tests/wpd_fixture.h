// A fake device opened through the portable-device interfaces, and the
// calls a device transport makes on it.
#pragma once

#include <com/apartment.h>
#include <com/classtable.h>
#include <com/ptr.h>
#include <com/taskmem.h>
#include <gtest/gtest.h>
#include <win32/file.h>
#include <win32/unicode.h>
#include <win32/wcrt.h>
#include <wpd/fake_mtp_device.h>
#include <wpd/portabledevice.h>
#include <wpd/portabledevice_keys.h>
#include <wpd/values.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using win32::Utf16ToUtf8;
using win32::Utf8ToUtf16;

// SetUp attaches the fake under this path and OpenFrame opens the same one.
inline constexpr char kFrameId[] = "\\\\?\\usb#vid_04a9&pid_3301#FRAME01";
inline constexpr uint32_t kStorage = 0x00010001;

// Each test gets a fresh fake in place of the current device source. OpenFrame has to succeed
// before the other helpers are called, because they all work through m_content.
class WpdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The source being replaced is kept so that TearDown can put it back for whatever runs next.
    m_previous = wpd::WpdSetDeviceSource(m_fake);
    m_fake->Attach(kFrameId, "Photo Frame 7", "Maker");
    m_fake->AddStorage(kFrameId, kStorage, 8 << 20);
  }
  void TearDown() override {
    // The content interface goes first, then the device is closed and released, and only then does
    // the source change, so the fixture holds no interface of the fake by that time. m_device is
    // null when a test never opened the frame.
    m_content.Release();
    if (m_device) (void)m_device->Close();
    m_device.Release();
    wpd::WpdSetDeviceSource(m_previous);
  }

  // Opens the frame as the transport does: read-write, and read-only when
  // that is refused.
  HRESULT OpenFrame() {
    CComPtr<IPortableDeviceValues> client;
    HRESULT hr = CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&client));
    if (FAILED(hr)) return hr;
    (void)client->SetStringValue(WPD_CLIENT_NAME, u"Frame Test");
    (void)client->SetUnsignedIntegerValue(WPD_CLIENT_MAJOR_VERSION, 1);
    (void)client->SetUnsignedIntegerValue(WPD_CLIENT_SECURITY_QUALITY_OF_SERVICE, 0x20000);
    hr = CoCreateInstance(CLSID_PortableDevice, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&m_device));
    if (FAILED(hr)) return hr;
    const std::u16string id = Utf8ToUtf16(kFrameId);
    hr = m_device->Open(id.c_str(), client);
    // The first attempt names no desired access. Only a refusal leads to a second one, with the
    // same client values plus GENERIC_READ; other errors go straight back to the caller.
    if (hr == E_ACCESSDENIED) {
      (void)client->SetUnsignedIntegerValue(WPD_CLIENT_DESIRED_ACCESS, GENERIC_READ);
      hr = m_device->Open(id.c_str(), client);
    }
    if (FAILED(hr)) return hr;
    return m_device->Content(&m_content);
  }

  // Collects the IDs under parent in batches of three, so longer lists need several Next calls:
  // seven children arrive as 3, 3 and 1. A failure to enumerate gives an empty list, the same as a
  // parent without children.
  std::vector<std::u16string> Children(const std::u16string& parent) {
    std::vector<std::u16string> ids;
    CComPtr<IEnumPortableDeviceObjectIDs> objects;
    if (FAILED(m_content->EnumObjects(0, parent.c_str(), nullptr, &objects))) return ids;
    LPWSTR batch[3];
    ULONG fetched = 0;
    // SUCCEEDED also accepts S_FALSE, which COM enumerators return for a short batch, so its IDs
    // are kept; a count of zero ends the loop.
    while (SUCCEEDED(objects->Next(3, batch, &fetched)) && fetched > 0) {
      for (ULONG i = 0; i < fetched; ++i) {
        ids.emplace_back(batch[i]);
        // Each ID is a separate allocation that passes to the caller, so it is freed as soon as it
        // is copied.
        CoTaskMemFree(batch[i]);
      }
    }
    return ids;
  }

  // Asks for the properties without a key list and picks one string out of the answer. A failure
  // at any step gives an empty string, which looks the same as an empty property.
  std::u16string StringOf(const std::u16string& object, REFPROPERTYKEY key) {
    CComPtr<IPortableDeviceProperties> properties;
    CComPtr<IPortableDeviceValues> values;
    LPWSTR text = nullptr;
    if (FAILED(m_content->Properties(&properties)) || FAILED(properties->GetValues(object.c_str(), nullptr, &values)) ||
        FAILED(values->GetStringValue(key, &text)))
      return {};
    std::u16string result = text;
    CoTaskMemFree(text);
    return result;
  }

  // Unlike StringOf, this passes a key collection and so asks for one property only. The first
  // failure skips the remaining steps and is returned; free is handed only to the last call.
  HRESULT FreeSpace(const std::u16string& storage, ULONGLONG* free) {
    CComPtr<IPortableDeviceProperties> properties;
    CComPtr<IPortableDeviceKeyCollection> keys;
    CComPtr<IPortableDeviceValues> values;
    HRESULT hr = m_content->Properties(&properties);
    if (SUCCEEDED(hr)) hr = WpdCreateKeyCollection(&keys);
    if (SUCCEEDED(hr)) hr = keys->Add(WPD_STORAGE_FREE_SPACE_IN_BYTES);
    if (SUCCEEDED(hr)) hr = properties->GetValues(storage.c_str(), keys, &values);
    if (SUCCEEDED(hr)) hr = values->GetUnsignedLargeIntegerValue(WPD_STORAGE_FREE_SPACE_IN_BYTES, free);
    return hr;
  }

  // The child of parent named name (case aside), or empty.
  std::u16string FindChild(const std::u16string& parent, const std::u16string& name) {
    // The first match in enumeration order wins. A child whose name cannot be read compares as an
    // empty name.
    for (const std::u16string& child : Children(parent))
      if (_wcsicmp(StringOf(child, WPD_OBJECT_NAME).c_str(), name.c_str()) == 0) return child;
    return {};
  }

  // Creates a folder from properties alone, with no data stream. made may be null when the caller
  // does not need the new ID.
  HRESULT MakeFolder(const std::u16string& parent, const std::u16string& name, std::u16string* made) {
    CComPtr<IPortableDeviceValues> values;
    HRESULT hr = WpdCreateValues(&values);
    if (SUCCEEDED(hr)) hr = values->SetStringValue(WPD_OBJECT_PARENT_ID, parent.c_str());
    if (SUCCEEDED(hr)) hr = values->SetStringValue(WPD_OBJECT_NAME, name.c_str());
    if (SUCCEEDED(hr)) hr = values->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, name.c_str());
    if (SUCCEEDED(hr)) hr = values->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, WPD_CONTENT_TYPE_FOLDER);
    LPWSTR id = nullptr;
    if (SUCCEEDED(hr)) hr = m_content->CreateObjectWithPropertiesOnly(values, &id);
    if (SUCCEEDED(hr) && made != nullptr) *made = id;
    // id is still null if an earlier step failed, and CoTaskMemFree accepts null, so one call
    // serves both outcomes.
    CoTaskMemFree(id);
    return hr;
  }

  // Sends data as the transport does: buffers of the stream's size, the
  // percentage before each, and a stop when progress answers false
  // (the stream released without Commit).
  HRESULT SendFile(const std::u16string& parent, const std::u16string& name, const std::string& data,
                   const GUID& format, const std::function<bool(double)>& progress, std::u16string* made,
                   DWORD* usedBuffer = nullptr) {
    CComPtr<IPortableDeviceValues> values;
    HRESULT hr = WpdCreateValues(&values);
    if (SUCCEEDED(hr)) hr = values->SetStringValue(WPD_OBJECT_PARENT_ID, parent.c_str());
    if (SUCCEEDED(hr)) hr = values->SetStringValue(WPD_OBJECT_NAME, name.c_str());
    if (SUCCEEDED(hr)) hr = values->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, name.c_str());
    // The full size is announced before the first byte, and the loop below sends exactly that
    // many.
    if (SUCCEEDED(hr)) hr = values->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, data.size());
    if (SUCCEEDED(hr)) hr = values->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, WPD_CONTENT_TYPE_IMAGE);
    if (SUCCEEDED(hr)) hr = values->SetGuidValue(WPD_OBJECT_FORMAT, format);
    CComPtr<IStream> stream;
    DWORD buffer = 0;
    if (SUCCEEDED(hr)) hr = m_content->CreateObjectWithPropertiesAndData(values, &stream, &buffer, nullptr);
    if (FAILED(hr)) return hr;
    if (usedBuffer != nullptr) *usedBuffer = buffer;
    size_t done = 0;
    // Empty data skips the loop: progress is never asked and Commit follows at once.
    while (done < data.size()) {
      // done is below the size here, so the percentage runs from 0 to 99. With 250 bytes and full
      // writes of a 100-byte buffer, progress sees 0, 40 and 80, and no final 100.
      if (progress && !progress(static_cast<double>((done * 100 / data.size()) % 101)))
        return HRESULT_FROM_WIN32(ERROR_CANCELLED);
      const ULONG piece = static_cast<ULONG>(std::min<size_t>(buffer, data.size() - done));
      ULONG written = 0;
      hr = stream->Write(data.data() + done, piece, &written);
      if (FAILED(hr)) return hr;
      // Advances by what the stream accepted, so after a short write the next piece starts at the
      // first unsent byte.
      done += written;
    }
    hr = stream->Commit(0);
    if (FAILED(hr)) return hr;
    // The new object's ID comes from the stream itself, through its data-stream interface, and can
    // be had only after Commit.
    CComQIPtr<IPortableDeviceDataStream> dataStream(stream);
    if (!dataStream) return E_NOINTERFACE;
    LPWSTR id = nullptr;
    hr = dataStream->GetObjectID(&id);
    if (SUCCEEDED(hr) && made != nullptr) *made = id;
    CoTaskMemFree(id);
    return hr;
  }

  // Reads the object's default resource to its end. The marker text for a stream that cannot be
  // opened keeps that case apart from an empty object, which gives an empty string.
  std::string ReadBack(const std::u16string& object) {
    CComPtr<IPortableDeviceResources> resources;
    CComPtr<IStream> stream;
    DWORD buffer = 0;
    if (FAILED(m_content->Transfer(&resources)) ||
        FAILED(resources->GetStream(object.c_str(), WPD_RESOURCE_DEFAULT, STGM_READ, &buffer, &stream)))
      return "<no stream>";
    std::string data;
    std::string piece(buffer, '\0');
    ULONG got = 0;
    // Only the bytes actually received are appended, since the rest of piece may hold data of the
    // previous read.
    while (SUCCEEDED(stream->Read(piece.data(), static_cast<ULONG>(piece.size()), &got)) && got > 0)
      data.append(piece.data(), got);
    return data;
  }

  std::shared_ptr<wpd::FakeMtpDevices> m_fake = std::make_shared<wpd::FakeMtpDevices>();
  std::shared_ptr<wpd::MtpDeviceSource> m_previous;
  CComPtr<IPortableDevice> m_device;
  CComPtr<IPortableDeviceContent> m_content;
};

// The ID of kStorage: its value 0x00010001 in hexadecimal without leading zeros, after an s.
inline std::u16string StorageId() { return u"s10001"; }

// Bytes that differ from place to place, so a misplaced piece shows.
inline std::string Pattern(size_t size) {
  std::string data(size, '\0');
  // 131 * i alone repeats every 256 bytes, which would hide a shift by a whole multiple of 256.
  // Adding i / 977 breaks that: byte 0 is 0, but byte 1024 is 1.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return data;
}

inline std::u16string ObjectId(uint32_t handle) {
  char text[16];
  // Handle 0x1F becomes o1F. The longest result is the letter, eight digits and the terminator,
  // ten characters in all.
  std::snprintf(text, sizeof text, "o%X", handle);
  return Utf8ToUtf16(text);
}
