// The base object and its run-time class record.
#include "platform/classlib/object.h"

// Answers run-time type questions by comparing the addresses of class records along the base
// chain, which ends at CObject's null base.
const CRuntimeClass CObject::classCObject = {"CObject", int(sizeof(CObject)), kNoSchema, nullptr, nullptr};

CObject* CRuntimeClass::CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  // Starts at this class, so a class counts as derived from itself; a null base gives FALSE.
  for (const CRuntimeClass* c = this; c != nullptr; c = c->m_pBaseClass) {
    if (c == base) return TRUE;
  }
  return FALSE;
}

const CRuntimeClass* CObject::GetRuntimeClass() const { return RUNTIME_CLASS(CObject); }

void CObject::Serialize(CArchive&) {}

BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const { return GetRuntimeClass()->IsDerivedFrom(pClass); }

BOOL CObject::IsSerializable() const { return GetRuntimeClass()->m_wSchema != kNoSchema; }
