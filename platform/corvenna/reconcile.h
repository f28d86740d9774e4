// RECONCILETM: moves the records of the source side into the target side through their SAMs in
// the Long, Fast or Update mode, mapping each field through the current field map, pairing the
// ids a target hands back with the source record they came from, calling the caller's status
// callback once per record and stopping when it answers -1. A failure aborts every SAM that was
// initialised and leaves a handheld-side target file as it was before the run.
#pragma once

#include "platform/corvenna/translation_manager.h"

namespace qm::corvenna {

Status Reconcile(int32_t mode, fileObject* source, fileObject* target, TmFieldMapDef* record,
                 TmStatusCallback callback);

}  // namespace qm::corvenna
