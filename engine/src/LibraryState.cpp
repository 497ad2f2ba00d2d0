/*
 * Keeps the process-wide parameters and creates the log the first time "_log" asks for it.
 * SetParameter stores each pair under the lock; once a logger exists, it also writes the pair to
 * the log. Writers on other threads reach the logger through an atomic pointer without taking that
 * lock, which works because the logger is never replaced once published.
 */
#include "LibraryState.h"

#include "WideText.h"

#include <win32/pathfolders.h>
#include <win32/unicode.h>
#include <win32/wcrt.h>

namespace tesvane {

namespace {

// The pair line is built in a buffer of this many units, terminator
// included; longer pairs are cut.
constexpr size_t kPairBuffer = 1024;

}  // namespace

LibraryState::LibraryState(std::u16string logFolder) : m_logFolder(std::move(logFolder)) {}

void LibraryState::SetParameter(LPCWSTR name, LPCWSTR value) {
  if (name == nullptr) return;
  const std::u16string key(name);
  const std::u16string text(ViewOf(value));
  std::lock_guard<std::mutex> hold(m_lock);
  m_dictionary.Set(key, text);

  // A value of 5 has bits 1 and 4: the log opens, an existing file is emptied because bit 2 is
  // missing, and per-frame lines are on. Without bit 1 the value is stored and a later "_log" can
  // still open the log.
  if (key == u"_log" && !m_logger) {
    const int flags = ReadInteger(text);
    if ((flags & kLogOn) == 0) return;
    auto logger = std::make_unique<Logger>();
    std::u16string folder = m_logFolder;
    if (folder.empty()) {
      WCHAR temp[MAX_PATH + 1] = {};
      const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
      // GetTempPathW returns 0 on failure and the needed size if the buffer is too small; neither
      // describes a usable path.
      if (length > 0 && length <= MAX_PATH) folder.assign(temp, length);
    }
    if (!folder.empty()) logger->Open(folder, (flags & kLogAppend) != 0);
    // The logger is kept even if its file could not be opened, so there is no second attempt;
    // IsLogOpen tells the two cases apart.
    m_logger = std::move(logger);
    // The release store pairs with the acquire loads elsewhere, so a thread that sees the pointer
    // also sees the finished logger.
    m_publishedLogger.store(m_logger.get(), std::memory_order_release);
    for (const std::u16string& line : m_pending) m_logger->LogText(line);
    m_pending.clear();
    m_logger->LogText(u"--- Parameters ---");
    for (const auto& [pairName, pairValue] : m_dictionary.Pairs()) WritePair(pairName, pairValue);
    return;
  }
  if (m_logger) WritePair(key, text);
}

// The caller must hold m_lock and have checked that m_logger exists.
void LibraryState::WritePair(const std::u16string& name, const std::u16string& value) {
  WCHAR line[kPairBuffer];
  // A pair that does not fit is cut; a format failure leaves the buffer empty.
  _snwprintf_s(line, kPairBuffer, _TRUNCATE, u"\"%s\" : \"%s\"", name.c_str(), value.c_str());
  m_logger->LogText(line);
}

std::optional<std::u16string> LibraryState::GetParameter(std::u16string_view name) const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_dictionary.Get(name);
}

bool LibraryState::GetIntParameter(std::u16string_view name, int* value) const {
  const std::optional<std::u16string> text = GetParameter(name);
  if (!text) return false;
  *value = ReadInteger(*text);
  return true;
}

bool LibraryState::GetQualityParameter(double* value) const {
  const std::optional<std::u16string> text = GetParameter(u"_quality");
  return text && ReadReal(*text, value);
}

bool LibraryState::IsFrameLogEnabled() const {
  // Without a logger this returns before taking the lock or parsing the parameter.
  if (m_publishedLogger.load(std::memory_order_acquire) == nullptr) return false;
  int flags = 0;
  return GetIntParameter(u"_log", &flags) && (flags & kLogFrames) != 0;
}

bool LibraryState::IsLogOpen() const {
  const Logger* logger = m_publishedLogger.load(std::memory_order_acquire);
  return logger != nullptr && logger->IsOpen();
}

void LibraryState::LogText(std::u16string_view text) {
  if (Logger* logger = m_publishedLogger.load(std::memory_order_acquire)) logger->LogText(text);
}

std::u16string LibraryState::FailureText(HRESULT hr, const char* sourceFile, int line) {
  std::string_view file = sourceFile != nullptr ? sourceFile : "";
  const size_t slash = file.find_last_of('/');
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::u16string text =
      FormatText(u"hr %08x\r\n%s(%d)", static_cast<uint32_t>(hr), win32::Utf8ToUtf16(file).c_str(), line);
  for (char16_t& unit : text) {
    if (unit == u'.' || unit == u'c' || unit == u'p') unit = u' ';
  }
  return text;
}

void LibraryState::LogFailure(HRESULT hr, const char* sourceFile, int line) {
  if (!IsLogOpen()) return;
  LogText(FailureText(hr, sourceFile, line));
}

void LibraryState::LogPluginList(std::u16string_view text) {
  // The lock covers both the test and the append; otherwise a list could join m_pending just after
  // it had been written out, and stay there.
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_logger) {
    m_logger->LogText(text);
  } else {
    m_pending.emplace_back(text);
  }
}

LibraryState& TheLibraryState() {
  static LibraryState state;
  return state;
}

namespace {
// Made when the library is loaded (before any engine call), gone when it is
// unloaded.
[[maybe_unused]] LibraryState& g_loadedState = TheLibraryState();
}  // namespace

}  // namespace tesvane
