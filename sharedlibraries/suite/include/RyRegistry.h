// RyRegistry: the registry key class of the suite layer.
//
// A key made for the current user (currentUser set) opens its path in the
// hive RegOpenCurrentUser gives; any other key opens as ZuRegistry does.
// Keys are handed out as shared pointers; a failed open gives a null one.
#pragma once

#include <ZuRegistry.h>
#include <ZuSharedPtr.h>

class RyRegistry : public ZuRegistry {
 public:
  explicit RyRegistry(bool currentUser = false) : currentUser_(currentUser) {}

  // A new key on path under root (0 current user, 1 local machine), opened
  // for reading; null when it cannot be opened.
  static ZuSharedPtr<RyRegistry> OpenShared(const ZuString& path, uint32_t root);

  [[nodiscard]] ZuResult Open(const ZuString& path, uint32_t root, uint32_t flags) override;

  bool IsCurrentUser() const { return currentUser_; }

 private:
  bool currentUser_;
};
