// The frame as a portable media device: files are sent as objects into a
// folder tree under the device's first storage ("s10001"), through the
// portable-device interfaces of the platform layer.
//
// Only JPEG pictures and WMV videos are sent; any other file fails
// (ERROR_NOT_SUPPORTED) instead of being counted as written. A copy that is
// cancelled or fails leaves no object of that name on the device. Every
// failure is the device's HRESULT, so a busy device (0x800700AA) reaches
// the job manager as such.
#pragma once

#include "Transport.h"

#include <com/ptr.h>
#include <wpd/portabledevice.h>

#include <string>
#include <thread>

enum class ChildKind { Any, Folder, File };

// Which attached device is the maker's frame: its device id's "vid_" field
// is the vendor id, and its upper-cased friendly name holds the marker.
struct WpdDeviceChoice {
  uint16_t vendorId = 0;
  char16_t marker = 0;
};

// The maker's values.
WpdDeviceChoice MakerDeviceChoice();

class CTransportWPD : public ITransport {
 public:
  explicit CTransportWPD(ITransportOwner* owner, const WpdDeviceChoice& choice = MakerDeviceChoice());
  ~CTransportWPD() override;

  // Opens the first attached device the choice names (read-only when it
  // refuses writing); false when there is none. A device opened before is
  // closed first.
  bool Open() override;
  // The free space of the storage can be read.
  bool CheckDevice() override;
  // Needs the source's size plus a tenth free; true when the space or the
  // size cannot be read (the copy is attempted).
  bool HasEnoughSpace(const char16_t* sourceFile) override;
  // Makes sure every folder of the path ('/' or '\' between them) exists
  // under the storage; *createdFolder is the owner's root + "Storage Media/"
  // + folder, a display text.
  [[nodiscard]] HRESULT CreateFolder(const ZuString* folder, ZuString* createdFolder) override;
  // Sends source into the folder last made sure, under the target's file
  // name. A name already held there fails (ERROR_FILE_EXISTS).
  [[nodiscard]] HRESULT CopyFile(const ZuString* target, const ZuString* source) override;
  // The device has no folder a file manager can be pointed at here: false.
  bool ExploreFolder(int which) override;
  bool GetKind(int* kind) override;
  bool SetProgressObserver(IZuFileOpProgressObserver* observer) override;
  bool Release() override;
  // Fetches the first of capability_ff.xml ... capability_00.xml at the top
  // of the storage into the working folder.
  bool FindCapabilityFile(ZuString* path) override;
  // The folder last made sure holds an object of path's file name (case
  // aside).
  bool FileExists(const ZuString* path) override;
  // 1 when the file of that name in the folder was deleted, else 0.
  int DeleteFile(ZuString name) override;

  // Downloads the file of that name in the folder last made sure to the
  // working folder as "temp" + name; false (and no file) on any failure.
  bool FetchDeviceFile(const ZuString& name, ZuString* localPath);

  // name is at least 4 units long and ends with "." + ext, case aside.
  static bool ExtensionMatches(const ZuString& name, const char16_t* ext);
  // The device id's "vid_" field is exactly vendorId (4 hex digits).
  static bool IdHasVendor(const std::u16string& id, uint16_t vendorId);

 private:
  [[nodiscard]] HRESULT FreeSpace(ULONGLONG* freeBytes);
  // The child of parent of that kind called name (case aside); S_FALSE
  // and an empty *id when there is none.
  [[nodiscard]] HRESULT FindChild(const std::u16string& parent, const std::u16string& name, ChildKind kind,
                                  std::u16string* id);
  [[nodiscard]] HRESULT MakeFolder(const std::u16string& parent, const std::u16string& name, std::u16string* id);
  [[nodiscard]] HRESULT Send(int source, uint64_t size, const std::u16string& name, bool video);
  // The object's data into localPath (created anew, removed on failure).
  [[nodiscard]] HRESULT Download(const std::u16string& object, const ZuString& localPath);
  // The percentage before a buffer; true when the copy is to stop.
  bool ReportProgress(uint64_t done);
  void CloseDevice();

  ITransportOwner* m_pOwner;
  WpdDeviceChoice m_choice;
  CComPtr<IPortableDevice> m_pDevice;
  CComPtr<IPortableDeviceContent> m_pContent;
  std::u16string m_folder;  // object id
  IZuFileOpProgressObserver* m_pObserver = nullptr;
  uint64_t m_transferSize = 0;
  bool m_comInitialized = false;
  std::thread::id m_comThread;
};
