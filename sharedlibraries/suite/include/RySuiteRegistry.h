// Where the suite keeps its installation data: the key paths of the suite
// and its products, and the values the system reads from them.
//
// Registry key paths use the registry's '\'; file paths are native. Missing
// keys and values give empty texts, the version "1.0", false or null keys;
// nothing is reported to the user here.
#pragma once

#include <RyRegistry.h>

#include <ZuSharedPtr.h>
#include <ZuString.h>

// "Software\Kelm Corporation\QVL".
ZuString RyGetSuiteKeyPath();

// path, one '\' (when path is not empty and does not end in one), then child
// without a leading '\'.
ZuString RyJoinKeyPath(const ZuString& path, const ZuString& child);

// "CurrentVersion" of the product's key under HKEY_LOCAL_MACHINE; "1.0" when
// the key or the value is missing or the text is empty.
ZuString RyGetCurrentVersion(const ZuString& product);

// Suite key \ product \ its current version.
ZuString RyGetProductKeyPath(const ZuString& product);

// InstalledLocation joined with ExeName of the product's current-version
// key; empty unless the version, both values are there and the result is
// an absolute path.
ZuString RyGetProductExePath(const ZuString& product);

// The first line of "Version.txt" in the suite's InstalledLocation; empty
// when the key, the value or the file is missing or cannot be read.
ZuString RyGetSuiteVersion();

// The suite browser's first-run settings are done: its user configuration
// key has the DWORD "LaunchedFirstSetting" equal to 1.
bool RyIsFirstRunSettingDone();

// "Software\Kelm Corporation\" + suite, then "\" + product (and, unless the
// product is "Common", "StatisticsInformation" or "TranscodeSettings",
// "\" + its current version), then "\" + section when there is one.
ZuString RyGetConfigurationKeyPath(const ZuString& suite, const ZuString& product, const ZuString& section);

// The configuration key under HKEY_LOCAL_MACHINE, for reading.
ZuSharedPtr<RyRegistry> RyOpenConfigurationKey(const ZuString& product, const ZuString& section, const ZuString& suite);

// The configuration key of suite "QVL" under HKEY_CURRENT_USER, for reading.
ZuSharedPtr<RyRegistry> RyOpenUserConfigurationKey(const ZuString& product, const ZuString& section);

// The suite's InstalledLocation, or the running program's folder when that
// is empty; without a trailing separator.
ZuString RyGetSuiteInstalledLocation();
