// The frame as a drive: files are written into folders under the chosen
// drive's root.
//
// Every operation first opens the root and checks that it is still the
// volume that was chosen (same mount, same root device and inode); it then
// walks the path one folder at a time from that descriptor without
// following links. A drive pulled out fails the operation instead of
// letting it reach the folder left under the mount point. Paths outside
// the chosen drive are refused (FileExists answers false for them).
#pragma once

#include "Transport.h"

#include <string>
#include <vector>

class CTransportMassStorage : public ITransport {
 public:
  explicit CTransportMassStorage(ITransportOwner* owner);

  bool Open() override;
  bool CheckDevice() override;
  // Needs the source's size plus a tenth free for the user (the space a
  // user may write, which on FAT is all that is free). When the space or
  // the size cannot be read the copy is attempted.
  bool HasEnoughSpace(const char16_t* sourceFile) override;
  [[nodiscard]] HRESULT CreateFolder(const ZuString* folder, ZuString* createdFolder) override;
  // Creates the target anew: a name already taken fails (E_FAIL) and is
  // left as it was. Success only once the copy is on the device.
  [[nodiscard]] HRESULT CopyFile(const ZuString* target, const ZuString* source) override;
  bool ExploreFolder(int which) override;
  bool GetKind(int* kind) override;
  bool SetProgressObserver(IZuFileOpProgressObserver* observer) override;
  bool Release() override;
  bool FindCapabilityFile(ZuString* path) override;
  bool FileExists(const ZuString* path) override;
  // 0 when nothing could be looked at (no name, no folder made, the folder
  // gone or not writable) or the delete failed; else 1.
  int DeleteFile(ZuString name) override;

  // The space test: need size + size / 10.
  static bool IsEnoughSpace(uint64_t freeBytes, uint64_t size);

 private:
  // The chosen drive's root, open and checked; -1 when it is gone.
  int OpenRoot(TransportTarget* target) const;
  // The folders of path below the root, or false when path is not on the
  // drive (or names . or ..).
  static bool SplitBelowRoot(const ZuString& root, const ZuString& path, std::vector<std::string>* parts);
  // Opens (and with create, makes) the folders from the root; -1 on error.
  static int OpenFolders(int root, const std::vector<std::string>& folders, bool create);

  ITransportOwner* m_pOwner;
  IZuFileOpProgressObserver* m_pObserver = nullptr;
  ZuString m_folder;
};
