// Graph construction is not part of this build yet: a job's set-up builds
// nothing and fails, so Start and Prepare leave no job behind.
#include "DirectShowConverter.h"

namespace tesvane {

HRESULT DirectShowConverter::SetupGraph(bool) { return E_NOTIMPL; }

HRESULT DirectShowConverter::ConnectOpenChain() { return E_NOTIMPL; }

void DirectShowConverter::DumpGraph(std::u16string_view) {}

}  // namespace tesvane
