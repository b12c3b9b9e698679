// Object holders: keep an object of another library for scripts, counting the
// Object values that refer to them and releasing the object (when owned) as
// the last value goes. One holder class per wrapped class, in four forms.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "script/engine/value.h"

class ObjectHolder : public ScriptItem {
 public:
  ObjectHolder() = default;
  ~ObjectHolder() override = default;
  // Forget the object without releasing it.
  void Detach() override {
    m_pObject = nullptr;
    m_bOwned = false;
  }
  // The base class releases nothing.
  void Release() override {}

  void* GetObject() const { return m_pObject; }
  bool IsOwned() const { return m_bOwned; }

  // Number of Object values referring to the holder; 0 when constructed.
  int32_t m_refCount = 0;
  void* m_pObject = nullptr;
  bool m_bOwned = false;
  // Set by holder classes that library functions tell apart on every call
  // (the engine's arrays and maps), so that they need no type check; 0 for
  // every other holder.
  uint8_t m_quickKind = 0;
};

class ScriptEnvironment;

// A holder whose object can hold Object values. Holders that hold each other
// are never freed by their reference counts, so every such holder is kept on
// the list of the environment it was made in; when that environment is
// destroyed it releases (empties) each holder still alive, which breaks the
// cycles. A holder is taken off the list when it is deleted first.
class RunTrackedHolder : public ObjectHolder {
 public:
  ~RunTrackedHolder() override { Untrack(); }
  // Puts the holder on the environment's list (once).
  void Track(ScriptEnvironment* env);
  void Untrack();

  ScriptEnvironment* m_pTracker = nullptr;
  RunTrackedHolder* m_pPrevTracked = nullptr;
  RunTrackedHolder* m_pNextTracked = nullptr;
};

// The virtual-destructor form: deletes the object as a T when owned.
template <class T>
class CObjectHolderOf : public ObjectHolder {
 public:
  CObjectHolderOf(T* object, bool owned) {
    m_pObject = object;
    m_bOwned = owned;
  }
  ~CObjectHolderOf() override { CObjectHolderOf::Release(); }
  void Release() override {
    if (m_pObject && m_bOwned) delete static_cast<T*>(m_pObject);
    m_pObject = nullptr;
    m_bOwned = false;
  }
  T* Get() const { return static_cast<T*>(m_pObject); }
};

// The plain-record form: frees the object's memory with free(), running no
// destructor (records allocated with malloc).
class CPlainRecordHolder : public ObjectHolder {
 public:
  CPlainRecordHolder(void* record, bool owned) {
    m_pObject = record;
    m_bOwned = owned;
  }
  ~CPlainRecordHolder() override { CPlainRecordHolder::Release(); }
  void Release() override {
    if (m_pObject && m_bOwned) std::free(m_pObject);
    m_pObject = nullptr;
    m_bOwned = false;
  }
};

// The object of type T held by an Object value, or null when the value is
// not an Object or its holder wraps another class (a library function must
// not use such an object as a T).
template <class T>
T* GetHeldObject(const ScriptValue& value) {
  auto* holder = dynamic_cast<CObjectHolderOf<T>*>(value.GetHolder());
  return holder ? holder->Get() : nullptr;
}
