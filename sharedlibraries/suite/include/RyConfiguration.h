// The suite's configuration classes for its common, browser, import and
// content-analysis settings, as this library carries them: owners of their
// data with nothing else to do here.
#pragma once

#include <ZuPath.h>
#include <ZuString.h>

#include <cstdint>
#include <vector>

class RyCommonConfiguration {
 public:
  RyCommonConfiguration() = default;
  virtual ~RyCommonConfiguration();

 private:
  ZuString path_;
};

class RyBrowserConfiguration {
 public:
  RyBrowserConfiguration() = default;
  virtual ~RyBrowserConfiguration();

 private:
  std::vector<uint8_t> first_;
  std::vector<uint8_t> second_;
};

class RyImportConfiguration {
 public:
  RyImportConfiguration() = default;
  virtual ~RyImportConfiguration();

 private:
  ZuString path_;
};

class RyContentAnalyzerConfiguration {
 public:
  RyContentAnalyzerConfiguration() = default;
  virtual ~RyContentAnalyzerConfiguration();
};
