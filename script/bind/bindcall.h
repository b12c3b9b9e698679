// What every object module shares: holders that carry a class tag (so an
// object of another class reads as a wrong kind), parts that keep their
// owner alive and notice when the owner freed them, the argument rules of a
// call and the wrapping of results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "script/engine/environment.h"
#include "script/engine/holder.h"
#include "script/engine/value.h"

// Class tags of the holders; one per wrapped class.
enum BindClass : int32_t {
  BIND_NONE = 0,
  BIND_CONNECT = 1,
  BIND_CLIENT = 2,
  BIND_FIELD = 3,
  BIND_RECORD = 4,
  BIND_RDFIELD = 5,
  BIND_RDVALUE = 6,
  BIND_MULTIQUERY = 7,
  BIND_RECPOS = 8,
  BIND_INDEXINFO = 9,
  BIND_DBINFO = 10,
  BIND_INDEXITEM = 11,
  BIND_QUERYENTRY = 12
};

// Base of the modules' holders. A holder of a part of another object keeps
// an Object value of its owner's holder (the owner lives as long as the
// part) and the owner's generation at hand-out time: an owner that frees its
// parts in place starts a new generation, and the old parts read as empty.
class CBindHolder : public ObjectHolder {
 public:
  explicit CBindHolder(int32_t tag) : m_tag(tag) {}
  int32_t Tag() const { return m_tag; }

  // Called by an owner whose parts handed out so far are gone.
  void NewGeneration() { ++m_generation; }
  uint32_t Generation() const { return m_generation; }

  // Makes this holder a part of the owner's holder (an Object value).
  void SetOwner(const ScriptValue& owner);
  CBindHolder* Owner() const;
  // False when the owner freed this part (or any owner up the chain did).
  bool IsCurrent() const;

  // Keeps another holder alive as long as this one (an object whose inner
  // parts lean on the other's); one at a time. Refused (false) when the
  // other already keeps this one alive, directly or through others.
  bool KeepAlive(const ScriptValue& other);

 private:
  int32_t m_tag;
  uint32_t m_generation = 0;
  ScriptValue m_owner;  // Null for an object of its own
  uint32_t m_ownerGeneration = 0;
  ScriptValue m_keepAlive;
};

// A holder of a class with a destructor.
template <class T, int32_t TAG>
class CBindHolderOf : public CBindHolder {
 public:
  static constexpr int32_t CLASS_TAG = TAG;
  CBindHolderOf(T* object, bool owned) : CBindHolder(TAG) {
    m_pObject = object;
    m_bOwned = owned;
  }
  ~CBindHolderOf() override { CBindHolderOf::Release(); }
  void Release() override {
    if (m_pObject && m_bOwned) delete static_cast<T*>(m_pObject);
    m_pObject = nullptr;
    m_bOwned = false;
  }
  T* Get() const { return static_cast<T*>(m_pObject); }
};

// A holder of a plain record allocated with calloc (no destructor).
template <class T, int32_t TAG>
class CBindRecordHolder : public CBindHolder {
 public:
  static constexpr int32_t CLASS_TAG = TAG;
  CBindRecordHolder(T* record, bool owned) : CBindHolder(TAG) {
    m_pObject = record;
    m_bOwned = owned;
  }
  ~CBindRecordHolder() override { CBindRecordHolder::Release(); }
  void Release() override {
    if (m_pObject && m_bOwned) std::free(m_pObject);
    m_pObject = nullptr;
    m_bOwned = false;
  }
  T* Get() const { return static_cast<T*>(m_pObject); }
};

// The holder of kind H behind an Object value: null for another kind, a
// holder of another class, an emptied holder or a part its owner freed.
template <class H>
H* HeldBy(const ScriptValue& value) {
  auto* holder = dynamic_cast<CBindHolder*>(value.GetHolder());
  if (!holder || holder->Tag() != H::CLASS_TAG || !holder->GetObject() || !holder->IsCurrent()) return nullptr;
  return static_cast<H*>(holder);
}

// The arguments of one call, read by the shared rules: a required argument
// counts when present; an optional one that is absent or Null takes its
// default.
class CBindArgs {
 public:
  CBindArgs(ArgumentList& args, ScriptEnvironment* env) : m_args(args), m_pEnv(env) {}

  int Count() const { return m_args.Count(); }
  // At least n arguments.
  bool Has(int n) const { return m_args.Count() >= n; }
  // Present and not Null.
  bool Given(int i) const {
    const ScriptValue* v = m_args.Get(i);
    return v && !v->IsNull();
  }
  bool IsObject(int i) const {
    const ScriptValue* v = m_args.Get(i);
    return v && v->Kind() == VK_OBJECT;
  }
  const ScriptValue* Value(int i) const { return m_args.Get(i); }

  // The held object of the argument, or null (see HeldBy).
  template <class H>
  auto* Object(int i) const {
    const ScriptValue* v = m_args.Get(i);
    H* holder = v ? HeldBy<H>(*v) : nullptr;
    return holder ? holder->Get() : nullptr;
  }
  template <class H>
  H* Holder(int i) const {
    const ScriptValue* v = m_args.Get(i);
    return v ? HeldBy<H>(*v) : nullptr;
  }

  int32_t Int(int i, int32_t fallback = 0) const { return Given(i) ? m_args[i].ToInteger() : fallback; }
  // The text of the argument; empty when absent or Null.
  std::string Text(int i) const { return Given(i) ? m_args[i].ToString() : std::string(); }
  // The text made full against the page's folder.
  std::string Path(int i) const { return ResolvePath(Text(i), m_pEnv); }
  ScriptEnvironment* Environment() const { return m_pEnv; }

 private:
  ArgumentList& m_args;
  ScriptEnvironment* m_pEnv;
};

// An empty text passed as no text.
inline const char* TextOrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// Results. Numbers pass bit for bit: unsigned values of 2^31 and above read
// as negative, 16-bit values widen without sign.
inline ScriptValue IntResult(uint32_t value) { return ScriptValue(static_cast<int32_t>(value)); }
inline ScriptValue IntResult(int32_t value) { return ScriptValue(value); }
inline ScriptValue IntResult(uint16_t value) { return ScriptValue(static_cast<int32_t>(value)); }
// A copy of the text; Null for no text.
inline ScriptValue TextResult(const char* text) { return text ? ScriptValue(text) : ScriptValue(); }
// A new holder as an Object value.
inline ScriptValue ObjectResult(CBindHolder* holder) { return ScriptValue(static_cast<ObjectHolder*>(holder)); }

// Tables a module registers from, in order.
struct BindConstant {
  const char* name;
  int32_t value;
};

struct BindFunction {
  const char* name;
  BuiltinFunction function;
  int required;  // leading arguments the function needs
};

// Defines each without overwriting a name the environment holds.
void DefineConstants(const BindConstant* table, size_t count, ScriptEnvironment* env);
void DefineFunctions(const BindFunction* table, size_t count, ScriptEnvironment* env);
