// The shared layer of the object modules: owners of parts and the
// registration of a module's tables.
#include "script/bind/bindcall.h"

// Links holders into two chains, owner links checked by generation and keep-alive links checked
// for cycles, and copies module tables into an environment.
void CBindHolder::SetOwner(const ScriptValue& owner) {
  CBindHolder* holder = dynamic_cast<CBindHolder*>(owner.GetHolder());
  m_owner = holder ? owner : ScriptValue();
  m_ownerGeneration = holder ? holder->m_generation : 0;
}

CBindHolder* CBindHolder::Owner() const { return dynamic_cast<CBindHolder*>(m_owner.GetHolder()); }

bool CBindHolder::IsCurrent() const {
  for (const CBindHolder* part = this; part; part = part->Owner()) {
    const CBindHolder* owner = part->Owner();
    // With a part handed out at generation 0, an owner now at 1 fails here, as does an emptied
    // owner; one stale link up the chain is enough.
    if (owner && (owner->m_generation != part->m_ownerGeneration || !owner->GetObject())) return false;
  }
  return true;
}

bool CBindHolder::KeepAlive(const ScriptValue& other) {
  // If c keeps b and b keeps a, then a asking for c meets itself and is refused; that cycle would
  // never be freed.
  for (auto* h = dynamic_cast<CBindHolder*>(other.GetHolder()); h;
       h = dynamic_cast<CBindHolder*>(h->m_keepAlive.GetHolder()))
    if (h == this) return false;
  m_keepAlive = other;
  return true;
}

void DefineConstants(const BindConstant* table, size_t count, ScriptEnvironment* env) {
  for (size_t i = 0; i < count; ++i) DefineVariable(table[i].name, ScriptValue(table[i].value), env, false);
}

void DefineFunctions(const BindFunction* table, size_t count, ScriptEnvironment* env) {
  for (size_t i = 0; i < count; ++i) DefineFunction(table[i].name, table[i].function, env, false);
}
