// The checks and descriptions of a field definition that take a base: thin
// forms over the type-table ones, reading the table of the real base.
#include "dbcore/base/base.h"
#include "dbcore/field/fielddef.h"

namespace {

const CTypeMap* TypesOf(CBase* base) {
  CBase* real = base ? base->RealBase() : nullptr;
  return real ? &real->GetTypeMap() : nullptr;
}

}  // namespace

int CFieldBase::NeedLen(CBase* base) const {
  const CTypeMap* types = TypesOf(base);
  return types ? NeedLen(*types) : 0;
}

int CFieldBase::NeedDecimal(CBase* base) const {
  const CTypeMap* types = TypesOf(base);
  return types ? NeedDecimal(*types) : 0;
}

void CFieldBase::Validate(CBase* base) {
  if (base) ValidateKind(int(base->GetDbType()));
}

int CFieldBase::IsValid(CBase* base, CString* message) const {
  const CTypeMap* types = TypesOf(base);
  if (types) return IsValidFor(*types, message);
  const CTypeMap none;
  return IsValidFor(none, message);
}

void CFieldBase::Format(CString& text, CBase* base) const { Format(text, TypesOf(base)); }
