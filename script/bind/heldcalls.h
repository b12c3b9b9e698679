// Script functions made from one member function of the object that the
// first argument holds (a holder class of bindcall.h): too few arguments or
// no such object give Null, as everywhere; otherwise the member is called
// and its answer converted. One template serves every client class whose
// members have the shape.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "script/bind/bindcall.h"

// The class of the objects a holder H holds.
template <class H>
using HeldClass = std::remove_pointer_t<decltype(std::declval<const H&>().Get())>;

// The object of argument 0 when at least `required` arguments are given,
// else null.
template <class H>
HeldClass<H>* HeldArg(const CBindArgs& args, int required) {
  return args.Has(required) ? args.Object<H>(0) : nullptr;
}

// A truth as the Integer 1 or 0.
inline ScriptValue TruthResult(bool value) { return ScriptValue(int32_t(value ? 1 : 0)); }

// (object) -> truth.
template <class H, bool (HeldClass<H>::*OP)()>
ScriptValue HeldTruth(ArgumentList& list, ScriptEnvironment* env) {
  auto* object = HeldArg<H>(CBindArgs(list, env), 1);
  return object ? TruthResult((object->*OP)()) : ScriptValue();
}

// (object, text) -> truth.
template <class H, bool (HeldClass<H>::*OP)(const std::string&)>
ScriptValue HeldTruth1(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  auto* object = HeldArg<H>(args, 2);
  return object ? TruthResult((object->*OP)(args.Value(1)->ToString())) : ScriptValue();
}

// (object, text, text) -> truth.
template <class H, bool (HeldClass<H>::*OP)(const std::string&, const std::string&)>
ScriptValue HeldTruth2(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  auto* object = HeldArg<H>(args, 3);
  return object ? TruthResult((object->*OP)(args.Value(1)->ToString(), args.Value(2)->ToString())) : ScriptValue();
}

// (object) -> text.
template <class H, std::string (HeldClass<H>::*OP)()>
ScriptValue HeldText(ArgumentList& list, ScriptEnvironment* env) {
  auto* object = HeldArg<H>(CBindArgs(list, env), 1);
  return object ? ScriptValue((object->*OP)()) : ScriptValue();
}
