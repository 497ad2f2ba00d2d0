// Device-change notifications: WM_DEVICECHANGE for volumes that come and go
// and for USB devices and disks.
//
// Every window that holds a registration gets the volume broadcasts (as
// every top-level window does where these messages come from): arrival and
// removal of drives with a DEV_BROADCAST_VOLUME whose unit mask has the bit
// of each drive slot (see win32/volume.h). Windows registered for a device
// interface class (GUID_DEVINTERFACE_USB_DEVICE, GUID_DEVINTERFACE_DISK) also
// get that class's arrivals and removals with a DEV_BROADCAST_DEVICEINTERFACE_W.
// A DEV_BROADCAST_HANDLE registration is accepted but brings no query-remove
// events: this system has no veto on removal, so DBT_DEVICEQUERYREMOVE and
// DBT_DEVICEQUERYREMOVEFAILED are never sent.
//
// The messages are sent (SendMessageW) from the layer's monitor thread, which
// watches the mount table and the kernel's device events; a removal reaches
// the windows before an arrival found by the same scan. The broadcast records
// live until SendMessageW returns.
#pragma once

#include <win32/types.h>
#include <win32ui/messages.h>

#define WM_DEVICECHANGE 0x0219u

#define DBT_DEVICEARRIVAL 0x8000u
#define DBT_DEVICEQUERYREMOVE 0x8001u
#define DBT_DEVICEQUERYREMOVEFAILED 0x8002u
#define DBT_DEVICEREMOVECOMPLETE 0x8004u

#define DBT_DEVTYP_VOLUME 0x00000002u
#define DBT_DEVTYP_DEVICEINTERFACE 0x00000005u
#define DBT_DEVTYP_HANDLE 0x00000006u

#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000u

typedef PVOID HDEVNOTIFY;

typedef struct _DEV_BROADCAST_HDR {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
} DEV_BROADCAST_HDR, *PDEV_BROADCAST_HDR;

typedef struct _DEV_BROADCAST_VOLUME {
  DWORD dbcv_size;
  DWORD dbcv_devicetype;
  DWORD dbcv_reserved;
  DWORD dbcv_unitmask;
  WORD dbcv_flags;
} DEV_BROADCAST_VOLUME, *PDEV_BROADCAST_VOLUME;

typedef struct _DEV_BROADCAST_HANDLE {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
  HANDLE dbch_handle;
  HDEVNOTIFY dbch_hdevnotify;
  GUID dbch_eventguid;
  LONG dbch_nameoffset;
  BYTE dbch_data[1];
} DEV_BROADCAST_HANDLE, *PDEV_BROADCAST_HANDLE;

typedef struct _DEV_BROADCAST_DEVICEINTERFACE_W {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  WCHAR dbcc_name[1];
} DEV_BROADCAST_DEVICEINTERFACE_W, *PDEV_BROADCAST_DEVICEINTERFACE_W;

inline constexpr GUID GUID_DEVINTERFACE_USB_DEVICE = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
inline constexpr GUID GUID_DEVINTERFACE_DISK = {
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// hRecipient is a window; only DEVICE_NOTIFY_WINDOW_HANDLE is known. The
// filter is copied. NULL with ERROR_INVALID_PARAMETER for a missing or
// unknown filter, a size below its type's record, or another kind of
// recipient; ERROR_INVALID_WINDOW_HANDLE for a window that is not one.
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags);
// ERROR_INVALID_HANDLE for a handle that is not registered.
BOOL UnregisterDeviceNotification(HDEVNOTIFY Handle);
