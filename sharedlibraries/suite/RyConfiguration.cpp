#include <RyConfiguration.h>

// Out of line, so that each class has its one virtual table in this library.
RyCommonConfiguration::~RyCommonConfiguration() = default;
RyBrowserConfiguration::~RyBrowserConfiguration() = default;
RyImportConfiguration::~RyImportConfiguration() = default;
RyContentAnalyzerConfiguration::~RyContentAnalyzerConfiguration() = default;
