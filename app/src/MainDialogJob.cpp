// The job manager's side of the main window.
#include "MainDialog.h"

// Not built yet: the items are dropped and no job starts.
void MainAppState::StartConversion(ContentItemMap& items) { items.clear(); }

unsigned MainAppState::JobTotalCount() const { return 0; }
