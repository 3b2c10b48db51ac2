#include "platform/preferences.h"

namespace velto {

namespace {
// Process-wide, like the settings that write through it; not owned.
PreferenceStore* g_store = nullptr;
}  // namespace

void SetPreferenceStore(PreferenceStore* store) { g_store = store; }
PreferenceStore* GetPreferenceStore() { return g_store; }

}  // namespace velto
