// "Calmoth.dll", the Date Book conduit: the engine's entry points over the Date Book profile.
#include "conduit/datebook/date_monitor.h"
#include "conduit/engine/conduit_entry.h"

QM_CONDUIT_EXPORTS(::qm::DateBookProfile())
