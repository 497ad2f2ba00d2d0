/*
 * Keeps resources in one process-wide table, filled by AddResource and read through ResourceBytes
 * or through FindResourceW followed by LoadResource, LockResource and SizeofResource. A resource
 * handle is the address of its table entry, and loaded data is the address of the entry's bytes.
 * Both stay valid because entries are never removed or changed once added.
 */
#include "resources.h"

#include <win32/error.h>

#include "window_table.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814u
#endif

namespace win32ui {

namespace {

struct Resource {
  HMODULE module;
  std::u16string type;
  std::u16string name;
  std::vector<unsigned char> bytes;
};

std::mutex g_lock;
// Held by pointer so that an entry keeps its address when the vector grows; handles already given
// out point at it.
std::vector<std::unique_ptr<Resource>> g_resources;

// An id is written "#n", as the resource compiler names them.
std::u16string Key(LPCWSTR nameOrId) {
  if (IS_INTRESOURCE(nameOrId)) {
    std::u16string key = u"#";
    // Id 101 becomes "#101", so it also matches a resource named with that string.
    for (char c : std::to_string(reinterpret_cast<ULONG_PTR>(nameOrId))) key += static_cast<char16_t>(c);
    return key;
  }
  return nameOrId;
}

// The caller must hold g_lock.
Resource* Find(HMODULE module, LPCWSTR type, LPCWSTR name) {
  const std::u16string t = Key(type);
  const std::u16string n = Key(name);
  for (auto& r : g_resources) {
    if (r->module == module && SameText(r->type, t) && SameText(r->name, n)) return r.get();
  }
  return nullptr;
}

}  // namespace

bool AddResource(HMODULE module, LPCWSTR type, LPCWSTR name, const void* data, size_t size) {
  // Null would otherwise pass as id 0. Null data is accepted only for an empty resource.
  if (type == nullptr || name == nullptr || (data == nullptr && size > 0)) return false;
  std::lock_guard<std::mutex> guard(g_lock);
  // A duplicate is refused and the first one stays, since its bytes may already be in use.
  if (Find(module, type, name) != nullptr) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  g_resources.push_back(std::make_unique<Resource>(Resource{module, Key(type), Key(name), {bytes, bytes + size}}));
  return true;
}

std::span<const unsigned char> ResourceBytes(HMODULE module, LPCWSTR type, LPCWSTR name) {
  std::lock_guard<std::mutex> guard(g_lock);
  Resource* r = Find(module, type, name);
  if (r == nullptr) return {};
  // The span is used after the lock is released, which works only while entries stay in the table
  // unchanged.
  return {r->bytes.data(), r->bytes.size()};
}

}  // namespace win32ui

HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
  std::lock_guard<std::mutex> guard(win32ui::g_lock);
  win32ui::Resource* r = win32ui::Find(hModule, lpType, lpName);
  if (r == nullptr) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return reinterpret_cast<HRSRC>(r);
}

HGLOBAL LoadResource(HMODULE, HRSRC hResInfo) {
  auto* r = reinterpret_cast<win32ui::Resource*>(hResInfo);
  return r != nullptr ? static_cast<HGLOBAL>(r->bytes.data()) : nullptr;
}

LPVOID LockResource(HGLOBAL hResData) { return hResData; }

DWORD SizeofResource(HMODULE, HRSRC hResInfo) {
  auto* r = reinterpret_cast<win32ui::Resource*>(hResInfo);
  return r != nullptr ? static_cast<DWORD>(r->bytes.size()) : 0;
}
