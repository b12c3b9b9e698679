// Script values: the tagged value every variable, argument and intermediate
// result of a JYScript run holds, with its conversions between kinds and the
// operators the interpreter applies. Also the common base ScriptItem.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

// Base of every run-time thing of the engine (values, holders, functions,
// symbols, environments, syntax-tree nodes).
class ScriptItem {
 public:
  virtual ~ScriptItem() = default;
  // Drop what the item holds without freeing it.
  virtual void Detach() = 0;
  // Free what the item holds and leave the item empty.
  virtual void Release() = 0;
};

// 32-bit kind code, shared with the native calling form.
enum ValueKind : int32_t {
  VK_NULL = 0,
  VK_CHAR = 1,
  VK_INTEGER = 2,
  VK_FLOAT = 3,
  VK_DATE = 4,
  VK_STRING = 5,
  VK_OBJECT = 6
};

class ObjectHolder;
struct ScriptVariant;

// The invalid date.
constexpr int32_t INVALID_DATE = -1;

class ScriptValue final : public ScriptItem {
 public:
  ScriptValue() : m_kind(VK_NULL) { m_u.bits = 0; }
  ScriptValue(char ch) : m_kind(VK_CHAR) { m_u.bits = static_cast<uint8_t>(ch); }
  ScriptValue(int32_t n) : m_kind(VK_INTEGER) { m_u.bits = static_cast<uint32_t>(n); }
  ScriptValue(double f) : m_kind(VK_FLOAT) { m_u.f = f; }
  ScriptValue(const std::string& text) : m_kind(VK_STRING), m_text(text) { m_u.bits = 0; }
  ScriptValue(std::string&& text) : m_kind(VK_STRING), m_text(std::move(text)) { m_u.bits = 0; }
  ScriptValue(const char* text) : m_kind(VK_STRING), m_text(text ? text : "") { m_u.bits = 0; }
  // An Object value: takes one reference of the holder (none when null).
  explicit ScriptValue(ObjectHolder* holder);
  // Conversion from the native calling form: a String copies the
  // NUL-terminated text, an Object takes a new reference, an unknown type is Null.
  explicit ScriptValue(const ScriptVariant& variant);
  static ScriptValue FromDate(int32_t seconds);

  // Copies and moves of numbers touch neither the text nor a holder.
  ScriptValue(const ScriptValue& other) : m_kind(other.m_kind), m_u(other.m_u) {
    if (m_kind >= VK_STRING) CopyOwned(other);
  }
  ScriptValue(ScriptValue&& other) noexcept : m_kind(other.m_kind), m_u(other.m_u) {
    if (m_kind == VK_STRING) m_text = std::move(other.m_text);
    other.m_kind = VK_NULL;
  }
  ScriptValue& operator=(const ScriptValue& other) {
    if (m_kind < VK_STRING && other.m_kind < VK_STRING) {
      m_kind = other.m_kind;
      m_u = other.m_u;
      return *this;
    }
    return AssignOwned(other);
  }
  ScriptValue& operator=(ScriptValue&& other) noexcept {
    if (this == &other) return *this;
    if (m_kind >= VK_STRING) ReleaseOwned();
    m_kind = other.m_kind;
    m_u = other.m_u;
    if (m_kind == VK_STRING) m_text = std::move(other.m_text);
    other.m_kind = VK_NULL;
    return *this;
  }
  ~ScriptValue() override {
    if (m_kind >= VK_STRING) ReleaseOwned();
  }

  void Detach() override;
  void Release() override {
    if (m_kind >= VK_STRING) ReleaseOwned();
    m_kind = VK_NULL;
  }

  void Assign(const ScriptValue& other) { *this = other; }
  void SetInteger(int32_t n) {
    if (m_kind >= VK_STRING) ReleaseOwned();
    m_kind = VK_INTEGER;
    m_u.bits = static_cast<uint32_t>(n);
  }
  void SetFloat(double f) {
    if (m_kind >= VK_STRING) ReleaseOwned();
    m_kind = VK_FLOAT;
    m_u.f = f;
  }
  // The Integer held, for callers that checked Kind() == VK_INTEGER.
  int32_t IntegerValue() const { return m_u.i; }
  // The Float held, for callers that checked Kind() == VK_FLOAT.
  double FloatValue() const { return m_u.f; }
  void SetString(const std::string& text);

  ValueKind Kind() const { return m_kind; }
  bool IsNull() const { return m_kind == VK_NULL; }
  bool IsScalar() const { return m_kind >= VK_CHAR && m_kind <= VK_STRING; }
  bool IsObject() const { return m_kind == VK_OBJECT; }
  // The holder of an Object value, null for every other kind.
  ObjectHolder* GetHolder() const { return m_kind == VK_OBJECT ? m_u.o : nullptr; }
  // The text of a String value (empty for other kinds); no conversion.
  const std::string& Text() const { return m_text; }
  // The ToString form without a copy for a String: its own text, else the
  // converted text stored in scratch.
  const std::string& TextForm(std::string& scratch) const {
    if (m_kind == VK_STRING) return m_text;
    scratch = ToString();
    return scratch;
  }

