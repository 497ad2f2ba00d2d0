#include "ContentItem.h"

// Not built yet: nothing counts as identical, so a free name is always
// looked for.
bool IsImageInfoEqualByMS(const ZuString&, const ZuString&) { return false; }
bool IsMovieInfoEqual(const ZuString&, const ZuString&) { return false; }
