// The class library's object model: CObject, its run-time class record (name, schema, base,
// dynamic creation) and the macros that declare and define them. Archives are in archive.h; no
// object tags or class names are ever written to an archive, so there is no class registry.
#pragma once

#include "platform/win32/win_types.h"

class CObject;
class CArchive;

struct QM_PLATFORM_API CRuntimeClass {
  const char* m_lpszClassName;
  int m_nObjectSize;
  UINT m_wSchema;                   // 0xFFFF for a class that is not serialisable
  CObject* (*m_pfnCreateObject)();  // null unless the class supports dynamic creation
  const CRuntimeClass* m_pBaseClass;

  // A new object of this class, or null when the class cannot be created dynamically.
  CObject* CreateObject() const;
  // True when this class is `base` or derives from it along the recorded base chain.
  BOOL IsDerivedFrom(const CRuntimeClass* base) const;
};

class QM_PLATFORM_API CObject {
 public:
  static const CRuntimeClass classCObject;

  virtual ~CObject() = default;
  virtual const CRuntimeClass* GetRuntimeClass() const;
  // Reads or writes the object's fields; the base object has none.
  virtual void Serialize(CArchive& ar);

  BOOL IsKindOf(const CRuntimeClass* pClass) const;
  BOOL IsSerializable() const;

 protected:
  CObject() = default;
  CObject(const CObject&) = default;
  CObject& operator=(const CObject&) = default;
};

constexpr UINT kNoSchema = 0xFFFF;

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

#define DECLARE_DYNAMIC(class_name)             \
 public:                                        \
  static const CRuntimeClass class##class_name; \
  const CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name) \
  DECLARE_DYNAMIC(class_name)         \
  static CObject* CreateObject();

#define DECLARE_SERIAL(class_name) DECLARE_DYNCREATE(class_name)

#define QM_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, schema, create)                               \
  const CRuntimeClass class_name::class##class_name = {#class_name, int(sizeof(class_name)), schema, create, \
                                                       RUNTIME_CLASS(base_class_name)};                      \
  const CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
  QM_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, kNoSchema, nullptr)

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)         \
  CObject* class_name::CreateObject() { return new class_name; } \
  QM_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, kNoSchema, class_name::CreateObject)

#define IMPLEMENT_SERIAL(class_name, base_class_name, schema)    \
  CObject* class_name::CreateObject() { return new class_name; } \
  QM_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, schema, class_name::CreateObject)