  char ToChar() const;
  int32_t ToInteger() const { return m_kind == VK_INTEGER ? m_u.i : ConvertToInteger(); }
  double ToFloat() const;
  int32_t ToDate() const;
  std::string ToString() const;
  // Appends the ToString form to out.
  void AppendText(std::string& out) const;
  bool IsEmpty() const;

  // Cast: Null and Object become Null; scalars are converted; an unknown
  // kind code gives Null.
  void ConvertTo(int32_t kind);

  // Native calling form: a new heap variant. A String's text is duplicated
  // with malloc; an Object's holder is copied without a reference.
  ScriptVariant* ToVariant() const;
  void FillVariant(ScriptVariant& variant) const;

  // Operators of two operands: a non-scalar operand gives Null.
  ScriptValue Mul(const ScriptValue& r) const;
  ScriptValue Div(const ScriptValue& r) const;
  ScriptValue Mod(const ScriptValue& r) const;
  ScriptValue Add(const ScriptValue& r) const;
  // out = Add(r), a text sum made in out's own string (out must be neither
  // operand).
  void AddInto(const ScriptValue& r, ScriptValue& out) const;
  ScriptValue Sub(const ScriptValue& r) const;
  ScriptValue Shl(const ScriptValue& r) const;
  ScriptValue Shr(const ScriptValue& r) const;
  ScriptValue BitAnd(const ScriptValue& r) const;
  ScriptValue BitXor(const ScriptValue& r) const;
  ScriptValue BitOr(const ScriptValue& r) const;
  ScriptValue LogicalAnd(const ScriptValue& r) const;
  ScriptValue LogicalOr(const ScriptValue& r) const;
  // Compound forms store the result of the matching form in this value.
  void MulAssign(const ScriptValue& r) { *this = Mul(r); }
  void DivAssign(const ScriptValue& r) { *this = Div(r); }
  void ModAssign(const ScriptValue& r) { *this = Mod(r); }
  void AddAssign(const ScriptValue& r);
  void SubAssign(const ScriptValue& r) { *this = Sub(r); }
  void ShlAssign(const ScriptValue& r) { *this = Shl(r); }
  void ShrAssign(const ScriptValue& r) { *this = Shr(r); }
  void AndAssign(const ScriptValue& r) { *this = BitAnd(r); }
  void XorAssign(const ScriptValue& r) { *this = BitXor(r); }
  void OrAssign(const ScriptValue& r) { *this = BitOr(r); }

  bool Less(const ScriptValue& r) const;
  bool Greater(const ScriptValue& r) const;
  bool LessEqual(const ScriptValue& r) const;
  bool GreaterEqual(const ScriptValue& r) const;
  bool Equal(const ScriptValue& r) const;
  bool NotEqual(const ScriptValue& r) const;

  ScriptValue Plus() const;
  ScriptValue Negate() const;
  ScriptValue BitNot() const;
  ScriptValue LogicalNot() const;

  // Steps of ++ and --: an Integer or a String becomes the Integer one
  // further, a Float moves by 1, other kinds stay. The post forms give back
  // the value before the step.
  ScriptValue& Increment() {
    if (m_kind != VK_INTEGER) return Step(1);
    m_u.i = static_cast<int32_t>(static_cast<uint32_t>(m_u.i) + 1u);
    return *this;
  }
  ScriptValue& Decrement() {
    if (m_kind != VK_INTEGER) return Step(-1);
    m_u.i = static_cast<int32_t>(static_cast<uint32_t>(m_u.i) - 1u);
    return *this;
  }
  ScriptValue PostIncrement() { return PostStep(1); }
  ScriptValue PostDecrement() { return PostStep(-1); }

 private:
  ScriptValue& Step(int32_t delta);
  ScriptValue PostStep(int32_t delta);
  int32_t ConvertToInteger() const;
  // The text or holder reference of a String or Object being copied in.
  void CopyOwned(const ScriptValue& other);
  ScriptValue& AssignOwned(const ScriptValue& other);
  // Frees a String's text or gives back an Object's reference.
  void ReleaseOwned();
  // <0, 0, >0 for two scalars by the comparison rules.
  int CompareScalars(const ScriptValue& r) const;

  ValueKind m_kind;
  // Whole values are written through bits, so a copy's 8-byte read right
  // after finds the store in full (a 4-byte store stalls it).
  union {
    uint64_t bits;
    int8_t c;
    int32_t i;   // Integer and Date
    double f;
    ObjectHolder* o;
  } m_u;
  std::string m_text;  // String kind only
};

// Text-to-number helpers with the C library's atol/atof reading: leading
// white space, an optional sign, digits (and for AtoF a decimal point and an
// exponent); no number gives 0. AtoL saturates at the 32-bit range.
int32_t ScriptAtoL(const char* text);
double ScriptAtoF(const char* text);
// Double to int32 truncating toward zero; NaN and values outside the range
// give the least 32-bit integer, as the original's hardware conversion did.
int32_t TruncateToInt32(double f);
// Reads a date text (month/day/year or year-month-day, optional h:m:s) as
// local standard time; -1 when it names no moment from 1970 to 2038.
int32_t ParseDate(const char* text);
// "%Y-%m-%d %H:%M:%S" in local time, "Invalid date value" for -1.
std::string FormatDate(int32_t seconds);
