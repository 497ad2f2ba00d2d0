// What the engine library keeps for the whole process, shared by every
// engine object: the parameter dictionary and the engine log.
//
// The log opens when "_log" is set with the bit of value 1 (2: append to
// the existing file; 4, read at each use: per-frame lines). It cannot be
// closed or reopened afterwards. Texts logged before it opens are lost,
// except the plug-in list, which is held back and written when it opens.
// Every operation may be called on any thread.
#pragma once

#include "Logger.h"
#include "ParameterDictionary.h"

#include <com/unknown.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesvane {

inline constexpr int kLogOn = 1;
inline constexpr int kLogAppend = 2;
inline constexpr int kLogFrames = 4;

class LibraryState {
 public:
  // logFolder: where "tesvane.log" goes, ending with its separator; empty
  // means the user's temp folder (GetTempPathW) at the moment the log opens.
  explicit LibraryState(std::u16string logFolder = {});
  LibraryState(const LibraryState&) = delete;
  LibraryState& operator=(const LibraryState&) = delete;

  // Stores the pair (a NULL name is ignored, a NULL value is empty) and
  // opens or feeds the log.
  void SetParameter(LPCWSTR name, LPCWSTR value);
  std::optional<std::u16string> GetParameter(std::u16string_view name) const;
  bool GetIntParameter(std::u16string_view name, int* value) const;
  // "_quality"; false when absent or not a usable number.
  bool GetQualityParameter(double* value) const;
  // A log exists and "_log" has the bit of value 4.
  bool IsFrameLogEnabled() const;

  bool IsLogOpen() const;
  void LogText(std::u16string_view text);
  // The failure line: "hr %08x\r\n%s(%d)" from the result, the reporting
  // source file's name and the line, with every '.', 'c' and 'p' then
  // replaced by a blank.
  void LogFailure(HRESULT hr, const char* sourceFile, int line);
  // The plug-in list: written at once when the log is open, else when it
  // opens.
  void LogPluginList(std::u16string_view text);

  static std::u16string FailureText(HRESULT hr, const char* sourceFile, int line);

 private:
  void WritePair(const std::u16string& name, const std::u16string& value);

  std::u16string m_logFolder;
  mutable std::mutex m_lock;  // the dictionary, the pending list, the logger's creation
  ParameterDictionary m_dictionary;
  std::vector<std::u16string> m_pending;
  std::unique_ptr<Logger> m_logger;
  std::atomic<Logger*> m_publishedLogger{nullptr};
};

// The loaded library's one state.
LibraryState& TheLibraryState();

// Shorthands on the library's state for the rest of the engine.
inline void LogText(std::u16string_view text) { TheLibraryState().LogText(text); }
inline bool IsLogOpen() { return TheLibraryState().IsLogOpen(); }
inline bool IsFrameLogEnabled() { return TheLibraryState().IsFrameLogEnabled(); }

}  // namespace tesvane

// Writes the failure line for hr with this source file and line.
#define TESVANE_LOG_FAILURE(hr) ::tesvane::TheLibraryState().LogFailure((hr), __FILE__, __LINE__)
