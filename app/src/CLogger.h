// The application log: one process-wide logger, switched on by the machine
// setting "LogFlag" of "Software\Kelm Corporation\Kelm Fennick". When it is
// off no file is made and every call returns at once.
//
// The log is "Log(YYYY-MM-DD).txt" in the current folder at first use,
// appended to, UTF-8 with CR LF line ends, between a LOG BEGIN and a LOG END
// banner. The logger is never freed: threads that still log while the
// process exits find it closed, not destroyed.
#pragma once

#include <cstdint>
#include <atomic>
#include <mutex>

enum : uint32_t {
  LogFlag_On = 0x01,
  LogFlag_Date = 0x02,
  LogFlag_Time = 0x04,
  LogFlag_ThreadId = 0x08,
  LogFlag_File = 0x10,
  LogFlag_Line = 0x20,
  LogFlag_Function = 0x40,
};

// The switch as set, with its rules: masked to 0x7F, any bit turns logging
// on, the line number brings the file name.
uint32_t ReadLogFlag();
uint32_t NormaliseLogFlag(uint32_t value);

class CLogger {
 public:
  static CLogger* GetInstance();

  // One line: the prefix fields the flags ask for, then the message.
  void Log(const char* sourceFile, int line, const char* function, const char* format, ...)
      __attribute__((format(printf, 5, 6)));

  uint32_t GetFlags() const { return flags_; }

  // Writes LOG END and closes the file (at process exit); later lines are
  // dropped.
  void Close();

  // For the tests: a logger with these flags writing in folder.
  explicit CLogger(uint32_t flags, const char* folder = nullptr);

 private:
  uint32_t flags_;
  std::atomic<int> fd_{-1};
  std::mutex lock_;
};

#define RAVELIN_LOG(...) CLogger::GetInstance()->Log(__FILE__, __LINE__, __func__, __VA_ARGS__)
