// The folder where converted movies, upright photos and thumbnails are made
// before they go to the frame; never beside the user's files.
//
// It is the process's own: made with a fresh unguessable name under
// $TMPDIR (else /tmp), mode 0700, once per process, and made anew only when
// it has gone. A folder that is no longer our own private directory (a
// link, another owner, opened up) is refused rather than used. At exit it
// is removed with whatever was left in it.
#pragma once

#include <ZuString.h>

// The working folder with its trailing '/'; false (and *out empty) when it
// cannot be had or is not writable.
bool GetWorkingFolder(ZuString* out);

// The working folder + fileName, unless that is the source itself (by name
// or as the same file) or fileName is not a plain name: then false. A file
// already there is the process's own leftover and may be replaced.
bool MakeWorkingFilePath(const ZuString& fileName, const ZuString& source, ZuString* out);
