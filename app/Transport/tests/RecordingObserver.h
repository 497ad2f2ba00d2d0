// A progress observer for the transport tests: records the percentages and
// answers with a cancel from a given one on.
#pragma once

#include <ZuFileOperation.h>

#include <functional>
#include <vector>

class RecordingObserver : public IZuFileOpProgressObserver {
 public:
  bool OnFileOpProgress(double p) override {
    seen.push_back(p);
    if (onProgress) onProgress(p);
    return cancelFrom >= 0 && p >= cancelFrom;
  }
  std::vector<double> seen;
  double cancelFrom = -1;
  std::function<void(double)> onProgress;
};
