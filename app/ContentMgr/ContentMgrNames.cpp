// Where an item goes on the device: the folder and a name not taken yet.
#include "ContentMgr.h"

#include <ZuPath.h>

namespace {

constexpr int kMostCopies = 10000;

}  // namespace

bool CContentMgr::AppendCopyCounter(ZuString& name, int n) {
  const int counter = static_cast<uint16_t>(n);
  if (name.IsEmpty() || counter < 1 || counter > kMostCopies) return false;
  name.AppendFormat(u"(%d)", counter);
  return true;
}

bool CContentMgr::BuildDeviceSubfolder(int which) {
  m_deviceFolder = u"";
  int kind = 0;
  if (m_pTransport != nullptr) m_pTransport->GetKind(&kind);
  // A drive's folder starts at its root; a portable device's is relative.
  if (kind == 0 && m_pApp != nullptr) m_deviceFolder = m_pApp->DriveRoot();
  if (which != 0 && which != 1) return false;
  // Photos and movies share the one folder.
  m_deviceFolder += u"QVL/";
  return true;
}

bool CContentMgr::DevicePathTaken(const ZuString& path) {
  // Any entry takes a name, a folder as much as a file.
  return m_pTransport == nullptr || m_pTransport->FileExists(&path);
}

bool CContentMgr::ChooseTargetName(const ZuString& name, bool withThumbnail) {
  ZuString title, extension;
  ZuPathSplit(name, nullptr, &title, &extension);
  int kind = 0;
  if (m_pTransport != nullptr) m_pTransport->GetKind(&kind);
  if (kind == 1) {
    // On a portable device a taken name is looked at by the identical
    // test, which may find the item already there.
    m_targetName = name;
    m_targetPath = m_deviceFolder + name;
    return true;
  }
  for (int n = 0; n <= kMostCopies; ++n) {
    ZuString candidateTitle = title;
    if (n > 0) candidateTitle.AppendFormat(u"(%d)", n);
    const ZuString candidate = candidateTitle + extension;
    // A movie's thumbnail goes beside it under the same title: on a drive
    // that ignores case it would otherwise replace a photo of that name.
    if (DevicePathTaken(m_deviceFolder + candidate)) continue;
    if (withThumbnail && DevicePathTaken(m_deviceFolder + candidateTitle + u".JPG")) continue;
    m_targetName = candidate;
    m_targetPath = m_deviceFolder + candidate;
    return true;
  }
  return false;
}
