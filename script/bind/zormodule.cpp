// Module ZORZORClient: the rights server's calls for pages, as methods of a
// ZORClient object (which keeps the server's last error text) and as global
// functions on the configured server that keep nothing. One table row per
// function gives its name, its argument kinds, optional arguments with their
// defaults, fixed flags and the library operation; the compiler checks each
// row's kinds against the operation's parameter types, and the operation's
// return type gives the result's kind.
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "clients/zor/zorclient.h"
#include "script/bind/bindings.h"
#include "script/bind/toolholders.h"

namespace {

// Sizes both the slots of an operation and the argument array that CallRow fills, so a slot's
// index is valid in both. The widest specs in the table, those of Access, use 9. A spec with 11
// slots would not compile, because Op would write past the array during constant evaluation.
constexpr int ZOR_MAX_SLOTS = 10;

// One argument converted by its slot's kind.
struct CZorArg {
  // Stays empty when CallRow finds no value for a text slot; the slot's numeric default is not
  // used for text.
  std::string text;
  // Filled for kind 'i', and for kind 'n' too, with the number cut to a whole one, so that a
  // number slot can feed an integer parameter.
  long integer = 0;
  double number = 0.0;
  bool flag = false;
};

// The common shape of the Invoke instances. It hides the differing parameter lists of the
// operations, so one table can hold them all. The client is null for global rows, whose Call
// ignores it.
typedef ScriptValue (*ZOR_INVOKE)(CZORClient* client, const CZorArg* args);

// One parameter of an operation: kind 't' text, 'i' integer, 'n' number or
// 'f' flag; mode 'r' required, 'o' optional (absent or Null: the default)
// or 'x' fixed (no argument is read for it).
struct CZorSlot {
  // Set by Op from the first letter of the spec word and checked there against the parameter type;
  // CallRow switches on it to choose the conversion.
  char kind = 0;
  char mode = 0;
  // Op takes it from a single digit, so a spec can express 0 to 9 here. It stays 0 when the word
  // gives no digit, which makes false, 0 or 0.0 the default of a plain "[f]", "[i]" or "[n]".
  double value = 0.0;  // the default, or the fixed value
};

// The initialisers matter: an empty `{}` in a row gives an operation with a null invoke and no
// slots, and rows without a request or without a second overload rely on that.
struct CZorOp {
  // Null means that there is no operation. CallRow tests this on a row's `longer` before it looks
  // at the argument count; otherwise the required count of 0 in an empty operation would win for
  // nearly every call.
  ZOR_INVOKE invoke = nullptr;
  int count = 0;     // slots
  // Counts the slots of mode 'r' and leaves out the client of a method. For "t t t f:0" it is 3
  // while `count` is 4; for "t [f=1]" it is 1 while `count` is 2.
  int required = 0;  // arguments the call needs
  CZorSlot slots[ZOR_MAX_SLOTS] = {};
};

// The form decides how CallRow treats a row. New, Null and Zero are answered before an operation
// is looked at, so their rows leave both operations empty; Method and Global go on to argument
// conversion and need at least `op`.
enum ZOR_FORM {
  ZOR_NEW,     // ZORClient.New
  ZOR_SAME,    // the function of the row before, under another name
  // Resolved at compile time by Target, which steps back exactly one row. Such a row must
  // therefore directly follow the row it repeats, and that row must not be of this form itself.
  // Inserting a row between Connect and Disconnect would silently change what Disconnect calls.
  ZOR_NULL,    // no request: Null always
  ZOR_ZERO,    // no request: Integer 0 always
  ZOR_METHOD,  // the first argument is the client
  ZOR_GLOBAL,  // a temporary client on the configured server
};

// A row: `longer` (when it has an operation) is called instead of `op` when
// the arguments reach its required count; a Null counts as present.
struct CZorRow {
  // The name scripts use, which need not match the operation: the row "ZorBeginSearch" calls
  // ::BeginSearch.
  const char* name;
  int form;
  CZorOp op;
  // For operations with two overloads. Its required count has to be above that of `op`, as CallRow
  // prefers it whenever enough arguments are there; with equal counts `op` could not be reached.
  CZorOp longer;
};

// Declared but not defined, so an operation with a parameter type that has no specialisation below
// stops the compilation. A new parameter type needs a specialisation here, a matching branch in
// Pick and, unless it shares an existing kind, a case in CallRow.
template <class P>
struct CZorKind;
template <>
struct CZorKind<const std::string&> {
  static constexpr char kind = 't';
};
// The match is on the exact parameter type, so text taken by value needs its own entry beside text
// taken by const reference.
template <>
struct CZorKind<std::string> {
  static constexpr char kind = 't';
};
template <>
struct CZorKind<long> {
  static constexpr char kind = 'i';
};
template <>
struct CZorKind<bool> {
  static constexpr char kind = 'f';
};
template <>
struct CZorKind<double> {
  static constexpr char kind = 'n';
};

// Chooses the field of a converted argument by the parameter type of the operation, not by the
// slot's kind. That is how a slot of kind 'n' can serve a long parameter: CallRow has filled both
// number fields and this picks the whole one.
template <class P>
decltype(auto) Pick(const CZorArg& a) {
  using T = std::decay_t<P>;
  // The parentheses around a.text in the return count here: with decltype(auto) they make the
  // result a reference to the stored string, where a bare member name would return a copy. The
  // reference stays valid during the call because the array belongs to CallRow. The other branches
  // return plain values.
  if constexpr (std::is_same_v<T, std::string>)
    return (a.text);
  else if constexpr (std::is_same_v<T, long>)
    return a.integer;
  else if constexpr (std::is_same_v<T, bool>)
    return a.flag;
  else
    return a.number;
}

ScriptValue ZorResult(const std::string& text) { return ScriptValue(text); }
// The overload is chosen by the return type of the operation, so a truth value reaches the script
// as Integer 1 or 0.
ScriptValue ZorResult(bool truth) { return ScriptValue(int32_t(truth ? 1 : 0)); }
ScriptValue ZorResult(long number) { return ScriptValue(static_cast<int32_t>(number)); }
ScriptValue ZorResult(double number) { return ScriptValue(number); }
// Needed as an overload of its own: an unsigned short converts equally well to bool, long and
// double, so without it the call would be ambiguous. Widening to 32 bits keeps high ports
// positive, 65535 for example.
ScriptValue ZorResult(unsigned short port) { return ScriptValue(int32_t(port)); }

// Takes an operation's pointer type apart. The undefined primary template makes a pointer of any
// shape other than the three below a compile error.
template <class F>
struct CZorSignature;

// Holds what const and non-const methods have in common; the two specialisations of CZorSignature
// below only strip the pointer type down to the return type and the parameters.
template <class R, class... P>
struct CZorMethodSignature {
  static constexpr int count = sizeof...(P);
  // One kind letter per parameter, in order, then a 0. Three text parameters give 't', 't', 't',
  // 0. The extra element also keeps the array from having length zero for an operation without
  // parameters, which C++ does not allow.
  static constexpr char kinds[sizeof...(P) + 1] = {CZorKind<P>::kind..., 0};
  template <auto OP, size_t... I>
  static ScriptValue Call(CZORClient* client, [[maybe_unused]] const CZorArg* args, std::index_sequence<I...>) {
    return ZorResult((client->*OP)(Pick<P>(args[I])...));
  }
};

template <class R, class... P>
struct CZorSignature<R (CZORClient::*)(P...)> : CZorMethodSignature<R, P...> {};
template <class R, class... P>
struct CZorSignature<R (CZORClient::*)(P...) const> : CZorMethodSignature<R, P...> {};

// The one-shot functions: the configured server first.
template <class R, class... P>
struct CZorSignature<R (*)(const std::string&, unsigned short, P...)> {
  // Counts the parameters after address and port. Those two come from the configuration and get no
  // slot: ::Login takes five parameters, but its spec "t t t" has three words.
  static constexpr int count = sizeof...(P);
  static constexpr char kinds[sizeof...(P) + 1] = {CZorKind<P>::kind..., 0};
  template <auto OP, size_t... I>
  static ScriptValue Call(CZORClient*, [[maybe_unused]] const CZorArg* args, std::index_sequence<I...>) {
    // Read anew on each call, so no server setting is kept between calls here. The local copy
    // lives until the operation has returned, which keeps the address valid for a reference
    // parameter.
    const ServerDefaults server = GetZORServerDefaults();
    return ZorResult(OP(server.address, server.port, Pick<P>(args[I])...));
  }
};

// Each operation gets its own instance, and the address of that instance is what a CZorOp stores.
// Since the operation is a template argument, the call is bound at compile time and no lookup by
// name takes place when a script runs.
template <auto OP>
ScriptValue Invoke(CZORClient* client, const CZorArg* args) {
  using S = CZorSignature<decltype(OP)>;
  return S::template Call<OP>(client, args, std::make_index_sequence<S::count>());
}

// The operation with its slots read from `spec`: one word per parameter, in
// order; "t", "i", "n" or "f" required, "[f]" optional with the kind's zero
// as default, "[f=1]" with a default of one digit, "f:0" fixed. A number may
// feed an integer parameter (cut toward zero); any other mismatch with the
// operation's parameters stops the compilation.
template <auto OP>
consteval CZorOp Op(const char* spec) {
  using S = CZorSignature<decltype(OP)>;
  // Because the function is consteval, this whole parse happens in the compiler. A throw reached
  // on the way cannot be part of a constant expression, so a bad spec is a compile error rather
  // than an exception at run time.
  CZorOp op;
  op.invoke = &Invoke<OP>;
  bool optional = false;
  for (const char* p = spec; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    // Checked before the slot is filled, because kinds[count] is the closing 0 and no real
    // parameter. An empty spec never gets here and suits operations without parameters.
    if (op.count == S::count) throw "more slots than the operation has parameters";
    CZorSlot& slot = op.slots[op.count];
    const bool bracket = *p == '[';
    if (bracket) ++p;
    slot.kind = *p++;
    // A provisional mode: a bare letter is required until a following ':' turns it into a fixed
    // slot.
    slot.mode = bracket ? 'o' : 'r';
    if (*p == ':' && !bracket) {
      slot.mode = 'x';
      // One digit is read, and p moves past the mark and the digit. For "f:0" the value becomes 0
      // and p stands behind the word.
      slot.value = p[1] - '0';
      p += 2;
    } else if (*p == '=' && bracket) {
      // Traced for "[n=1]": the bracket is skipped, the kind is 'n', p stands on '=', the value
      // becomes 1, and after the step p stands on ']', which the check below consumes.
      slot.value = p[1] - '0';
      p += 2;
    }
    if (bracket && *p++ != ']') throw "an optional slot without its ']'";
    // The letter wanted by the parameter at this position. The one tolerated difference is 'n' for
    // 'i'; the reverse is refused, as CallRow leaves the `number` field untouched for an 'i' slot
    // and a double parameter would receive 0.
    const char want = S::kinds[op.count];
    if (slot.kind != want && !(slot.kind == 'n' && want == 'i')) throw "a slot's kind differs from its parameter's";
    // Arguments are matched by position, and CallRow only compares their number with `required`.
    // That comparison is sound only while the required arguments come first, so a required word
    // after an optional one is refused. Fixed slots take no argument and do not disturb the order.
    if (slot.mode == 'o') optional = true;
    if (slot.mode == 'r') {
      if (optional) throw "a required slot after an optional one";
      ++op.required;
    }
    ++op.count;
  }
  // Without this check a missing word would go unnoticed, and the last parameters would receive
  // the empty text, 0 or false of an unfilled CZorArg.
  if (op.count != S::count) throw "fewer slots than the operation has parameters";
  return op;
}

// The overloads chosen by the number of arguments.
typedef long (CZORClient::*ZOR_M_LONG_T)(const std::string&);
// The address of an overloaded function has no single type, so it cannot be passed to Op directly.
// The static_cast to one of these types names the overload meant, and the spec beside it must then
// fit that overload's parameters.
typedef long (CZORClient::*ZOR_M_LONG_TT)(const std::string&, const std::string&);
typedef std::string (CZORClient::*ZOR_M_TEXT_T)(const std::string&);
typedef std::string (CZORClient::*ZOR_M_TEXT_TT)(const std::string&, const std::string&);
typedef std::string (CZORClient::*ZOR_M_TEXT_TTT)(const std::string&, const std::string&, const std::string&);
// The types for global functions spell out the address and port parameters, although CZorSignature
// removes them again, since a cast has to name the complete function type.
typedef long (*ZOR_G_LONG_T)(const std::string&, unsigned short, const std::string&);
typedef long (*ZOR_G_LONG_TT)(const std::string&, unsigned short, const std::string&, const std::string&);
typedef std::string (*ZOR_G_TEXT_T)(const std::string&, unsigned short, const std::string&);
typedef std::string (*ZOR_G_TEXT_TT)(const std::string&, unsigned short, const std::string&, const std::string&);
typedef std::string (*ZOR_G_TEXT_TTT)(const std::string&, unsigned short, const std::string&, const std::string&,
                                      const std::string&);

// Every function of the module, in registration order.
constexpr CZorRow ZOR_ROWS[] = {
    {"ZORClient.New", ZOR_NEW, {}, {}},
    {"ZORClient.Connect", ZOR_METHOD, Op<&CZORClient::Connect>(""), {}},
    {"ZORClient.Disconnect", ZOR_SAME, {}, {}},
    {"ZORClient.Login", ZOR_METHOD, Op<&CZORClient::Login>("t t t"), {}},
    {"ZORClient.Logout", ZOR_METHOD, Op<&CZORClient::Logout>("t"), {}},
    {"ZORClient.Update", ZOR_METHOD, Op<&CZORClient::Update>("t"), {}},
    {"ZORClient.UpdateZORCache", ZOR_NULL, {}, {}},
    {"ZORClient.Call", ZOR_METHOD, Op<&CZORClient::Call>("t [f=1]"), {}},
    {"ZORClient.Called", ZOR_METHOD, Op<&CZORClient::Called>("t"), {}},
    {"ZORClient.Expired", ZOR_METHOD, Op<&CZORClient::Expired>("t"), {}},
    {"ZORClient.CountLogin", ZOR_METHOD, Op<&CZORClient::CountLogin>(""), {}},
    {"ZORClient.CountUser", ZOR_METHOD, Op<&CZORClient::CountUser>(""), {}},
    {"ZORClient.CountGroupUser", ZOR_METHOD, Op<&CZORClient::CountGroupUser>("t t"), {}},
    {"ZORClient.CountAllUser", ZOR_METHOD, Op<&CZORClient::CountAllUser>("t"), {}},
    {"ZORClient.CountLoginID", ZOR_METHOD, Op<&CZORClient::CountLoginID>("t"), {}},
    {"ZORClient.CountResourceID", ZOR_METHOD, Op<static_cast<ZOR_M_LONG_T>(&CZORClient::CountResourceID)>("t"),
     Op<static_cast<ZOR_M_LONG_TT>(&CZORClient::CountResourceID)>("t t")},
    {"ZORClient.GetLoginID", ZOR_METHOD, Op<&CZORClient::GetLoginID>("t t"), {}},
    {"ZORClient.GetResourceID", ZOR_METHOD, Op<static_cast<ZOR_M_TEXT_T>(&CZORClient::GetResourceID)>("t"),
     Op<static_cast<ZOR_M_TEXT_TT>(&CZORClient::GetResourceID)>("t t")},
    {"ZORClient.GetUserAttribute", ZOR_METHOD, Op<&CZORClient::GetUserAttribute>("t t [f]"), {}},
    {"ZORClient.GetUserAttributeByUserID", ZOR_METHOD, Op<&CZORClient::GetUserAttributeByUserID>("t t t [f]"), {}},
    {"ZORClient.GetGroupAttribute", ZOR_METHOD, Op<&CZORClient::GetGroupAttribute>("t t t [f]"), {}},
    {"ZORClient.GetResourceAttribute", ZOR_METHOD, Op<&CZORClient::GetResourceAttribute>("t t t [f]"), {}},
    {"ZORClient.GetOperateAttribute", ZOR_METHOD, Op<&CZORClient::GetOperateAttribute>("t t t [f]"), {}},
    {"ZORClient.GetServerAttribute", ZOR_METHOD, Op<&CZORClient::GetServerAttribute>("t [f]"), {}},
    {"ZORClient.GetUserStat", ZOR_METHOD, Op<&CZORClient::GetUserStat>("t t [f]"), {}},
    {"ZORClient.GetUserStatByUserID", ZOR_METHOD, Op<&CZORClient::GetUserStatByUserID>("t t t [f]"), {}},
    {"ZORClient.GetResourceStat", ZOR_METHOD, Op<&CZORClient::GetResourceStat>("t t t [f]"), {}},
    {"ZORClient.GetUserExtAttribute", ZOR_METHOD, Op<&CZORClient::GetUserExtAttribute>("t t [f]"), {}},
    {"ZORClient.SetUserExtAttribute", ZOR_METHOD, Op<&CZORClient::SetUserExtAttribute>("t t t [f]"), {}},
    {"ZORClient.Authenticate", ZOR_METHOD, Op<static_cast<ZOR_M_TEXT_TT>(&CZORClient::Authenticate)>("t t"),
     Op<static_cast<ZOR_M_TEXT_TTT>(&CZORClient::Authenticate)>("t t t")},
    {"ZORClient.AuthenticateByUser", ZOR_METHOD, Op<&CZORClient::AuthenticateByUser>("t t t"), {}},
    {"ZORClient.Access", ZOR_METHOD, Op<&CZORClient::Access>("t t [i] [n] [i] [n] [i] [n] [n=1]"), {}},
    {"ZORClient.KillLogin", ZOR_METHOD, Op<&CZORClient::KillLogin>("t t t"), {}},
    {"ZORClient.CountSchedule", ZOR_METHOD, Op<&CZORClient::CountSchedule>("t"), {}},
    {"ZORClient.ListSchedule", ZOR_METHOD, Op<&CZORClient::ListSchedule>("t [f]"), {}},
    {"ZORClient.GetSchedule", ZOR_METHOD, Op<&CZORClient::GetSchedule>("t [f]"), {}},
    {"ZORClient.InsertSchedule", ZOR_METHOD, Op<&CZORClient::InsertSchedule>("t t i"), {}},
    {"ZORClient.DeleteSchedule", ZOR_METHOD, Op<&CZORClient::DeleteSchedule>("t t"), {}},
    {"ZORClient.StartSchedule", ZOR_METHOD, Op<&CZORClient::StartSchedule>("t t"), {}},
    {"ZORClient.StopSchedule", ZOR_METHOD, Op<&CZORClient::StopSchedule>("t t"), {}},
    {"ZORClient.AddUser", ZOR_METHOD, Op<&CZORClient::AddUser>("t t t t"), {}},
    {"ZORClient.DeleteUser", ZOR_METHOD, Op<&CZORClient::DeleteUser>("t t"), {}},
    {"ZORClient.ListUser", ZOR_METHOD, Op<&CZORClient::ListUser>("t t t f:0"), {}},
    {"ZORClient.SetUserAttribute", ZOR_METHOD, Op<&CZORClient::SetUserAttribute>("t t t [f]"), {}},
    {"ZORClient.SetUserAttributeByUserID", ZOR_METHOD, Op<&CZORClient::SetUserAttributeByUserID>("t t t t [f]"), {}},
    {"ZORClient.SetGroupAttribute", ZOR_METHOD, Op<&CZORClient::SetGroupAttribute>("t t t t [f]"), {}},
    {"ZORClient.SetResourceAttribute", ZOR_METHOD, Op<&CZORClient::SetResourceAttribute>("t t t t [f]"), {}},
    {"ZORClient.GetRootResourceID", ZOR_METHOD, Op<&CZORClient::GetRootResourceID>(""), {}},
    {"ZORClient.GetChildResourceID", ZOR_METHOD, Op<&CZORClient::GetChildResourceID>("t t t t f:0"), {}},
    {"ZORClient.GetParentResourceID", ZOR_METHOD, Op<&CZORClient::GetParentResourceID>("t t"), {}},
    {"ZORClient.AddResource", ZOR_METHOD, Op<&CZORClient::AddResource>("t t t t"), {}},
    {"ZORClient.SetResourceGroup", ZOR_METHOD, Op<&CZORClient::SetResourceGroup>("t t t"), {}},
    {"ZORClient.GetResourceGroup", ZOR_METHOD, Op<&CZORClient::GetResourceGroup>("t t"), {}},
    {"ZORClient.DeleteResource", ZOR_METHOD, Op<&CZORClient::DeleteResource>("t t [f]"), {}},
    {"ZORClient.ListGroup", ZOR_METHOD, Op<&CZORClient::ListGroup>("t t f:0"), {}},
    {"ZORClient.GetUserProperty", ZOR_METHOD, Op<&CZORClient::GetUserProperty>("t t"), {}},
    {"ZORClient.ListLogicGroup", ZOR_METHOD, Op<&CZORClient::ListLogicGroup>("f:0"), {}},
    {"ZORClient.SetUserPassword", ZOR_METHOD, Op<&CZORClient::SetUserPassword>("t t t"), {}},
    {"ZORClient.SetUserGroup", ZOR_METHOD, Op<&CZORClient::SetUserGroup>("t t t"), {}},
    {"ZORClient.AddGroup", ZOR_METHOD, Op<&CZORClient::AddGroup>("t t"), {}},
    {"ZORClient.DeleteGroup", ZOR_METHOD, Op<&CZORClient::DeleteGroup>("t t"), {}},
    {"ZORClient.GetRightAttribute", ZOR_METHOD, Op<&CZORClient::GetRightAttribute>("t t t t [f]"), {}},
    {"ZORClient.SetRightAttribute", ZOR_METHOD, Op<&CZORClient::SetRightAttribute>("t t t t t [f]"), {}},
    {"ZORClient.ListResourceUser", ZOR_METHOD, Op<&CZORClient::ListResourceUser>("t t f:0"), {}},
    {"ZORClient.ListUserResource", ZOR_METHOD, Op<&CZORClient::ListUserResource>("t t f:0"), {}},
    {"ZORClient.GetResourceRight", ZOR_METHOD, Op<&CZORClient::GetResourceRight>("t t t"), {}},
    {"ZORClient.AddResourceRight", ZOR_METHOD, Op<&CZORClient::AddResourceRight>("t t t t t"), {}},
    {"ZORClient.DeleteResourceRight", ZOR_METHOD, Op<&CZORClient::DeleteResourceRight>("t t t"), {}},
    {"ZORClient.SetResourceRight", ZOR_METHOD, Op<&CZORClient::SetResourceRight>("t t t t t"), {}},
    {"ZORClient.ModifyResourceRight", ZOR_METHOD, Op<&CZORClient::ModifyResourceRight>("t t t t t t t"), {}},
    {"ZORClient.ListAttribute", ZOR_METHOD, Op<&CZORClient::ListAttribute>("t f:0"), {}},
    {"ZORClient.ListStandardAttribute", ZOR_METHOD, Op<&CZORClient::ListStandardAttribute>("t f:0"), {}},
    {"ZORClient.ListExtendedAttribute", ZOR_METHOD, Op<&CZORClient::ListExtendedAttribute>("t f:0"), {}},
    {"ZORClient.ListLogonUser", ZOR_METHOD, Op<&CZORClient::ListLogonUser>("t t t f:0"), {}},
    {"ZORClient.GetAccountType", ZOR_METHOD, Op<&CZORClient::GetAccountType>("t t"), {}},
    {"ZORClient.GetDict", ZOR_METHOD, Op<&CZORClient::GetDict>("t t t t"), {}},
    {"ZORClient.SetDict", ZOR_METHOD, Op<&CZORClient::SetDict>("t t t t t"), {}},
    {"ZORClient.AddDict", ZOR_METHOD, Op<&CZORClient::AddDict>("t t t t t"), {}},
    {"ZORClient.DeleteDict", ZOR_METHOD, Op<&CZORClient::DeleteDict>("t t t t"), {}},
    {"ZORClient.GetLoginAttribute", ZOR_METHOD, Op<&CZORClient::GetLoginAttribute>("t t t [f]"), {}},
    {"ZORClient.SetLoginAttribute", ZOR_METHOD, Op<&CZORClient::SetLoginAttribute>("t t t t [f]"), {}},
    {"ZORClient.GetTopResource", ZOR_METHOD, Op<&CZORClient::GetTopResource>("t"), {}},
    {"ZORClient.SynchronizeUser", ZOR_METHOD, Op<&CZORClient::SynchronizeUser>("t"), {}},
    {"ZORClient.SetSynchronizationInterval", ZOR_METHOD, Op<&CZORClient::SetSynchronizationInterval>("t i"), {}},
    {"ZORClient.BeginSearch", ZOR_METHOD, Op<&CZORClient::BeginSearch>("t t t f:0"), {}},
    {"ZORClient.EndSearch", ZOR_METHOD, Op<&CZORClient::EndSearch>("t t"), {}},
    {"ZORClient.SearchFirst", ZOR_METHOD, Op<&CZORClient::SearchFirst>("t t i"), {}},
    {"ZORClient.SearchLast", ZOR_METHOD, Op<&CZORClient::SearchLast>("t t i"), {}},
    {"ZORClient.SearchPrev", ZOR_METHOD, Op<&CZORClient::SearchPrev>("t t i"), {}},
    {"ZORClient.SearchNext", ZOR_METHOD, Op<&CZORClient::SearchNext>("t t i"), {}},
    {"ZORClient.RefreshSearch", ZOR_METHOD, Op<&CZORClient::RefreshSearch>("t t"), {}},
    {"ZORClient.GetLogAttribute", ZOR_METHOD, Op<&CZORClient::GetLogAttribute>("t t t t [f]"), {}},
    {"ZORClient.OpenKey", ZOR_METHOD, Op<&CZORClient::OpenKey>("t t [f]"), {}},
    {"ZORClient.OpenRelativeKey", ZOR_METHOD, Op<&CZORClient::OpenRelativeKey>("t i t [f]"), {}},
    {"ZORClient.ListKeys", ZOR_METHOD, Op<&CZORClient::ListKeys>("t i t f:1"), {}},
    {"ZORClient.AddKey", ZOR_METHOD, Op<&CZORClient::AddKey>("t i t"), {}},
    {"ZORClient.DeleteRelativeKey", ZOR_METHOD, Op<&CZORClient::DeleteRelativeKey>("t i t"), {}},
    {"ZORClient.DeleteKey", ZOR_METHOD, Op<&CZORClient::DeleteKey>("t i"), {}},
    {"ZORClient.RenameKey", ZOR_METHOD, Op<&CZORClient::RenameKey>("t i t t"), {}},
    {"ZORClient.AddLog", ZOR_METHOD, Op<&CZORClient::AddLog>("t t"), {}},
    {"ZORClient.Charge", ZOR_METHOD, Op<&CZORClient::Charge>("t t n"), {}},
    {"ZORClient.ListProperties", ZOR_METHOD, Op<&CZORClient::ListProperties>("t i t [f=1]"), {}},
    {"ZORClient.AccessEx", ZOR_METHOD, Op<&CZORClient::AccessEx>("t t t [i] [n] [n=1]"), {}},
    {"ZORClient.GetParentResourceName", ZOR_METHOD, Op<&CZORClient::GetParentResourceName>("t t"), {}},
    {"ZORClient.DeleteResourceRightForcibly", ZOR_METHOD, Op<&CZORClient::DeleteResourceRightForcibly>("t t t"), {}},
    {"ZORClient.ListResourceRight", ZOR_METHOD, Op<&CZORClient::ListResourceRight>("t t t [f]"), {}},
    {"ZORClient.GetDefaultUserByIP", ZOR_METHOD, Op<&CZORClient::GetDefaultUserByIP>("t t t t t"), {}},
    {"ZORClient.CountAllUserByPattern", ZOR_METHOD, Op<&CZORClient::CountAllUserByPattern>("t t t"), {}},
    {"ZORClient.GetUsersByPattern", ZOR_METHOD, Op<&CZORClient::GetUsersByPattern>("t t t i i"), {}},
    {"ZORClient.GetSearchResults", ZOR_METHOD, Op<&CZORClient::GetSearchResults>("t t i i"), {}},
    {"ZORClient.GetServerTime", ZOR_METHOD, Op<&CZORClient::GetServerTime>("t"), {}},
    {"ZORClient.CheckLoginID", ZOR_METHOD, Op<&CZORClient::CheckLoginID>("t t t"), {}},
    {"ZORClient.GetLogDateRange", ZOR_METHOD, Op<&CZORClient::GetLogDateRange>("t t"), {}},
    {"ZORClient.ExistResource", ZOR_METHOD, Op<&CZORClient::ExistResource>("t t"), {}},
    {"ZORClient.GetUserStatByDateRange", ZOR_METHOD, Op<&CZORClient::GetUserStatByDateRange>("t t t i"), {}},
    {"ZORClient.GetResourceStatByDateRange", ZOR_METHOD, Op<&CZORClient::GetResourceStatByDateRange>("t t t i"), {}},
    {"ZORClient.BeginStat", ZOR_METHOD, Op<&CZORClient::BeginStat>("t t t t t t [f]"), {}},
    {"ZORClient.EndStat", ZOR_METHOD, Op<&CZORClient::EndStat>("t t"), {}},
    {"ZORClient.GetStatResults", ZOR_METHOD, Op<&CZORClient::GetStatResults>("t t i i"), {}},
    {"ZORClient.ExistUser", ZOR_METHOD, Op<&CZORClient::ExistUser>("t t"), {}},
    {"ZORClient.ExistUserGroup", ZOR_METHOD, Op<&CZORClient::ExistUserGroup>("t t"), {}},
    {"ZORClient.ExistUserStat", ZOR_METHOD, Op<&CZORClient::ExistUserStat>("t t t t"), {}},
    {"ZORClient.ExistResourceStat", ZOR_METHOD, Op<&CZORClient::ExistResourceStat>("t t t t"), {}},
    {"ZORClient.ExistResourceRight", ZOR_METHOD, Op<&CZORClient::ExistResourceRight>("t t t"), {}},
    {"ZORClient.GetUserResourceCharge", ZOR_METHOD, Op<&CZORClient::GetUserResourceCharge>("t t"), {}},
    {"ZORClient.GetUserResourceChargeByUser", ZOR_METHOD, Op<&CZORClient::GetUserResourceChargeByUser>("t t t"), {}},
    {"ZORClient.DeleteUserStat", ZOR_METHOD, Op<&CZORClient::DeleteUserStat>("t t t t"), {}},
    {"ZORClient.DeleteResourceStat", ZOR_METHOD, Op<&CZORClient::DeleteResourceStat>("t t t t"), {}},
    {"ZORClient.GetAddress", ZOR_METHOD, Op<&CZORClient::GetAddress>(""), {}},
    {"ZORClient.GetPort", ZOR_METHOD, Op<&CZORClient::GetPort>(""), {}},
    {"ZORClient.TestConnect", ZOR_METHOD, Op<&CZORClient::TestConnect>(""), {}},
    {"ZORClient.GetUserStatAttribute", ZOR_METHOD, Op<&CZORClient::GetUserStatAttribute>("t t t t t [f]"), {}},
    {"ZORClient.GetResourceStatAttribute", ZOR_METHOD, Op<&CZORClient::GetResourceStatAttribute>("t t t t t [f]"), {}},
    {"ZORClient.GetUserResourceStatAttribute",
     ZOR_METHOD,
     Op<&CZORClient::GetUserResourceStatAttribute>("t t t t t t f"),
     {}},
    {"ZORClient.GetUserResourceStatByDateRange",
     ZOR_METHOD,
     Op<&CZORClient::GetUserResourceStatByDateRange>("t t t t i"),
     {}},
    {"ZORClient.GetUserResourceStat", ZOR_METHOD, Op<&CZORClient::GetUserResourceStat>("t t t [f]"), {}},
    {"ZORClient.DeleteUserResourceStat", ZOR_METHOD, Op<&CZORClient::DeleteUserResourceStat>("t t t t t"), {}},
    {"ZORClient.GetUserResourceStatByUserID",
     ZOR_METHOD,
     Op<&CZORClient::GetUserResourceStatByUserID>("t t t t [f]"),
     {}},
    {"ZORClient.ExistUserResourceStat", ZOR_METHOD, Op<&CZORClient::ExistUserResourceStat>("t t t t t"), {}},
    {"ZORClient.SetUserStatAttribute", ZOR_METHOD, Op<&CZORClient::SetUserStatAttribute>("t t t t t t f"), {}},
    {"ZORClient.SetResourceStatAttribute", ZOR_METHOD, Op<&CZORClient::SetResourceStatAttribute>("t t t t t t f"), {}},
    {"ZORClient.SetUserResourceStatAttribute",
     ZOR_METHOD,
     Op<&CZORClient::SetUserResourceStatAttribute>("t t t t t t t f"),
     {}},
    {"ZORClient.GetStatDateRange", ZOR_METHOD, Op<&CZORClient::GetStatDateRange>("t t t t"), {}},
    {"ZORClient.GetLastError", ZOR_METHOD, Op<&CZORClient::GetLastError>(""), {}},
    // the global functions, on the configured server
    {"Login", ZOR_GLOBAL, Op<&::Login>("t t t"), {}},
    {"Logout", ZOR_GLOBAL, Op<&::Logout>("t"), {}},
    {"Update", ZOR_GLOBAL, Op<&::Update>("t"), {}},
    {"UpdateZORCache", ZOR_ZERO, {}, {}},
    {"Call", ZOR_GLOBAL, Op<&::Call>("t [f=1]"), {}},
    {"Called", ZOR_GLOBAL, Op<&::Called>("t"), {}},
    {"Expired", ZOR_GLOBAL, Op<&::Expired>("t"), {}},
    {"CountLogin", ZOR_GLOBAL, Op<&::CountLogin>(""), {}},
    {"CountUser", ZOR_GLOBAL, Op<&::CountUser>(""), {}},
    {"CountGroupUser", ZOR_GLOBAL, Op<&::CountGroupUser>("t t"), {}},
    {"CountAllUser", ZOR_GLOBAL, Op<&::CountAllUser>("t"), {}},
    {"CountLoginID", ZOR_GLOBAL, Op<&::CountLoginID>("t"), {}},
    {"CountResourceID", ZOR_GLOBAL, Op<static_cast<ZOR_G_LONG_T>(&::CountResourceID)>("t"),
     Op<static_cast<ZOR_G_LONG_TT>(&::CountResourceID)>("t t")},
    {"GetLoginID", ZOR_GLOBAL, Op<&::GetLoginID>("t t"), {}},
    {"GetResourceID", ZOR_GLOBAL, Op<static_cast<ZOR_G_TEXT_T>(&::GetResourceID)>("t"),
     Op<static_cast<ZOR_G_TEXT_TT>(&::GetResourceID)>("t t")},
    {"GetUserAttribute", ZOR_GLOBAL, Op<&::GetUserAttribute>("t t [f]"), {}},
    {"GetUserAttributeByUserID", ZOR_GLOBAL, Op<&::GetUserAttributeByUserID>("t t t [f]"), {}},
    {"GetGroupAttribute", ZOR_GLOBAL, Op<&::GetGroupAttribute>("t t t [f]"), {}},
    {"GetResourceAttribute", ZOR_GLOBAL, Op<&::GetResourceAttribute>("t t t [f]"), {}},
    {"GetOperateAttribute", ZOR_GLOBAL, Op<&::GetOperateAttribute>("t t t [f]"), {}},
    {"GetServerAttribute", ZOR_GLOBAL, Op<&::GetServerAttribute>("t [f]"), {}},
    {"GetUserStat", ZOR_GLOBAL, Op<&::GetUserStat>("t t [f]"), {}},
    {"GetUserStatByUserID", ZOR_GLOBAL, Op<&::GetUserStatByUserID>("t t t [f]"), {}},
    {"GetResourceStat", ZOR_GLOBAL, Op<&::GetResourceStat>("t t t [f]"), {}},
    {"GetUserExtAttribute", ZOR_GLOBAL, Op<&::GetUserExtAttribute>("t t [f]"), {}},
    {"SetUserExtAttribute", ZOR_GLOBAL, Op<&::SetUserExtAttribute>("t t t [f]"), {}},
    {"Authenticate", ZOR_GLOBAL, Op<static_cast<ZOR_G_TEXT_TT>(&::Authenticate)>("t t"),
     Op<static_cast<ZOR_G_TEXT_TTT>(&::Authenticate)>("t t t")},
    {"AuthenticateByUser", ZOR_GLOBAL, Op<&::AuthenticateByUser>("t t t"), {}},
    {"Access", ZOR_GLOBAL, Op<&::Access>("t t [i] [n] [i] [n] [i] [n] [n=1]"), {}},
    {"KillLogin", ZOR_GLOBAL, Op<&::KillLogin>("t t t"), {}},
    {"CountSchedule", ZOR_GLOBAL, Op<&::CountSchedule>("t"), {}},
    {"ListSchedule", ZOR_GLOBAL, Op<&::ListSchedule>("t [f]"), {}},
    {"GetSchedule", ZOR_GLOBAL, Op<&::GetSchedule>("t [f]"), {}},
    {"InsertSchedule", ZOR_GLOBAL, Op<&::InsertSchedule>("t t i"), {}},
    {"DeleteSchedule", ZOR_GLOBAL, Op<&::DeleteSchedule>("t t"), {}},
    {"StartSchedule", ZOR_GLOBAL, Op<&::StartSchedule>("t t"), {}},
    {"StopSchedule", ZOR_GLOBAL, Op<&::StopSchedule>("t t"), {}},
    {"AddUser", ZOR_GLOBAL, Op<&::AddUser>("t t t t"), {}},
    {"DeleteUser", ZOR_GLOBAL, Op<&::DeleteUser>("t t"), {}},
    {"ListUser", ZOR_GLOBAL, Op<&::ListUser>("t t t [f]"), {}},
    {"SetUserAttribute", ZOR_GLOBAL, Op<&::SetUserAttribute>("t t t [f]"), {}},
    {"SetUserAttributeByUserID", ZOR_GLOBAL, Op<&::SetUserAttributeByUserID>("t t t t [f]"), {}},
    {"SetGroupAttribute", ZOR_GLOBAL, Op<&::SetGroupAttribute>("t t t t [f]"), {}},
    {"SetResourceAttribute", ZOR_GLOBAL, Op<&::SetResourceAttribute>("t t t t [f]"), {}},
    {"GetRootResourceID", ZOR_GLOBAL, Op<&::GetRootResourceID>(""), {}},
    {"GetChildResourceID", ZOR_GLOBAL, Op<&::GetChildResourceID>("t t t t [f]"), {}},
    {"GetParentResourceID", ZOR_GLOBAL, Op<&::GetParentResourceID>("t t"), {}},
    {"AddResource", ZOR_GLOBAL, Op<&::AddResource>("t t t t"), {}},
    {"SetResourceGroup", ZOR_GLOBAL, Op<&::SetResourceGroup>("t t t"), {}},
    {"GetResourceGroup", ZOR_GLOBAL, Op<&::GetResourceGroup>("t t"), {}},
    {"DeleteResource", ZOR_GLOBAL, Op<&::DeleteResource>("t t [f]"), {}},
    {"ListGroup", ZOR_GLOBAL, Op<&::ListGroup>("t t f:0"), {}},
    {"GetUserProperty", ZOR_GLOBAL, Op<&::GetUserProperty>("t t"), {}},
    {"ListLogicGroup", ZOR_GLOBAL, Op<&::ListLogicGroup>("[f]"), {}},
    {"SetUserPassword", ZOR_GLOBAL, Op<&::SetUserPassword>("t t t"), {}},
    {"SetUserGroup", ZOR_GLOBAL, Op<&::SetUserGroup>("t t t"), {}},
    {"AddGroup", ZOR_GLOBAL, Op<&::AddGroup>("t t"), {}},
    {"DeleteGroup", ZOR_GLOBAL, Op<&::DeleteGroup>("t t"), {}},
    {"GetRightAttribute", ZOR_GLOBAL, Op<&::GetRightAttribute>("t t t t [f]"), {}},
    {"SetRightAttribute", ZOR_GLOBAL, Op<&::SetRightAttribute>("t t t t t [f]"), {}},
    {"ListResourceUser", ZOR_GLOBAL, Op<&::ListResourceUser>("t t f:0"), {}},
    {"ListUserResource", ZOR_GLOBAL, Op<&::ListUserResource>("t t f:0"), {}},
    {"GetResourceRight", ZOR_GLOBAL, Op<&::GetResourceRight>("t t t"), {}},
    {"AddResourceRight", ZOR_GLOBAL, Op<&::AddResourceRight>("t t t t t"), {}},
    {"DeleteResourceRight", ZOR_GLOBAL, Op<&::DeleteResourceRight>("t t t"), {}},
    {"SetResourceRight", ZOR_GLOBAL, Op<&::SetResourceRight>("t t t t t"), {}},
    {"ModifyResourceRight", ZOR_GLOBAL, Op<&::ModifyResourceRight>("t t t t t t t"), {}},
    {"ListAttribute", ZOR_GLOBAL, Op<&::ListAttribute>("t [f]"), {}},
    {"ListStandardAttribute", ZOR_GLOBAL, Op<&::ListStandardAttribute>("t [f]"), {}},
    {"ListExtendedAttribute", ZOR_GLOBAL, Op<&::ListExtendedAttribute>("t [f]"), {}},
    {"ListLogonUser", ZOR_GLOBAL, Op<&::ListLogonUser>("t t t f:0"), {}},
    {"GetAccountType", ZOR_GLOBAL, Op<&::GetAccountType>("t t"), {}},
    {"GetDict", ZOR_GLOBAL, Op<&::GetDict>("t t t t"), {}},
    {"SetDict", ZOR_GLOBAL, Op<&::SetDict>("t t t t t"), {}},
    {"AddDict", ZOR_GLOBAL, Op<&::AddDict>("t t t t t"), {}},
    {"DeleteDict", ZOR_GLOBAL, Op<&::DeleteDict>("t t t t"), {}},
    {"GetLoginAttribute", ZOR_GLOBAL, Op<&::GetLoginAttribute>("t t t [f]"), {}},
    {"SetLoginAttribute", ZOR_GLOBAL, Op<&::SetLoginAttribute>("t t t t [f]"), {}},
    {"GetTopResource", ZOR_GLOBAL, Op<&::GetTopResource>("t"), {}},
    {"SynchronizeUser", ZOR_GLOBAL, Op<&::SynchronizeUser>("t"), {}},
    {"SetSynchronizationInterval", ZOR_GLOBAL, Op<&::SetSynchronizationInterval>("t i"), {}},
    {"ZorBeginSearch", ZOR_GLOBAL, Op<&::BeginSearch>("t t t [f]"), {}},
    {"ZorEndSearch", ZOR_GLOBAL, Op<&::EndSearch>("t t"), {}},
    {"ZorSearchFirst", ZOR_GLOBAL, Op<&::SearchFirst>("t t i"), {}},
    {"ZorSearchLast", ZOR_GLOBAL, Op<&::SearchLast>("t t i"), {}},
    {"ZorSearchPrev", ZOR_GLOBAL, Op<&::SearchPrev>("t t i"), {}},
    {"ZorSearchNext", ZOR_GLOBAL, Op<&::SearchNext>("t t i"), {}},
    {"ZorRefreshSearch", ZOR_GLOBAL, Op<&::RefreshSearch>("t t"), {}},
    {"GetLogAttribute", ZOR_GLOBAL, Op<&::GetLogAttribute>("t t t t [f]"), {}},
    {"OpenKey", ZOR_GLOBAL, Op<&::OpenKey>("t t [f]"), {}},
    {"OpenRelativeKey", ZOR_GLOBAL, Op<&::OpenRelativeKey>("t i t [f]"), {}},
    {"CloseKey", ZOR_GLOBAL, Op<&::CloseKey>("t i"), {}},
    {"ListKeys", ZOR_GLOBAL, Op<&::ListKeys>("t i t [f]"), {}},
    {"AddKey", ZOR_GLOBAL, Op<&::AddKey>("t i t"), {}},
    {"DeleteRelativeKey", ZOR_GLOBAL, Op<&::DeleteRelativeKey>("t i t"), {}},
    {"DeleteKey", ZOR_GLOBAL, Op<&::DeleteKey>("t i"), {}},
    {"RenameKey", ZOR_GLOBAL, Op<&::RenameKey>("t i t t"), {}},
    {"AddLog", ZOR_GLOBAL, Op<&::AddLog>("t t"), {}},
    {"Charge", ZOR_GLOBAL, Op<&::Charge>("t t n"), {}},
    {"ListProperties", ZOR_GLOBAL, Op<&::ListProperties>("t i t [f=1]"), {}},
    {"AccessEx", ZOR_GLOBAL, Op<&::AccessEx>("t t t [i] [n] [n=1]"), {}},
    {"GetParentResourceName", ZOR_GLOBAL, Op<&::GetParentResourceName>("t t"), {}},
    {"DeleteResourceRightForcibly", ZOR_GLOBAL, Op<&::DeleteResourceRightForcibly>("t t t"), {}},
    {"ListResourceRight", ZOR_GLOBAL, Op<&::ListResourceRight>("t t t [f]"), {}},
    {"GetDefaultUserByIP", ZOR_GLOBAL, Op<&::GetDefaultUserByIP>("t t t t t"), {}},
    {"CountAllUserByPattern", ZOR_GLOBAL, Op<&::CountAllUserByPattern>("t t t"), {}},
    {"GetUsersByPattern", ZOR_GLOBAL, Op<&::GetUsersByPattern>("t t t i i"), {}},
    {"GetSearchResults", ZOR_GLOBAL, Op<&::GetSearchResults>("t t i i"), {}},
    {"GetServerTime", ZOR_GLOBAL, Op<&::GetServerTime>("t"), {}},
    {"CheckLoginID", ZOR_GLOBAL, Op<&::CheckLoginID>("t t t"), {}},
    {"GetLogDateRange", ZOR_GLOBAL, Op<&::GetLogDateRange>("t t"), {}},
    {"ExistResource", ZOR_GLOBAL, Op<&::ExistResource>("t t"), {}},
    {"GetUserStatByDateRange", ZOR_GLOBAL, Op<&::GetUserStatByDateRange>("t t t i"), {}},
    {"GetResourceStatByDateRange", ZOR_GLOBAL, Op<&::GetResourceStatByDateRange>("t t t i"), {}},
    {"BeginStat", ZOR_GLOBAL, Op<&::BeginStat>("t t t t t t [f]"), {}},
    {"EndStat", ZOR_GLOBAL, Op<&::EndStat>("t t"), {}},
    {"GetStatResults", ZOR_GLOBAL, Op<&::GetStatResults>("t t i i"), {}},
    {"ExistUser", ZOR_GLOBAL, Op<&::ExistUser>("t t"), {}},
    {"ExistUserGroup", ZOR_GLOBAL, Op<&::ExistUserGroup>("t t"), {}},
    {"ExistUserStat", ZOR_GLOBAL, Op<&::ExistUserStat>("t t t t"), {}},
    {"ExistResourceStat", ZOR_GLOBAL, Op<&::ExistResourceStat>("t t t t"), {}},
    {"ExistResourceRight", ZOR_GLOBAL, Op<&::ExistResourceRight>("t t t"), {}},
    {"GetUserResourceCharge", ZOR_GLOBAL, Op<&::GetUserResourceCharge>("t t"), {}},
    {"GetUserResourceChargeByUser", ZOR_GLOBAL, Op<&::GetUserResourceChargeByUser>("t t t"), {}},
    {"DeleteUserStat", ZOR_GLOBAL, Op<&::DeleteUserStat>("t t t t"), {}},
    {"DeleteResourceStat", ZOR_GLOBAL, Op<&::DeleteResourceStat>("t t t t"), {}},
    {"GetUserStatAttribute", ZOR_GLOBAL, Op<&::GetUserStatAttribute>("t t t t t [f]"), {}},
    {"GetResourceStatAttribute", ZOR_GLOBAL, Op<&::GetResourceStatAttribute>("t t t t t [f]"), {}},
    {"GetUserResourceStatAttribute", ZOR_GLOBAL, Op<&::GetUserResourceStatAttribute>("t t t t t t f"), {}},
    {"GetUserResourceStatByDateRange", ZOR_GLOBAL, Op<&::GetUserResourceStatByDateRange>("t t t t i"), {}},
    {"GetUserResourceStat", ZOR_GLOBAL, Op<&::GetUserResourceStat>("t t t [f]"), {}},
    {"DeleteUserResourceStat", ZOR_GLOBAL, Op<&::DeleteUserResourceStat>("t t t t t"), {}},
    {"GetUserResourceStatByUserID", ZOR_GLOBAL, Op<&::GetUserResourceStatByUserID>("t t t t [f]"), {}},
    {"ExistUserResourceStat", ZOR_GLOBAL, Op<&::ExistUserResourceStat>("t t t t t"), {}},
    {"SetUserStatAttribute", ZOR_GLOBAL, Op<&::SetUserStatAttribute>("t t t t t t f"), {}},
    {"SetResourceStatAttribute", ZOR_GLOBAL, Op<&::SetResourceStatAttribute>("t t t t t t f"), {}},
    {"SetUserResourceStatAttribute", ZOR_GLOBAL, Op<&::SetUserResourceStatAttribute>("t t t t t t t f"), {}},
    {"GetStatDateRange", ZOR_GLOBAL, Op<&::GetStatDateRange>("t t t t"), {}},
};
// Derived from the table, so a new row is given its function and is registered without a count to
// adjust.
constexpr size_t ZOR_ROW_COUNT = sizeof(ZOR_ROWS) / sizeof(ZOR_ROWS[0]);

// A number cut toward zero into the 32-bit range (NaN: 0).
long WholePart(double number) {
  // NaN is the one value that differs from itself. It has to be caught first, because it would
  // fail both range comparisons and reach the cast, whose result is undefined for NaN.
  if (!(number == number)) return 0;
  // Values at or beyond a limit are held at that limit, so 3e9 gives 2147483647 and the cast below
  // sees only numbers that fit a 32-bit long.
  if (number >= 2147483647.0) return 2147483647L;
  // Written as a subtraction because 2147483648 does not fit a 32-bit long, so the lowest value
  // cannot be written directly as a negated long literal there.
  if (number <= -2147483648.0) return -2147483647L - 1;
  return static_cast<long>(std::trunc(number));
}

// Address and port fall back to the configured server independently of each other, so a script may
// give an address alone and still get the configured port. A standard exception while the client
// is being made gives Null instead of an object.
ScriptValue NewClient(ArgumentList& list) {
  CBindArgs args(list, nullptr);
  const ServerDefaults server = GetZORServerDefaults();
  try {
    const std::string address = args.Given(0) ? args.Value(0)->ToString() : server.address;
    // The mask keeps the low 16 bits, the width of a port: 8080 stays 8080, 65616 becomes 80 and
    // -1 becomes 65535.
    const auto port = args.Given(1) ? static_cast<unsigned short>(args.Value(1)->ToInteger() & 0xFFFF) : server.port;
    CZORClient* client = new CZORClient(address, port);
    return ObjectResult(new CZORClientHolder(client, true));
  } catch (const std::exception&) {
    return ScriptValue();
  }
}

// The run-time path shared by the whole table: answer the fixed forms, choose the overload by
// argument count, fetch the client for a method, convert the arguments slot by slot, then invoke.
// Too few arguments, a first argument that yields no client and a standard exception all end in
// Null, so a script cannot tell them apart by the result.
ScriptValue CallRow(const CZorRow& row, ArgumentList& list) {
  switch (row.form) {
    case ZOR_NEW:
      return NewClient(list);
    case ZOR_NULL:
      return ScriptValue();
    case ZOR_ZERO:
      return ScriptValue(int32_t(0));
    default:
      break;
  }
  // Also the index of the first argument that belongs to the operation, since a method's client
  // sits at index 0.
  const int first = row.form == ZOR_METHOD ? 1 : 0;
  // Can be -1, when a method is called with no arguments at all. The check against `required` then
  // still answers Null, even for an operation that requires nothing, such as Connect: -1 is less
  // than 0.
  const int given = list.Count() - first;
  // For ZORClient.GetResourceID, two script arguments give given = 1 and choose `op`; three give
  // given = 2, which reaches the required count of `longer`. Arguments beyond the slots of the
  // chosen operation are not read.
  const CZorOp& op = row.longer.invoke && given >= row.longer.required ? row.longer : row.op;
  if (given < op.required) return ScriptValue();
  CZORClient* client = nullptr;
  // Comes after the count check, so index 0 is known to exist for a method. Global rows skip the
  // lookup through `first` and keep the null client.
  if (first && !(client = CBindArgs(list, nullptr).Object<CZORClientHolder>(0))) return ScriptValue();
  // Covers both the conversions and the operation itself. Exceptions not derived from
  // std::exception are not caught here and pass on to the caller.
  try {
    // Local to the call, so calls running at the same time do not share converted arguments. The
    // defaults of CZorArg leave unused fields empty or zero.
    CZorArg args[ZOR_MAX_SLOTS];
    // Runs apart from the slot index, because a fixed slot uses up no argument. A fixed slot
    // placed between others would otherwise shift the arguments behind it by one.
    int position = first;
    for (int i = 0; i < op.count; ++i) {
      const CZorSlot& slot = op.slots[i];
      // Null stands for "use the slot's value" in the conversions below; fixed slots keep it, and
      // so do optional ones whose argument is absent.
      const ScriptValue* value = nullptr;
      if (slot.mode != 'x') {
        value = list.Get(position++);
        // Applies to optional slots only. A Null passed for a required slot counts as given and
        // goes through the ordinary conversion.
        if (value && slot.mode == 'o' && value->IsNull()) value = nullptr;
      }
      CZorArg& arg = args[i];
      switch (slot.kind) {
        case 't':
          if (value) arg.text = value->ToString();
          break;
        case 'i':
          arg.integer = value ? value->ToInteger() : static_cast<long>(slot.value);
          break;
        case 'f':
          // A given flag is read as an integer, and anything other than 0 is true, so 2 and -1
          // both count as set. Without an argument the digit from the spec decides: "f:1" passes
          // true and "f:0" false.
          arg.flag = value ? value->ToInteger() != 0 : slot.value != 0.0;
          break;
        default:
          // Kind 'n', the one kind left, as Op lets no other letter through.
          arg.number = value ? value->ToFloat() : slot.value;
          // Both fields are filled because the slot does not record whether the parameter is a
          // double or a long. For 2.7 a double parameter gets 2.7 and a long one gets 2; a default
          // such as 1 goes the same way.
          arg.integer = WholePart(arg.number);
          break;
      }
    }
    // The operation may hold references into `args` while it runs; the result is a ScriptValue
    // built before the array goes out of scope.
    return op.invoke(client, args);
  } catch (const std::exception&) {
    return ScriptValue();
  }
}

// A bound function receives just the argument list and the environment, with nothing to say which
// row was called. One instance per row number carries that knowledge in its type and leaves the
// work to CallRow.
template <size_t ROW>
ScriptValue ZorFunction(ArgumentList& list, ScriptEnvironment*) {
  return CallRow(ZOR_ROWS[ROW], list);
}

// The row whose function a row registers.
constexpr size_t Target(size_t row) { return ZOR_ROWS[row].form == ZOR_SAME ? row - 1 : row; }

template <size_t... ROW>
constexpr auto MakeFunctions(std::index_sequence<ROW...>) {
  // The name comes from the row itself, the function and the count from its target. The count
  // includes the client: 1 + 3 = 4 for ZORClient.Login, 0 + 3 = 3 for the global Login, and 1 + 0
  // = 1 for Disconnect, taken from Connect. With two overloads the shorter one sets the count, so
  // that both can be called.
  return std::array<BindFunction, sizeof...(ROW)>{
      BindFunction{ZOR_ROWS[ROW].name, &ZorFunction<Target(ROW)>,
                   (ZOR_ROWS[Target(ROW)].form == ZOR_METHOD ? 1 : 0) + ZOR_ROWS[Target(ROW)].op.required}...};
}

// Built by the compiler in the order of ZOR_ROWS. As a constant with static storage it exists
// before any code runs, so the pointer to its data handed out below does not depend on the order
// of initialisation.
constexpr auto ZOR_FUNCTIONS = MakeFunctions(std::make_index_sequence<ZOR_ROW_COUNT>());

}  // namespace

// Plain name and number pairs that scripts see as constants. Changing a number changes what
// existing scripts pass on under that name.
const BindConstant ZORConstants[] = {
    {"STAT_SUM_BY_YEAR", 1},
    {"STAT_SUM_BY_MONTH", 2},
    {"STAT_SUM_BY_DAY", 3},
};
const size_t ZORConstantCount = sizeof(ZORConstants) / sizeof(ZORConstants[0]);
// Exposes the array as a plain pointer and a size, so users of the table need neither the
// std::array type nor its length. The array itself is in the unnamed namespace and lasts as long
// as the process.
const BindFunction* const ZORFunctions = ZOR_FUNCTIONS.data();
const size_t ZORFunctionCount = ZOR_FUNCTIONS.size();

// Passes the same two tables that are exposed above, constants first and then functions, so what
// is registered and what other code can list come from one source.
void RegisterZORZORClient(ScriptEnvironment* env) {
  DefineConstants(ZORConstants, ZORConstantCount, env);
  DefineFunctions(ZORFunctions, ZORFunctionCount, env);
}

// The module table's second rights-server entry defines nothing.
void RegisterZORZORClientEx(ScriptEnvironment*) {}
