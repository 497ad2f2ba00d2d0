// The suite's usage statistics: launch counters of the suite's programs in
// the current user's registry, under the key StatisticsInformation of the
// suite ("Software\Kelm Corporation\QVL"), with an installation identifier and the date of
// the first count. The counters stay on this computer.
//
// Every failure is silent: a key that cannot be opened skips the step.
#pragma once

#include <ZuRegistry.h>
#include <ZuString.h>

// The "GUID" value (braced, upper-case), made and stored when missing or
// empty; empty when the key cannot be opened.
ZuString RyGetStatisticsGuid();

// Adds 1 to the event's counter under "AccumulatedData" (a decimal text; a
// text that is not a number restarts at 1, and the count stops at
// 2147483647), recording the start date first. Counts from several
// processes at once are serialised, so none is lost.
void RyIncrementStatisticsCounter(const ZuString& eventName);

// Writes "StartDate" (local date, "yyyy/mm/dd") into the open
// "AccumulatedData" key when it is missing or empty. A NULL or closed key
// is ignored.
void RyRecordStatisticsStartDate(ZuRegistry* accumulatedData);

// Counts one launch of the application, unless its name is "Announce".
void RyRecordLaunchStatistics(const ZuString& appName);
