// Modules JSMath and VBSMath: the Math constants and functions of
// JavaScript and the number functions of VBScript (several are the same
// functions under both names).
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/crand.h"
#include "script/engine/function.h"
#include "script/lib/libmodules.h"
#include "script/lib/scriptstrings.h"

using namespace scriptlib;

namespace {

// Implements the number functions of pages and registers them under their JavaScript and VBScript
// names. Most exist twice: a general form that checks the argument count and converts values of
// any kind, and a number form that works on plain Integers and Floats. Both have to give the same
// result, so a change to one belongs in the other too. The number forms are entered in a table by
// a static object, the general ones per environment by the two Register functions. Only Random and
// Rnd depend on state: the generator and the last number.
#define NEEDS(n) \
  if (args.Count() < (n)) return ScriptValue();

// A double truncated toward zero to 64 bits, whose low 32 bits are the
// result; NaN and values beyond 64 bits take the engine's conversion.
int32_t Low32(double f) {
  // The cast below is undefined for NaN and for values outside 64 bits, so they are sorted out
  // first. The upper bound is 2^63, one more than the largest 64-bit integer, hence >=; -2^63
  // itself still fits, hence <.
  if (std::isnan(f) || f >= 9223372036854775808.0 || f < -9223372036854775808.0) return TruncateToInt32(f);
  // The unsigned steps make the cut to 32 bits a plain modulo: 4294967301.5 becomes 4294967301 and
  // then 5.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(f))));
}

// The result stays a Float even when it is whole: Math.floor(3) gives 3.000000.
ScriptValue FloatOf(double f) { return ScriptValue(f); }

// Each function of numbers also has its number form (the same result for
// Integer and Float arguments, without the call), registered below.
#define FLOAT1(name, form)                                   \
  ScriptValue name(ArgumentList& args, ScriptEnvironment*) { \
    NEEDS(1)                                                 \
    return FloatOf(form(args[0].ToFloat()));                 \
  }                                                          \
  bool name##Number(const ScriptNumber* a, ScriptNumber& out) { \
    out = ScriptNumber::Float(form(a[0].AsFloat()));         \
    return true;                                             \
  }
// Each line makes two functions, here Acos and AcosNumber. Only the first checks the argument
// count; the second reads a[0] unchecked and relies on the count given in the table below.
// Arguments outside a function's domain are not refused: the square root of -1 is a NaN of kind
// Float.
FLOAT1(Acos, std::acos)
FLOAT1(Asin, std::asin)
FLOAT1(Atan, std::atan)
FLOAT1(Ceil, std::ceil)
FLOAT1(Cos, std::cos)
FLOAT1(Exp, std::exp)
FLOAT1(Floor, std::floor)
FLOAT1(Log, std::log)
FLOAT1(Sin, std::sin)
FLOAT1(Sqrt, std::sqrt)
FLOAT1(Tan, std::tan)
#undef FLOAT1

ScriptValue Atan2(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  return FloatOf(std::atan2(args[0].ToFloat(), args[1].ToFloat()));
}
// Reads two numbers without a check, so its table entry must say 2. The first is y, the second x.
bool Atan2Number(const ScriptNumber* a, ScriptNumber& out) {
  out = ScriptNumber::Float(std::atan2(a[0].AsFloat(), a[1].AsFloat()));
  return true;
}

// Integers are raised as doubles too, so Math.pow(2, 10) gives the Float 1024.000000.
ScriptValue Pow(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  return FloatOf(std::pow(args[0].ToFloat(), args[1].ToFloat()));
}
bool PowNumber(const ScriptNumber* a, ScriptNumber& out) {
  out = ScriptNumber::Float(std::pow(a[0].AsFloat(), a[1].AsFloat()));
  return true;
}

// A Float stays a Float. Other kinds go through ToInteger, so the text "-7" gives the Integer 7.
ScriptValue Abs(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  if (args[0].Kind() == VK_FLOAT) return FloatOf(std::fabs(args[0].ToFloat()));
  // Negated as unsigned, because negating -2147483648 as a signed number would overflow.
  uint32_t n = static_cast<uint32_t>(args[0].ToInteger());
  if (static_cast<int32_t>(n) < 0) n = 0u - n;  // -2147483648 stays itself
  return ScriptValue(static_cast<int32_t>(n));
}
// Follows Abs step by step, including the unsigned negation.
bool AbsNumber(const ScriptNumber* a, ScriptNumber& out) {
  if (a[0].isFloat) {
    out = ScriptNumber::Float(std::fabs(a[0].f));
    return true;
  }
  uint32_t n = static_cast<uint32_t>(a[0].i);
  if (static_cast<int32_t>(n) < 0) n = 0u - n;
  out = ScriptNumber::Integer(static_cast<int32_t>(n));
  return true;
}

// The larger (or smaller) of the first two arguments: Floats when either is
// a Float, else Integers.
ScriptValue Extreme(ArgumentList& args, bool larger) {
  NEEDS(2)
  if (args[0].Kind() == VK_FLOAT || args[1].Kind() == VK_FLOAT) {
    // Comparisons with NaN are false, so b is the result then: the larger of NaN and 1 is 1, but
    // of 1 and NaN it is NaN.
    double a = args[0].ToFloat(), b = args[1].ToFloat();
    return FloatOf(larger ? (a > b ? a : b) : (a < b ? a : b));
  }
  // Texts are compared as Integers, not letter by letter: "5" and 7 give 5 as the smaller.
  int32_t a = args[0].ToInteger(), b = args[1].ToInteger();
  return ScriptValue(larger ? (a > b ? a : b) : (a < b ? a : b));
}
ScriptValue Max(ArgumentList& args, ScriptEnvironment*) { return Extreme(args, true); }
ScriptValue Min(ArgumentList& args, ScriptEnvironment*) { return Extreme(args, false); }
// Must choose the kind and the winner as Extreme does, b on ties and NaN included.
bool ExtremeNumber(const ScriptNumber* v, ScriptNumber& out, bool larger) {
  if (v[0].isFloat || v[1].isFloat) {
    double a = v[0].AsFloat(), b = v[1].AsFloat();
    out = ScriptNumber::Float(larger ? (a > b ? a : b) : (a < b ? a : b));
    return true;
  }
  // Neither number is a Float here, so both can be read from i directly.
  int32_t a = v[0].i, b = v[1].i;
  out = ScriptNumber::Integer(larger ? (a > b ? a : b) : (a < b ? a : b));
  return true;
}
bool MaxNumber(const ScriptNumber* v, ScriptNumber& out) { return ExtremeNumber(v, out, true); }
bool MinNumber(const ScriptNumber* v, ScriptNumber& out) { return ExtremeNumber(v, out, false); }

// A draw of 41 gives 41 / 32768, about 0.00125. The number is not stored for Rnd(0), although both
// functions draw from the same generator.
ScriptValue Random(ArgumentList&, ScriptEnvironment*) { return FloatOf(PlatformRand() / 32768.0); }

double RoundedAway(double x) { return x > 0 ? x + 0.5 : x - 0.5; }

// The Integer functions of one number: Low32 of the form of its ToFloat.
#define INTEGER1(name, form)                                 \
  ScriptValue name(ArgumentList& args, ScriptEnvironment*) { \
    NEEDS(1)                                                 \
    return ScriptValue(Low32(form(args[0].ToFloat())));      \
  }                                                          \
  bool name##Number(const ScriptNumber* a, ScriptNumber& out) { \
    out = ScriptNumber::Integer(Low32(form(a[0].AsFloat()))); \
    return true;                                             \
  }
// The three differ only in the step before Low32. For -2.7, Round gives -3, Fix -2 and IntFunction
// -3; for -2.4 they give -2, -2 and -3.
INTEGER1(Round, RoundedAway)
INTEGER1(Fix, std::trunc)
INTEGER1(IntFunction, std::floor)
#undef INTEGER1

ScriptValue Sgn(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  if (args[0].Kind() == VK_FLOAT) {
    // Tested as a double, since converting to an integer first would turn -0.5 into 0. NaN is
    // neither above nor below zero and gives 0.
    double x = args[0].ToFloat();
    return Int(x > 0 ? 1 : (x < 0 ? -1 : 0));
  }
  int32_t n = args[0].ToInteger();
  return Int(n > 0 ? 1 : (n < 0 ? -1 : 0));
}

// Has to agree with Sgn, fractions and NaN included.
bool SgnNumber(const ScriptNumber* a, ScriptNumber& out) {
  if (a[0].isFloat) {
    double x = a[0].f;
    out = ScriptNumber::Integer(x > 0 ? 1 : (x < 0 ? -1 : 0));
  } else {
    int32_t n = a[0].i;
    out = ScriptNumber::Integer(n > 0 ? 1 : (n < 0 ? -1 : 0));
  }
  return true;
}

// Rnd's last number, shared by every run of the process (as bits, so it can
// be atomic everywhere).
std::atomic<uint64_t> g_lastRnd{0};

// The argument selects the action after conversion to an integer: 0 repeats the last number
// without drawing, a negative one seeds the generator and then draws, and a positive or absent one
// just draws. Fractions such as 0.5 and -0.5 count as 0.
ScriptValue Rnd(ArgumentList& args, ScriptEnvironment*) {
  const ScriptValue* n = Given(args, 0);
  if (n) {
    int32_t k = n->ToInteger();
    if (k == 0) {
      uint64_t bits = g_lastRnd.load();
      double last;
      // Copying the bytes is the defined way to read the stored bits as a double. Before the first
      // draw they are all zero, which is 0.0.
      std::memcpy(&last, &bits, sizeof last);
      return FloatOf(last);
    }
    // -7 seeds with 7. The unsigned subtraction also covers -2147483648, which has no positive
    // counterpart in 32 bits.
    if (k < 0) PlatformSrand(0u - static_cast<uint32_t>(k));
  }
  double next = PlatformRand() / 32768.0;
  uint64_t bits;
  std::memcpy(&bits, &next, sizeof bits);
  // The generator belongs to the thread but this number to the process, so a later Rnd(0) can
  // return what another thread drew.
  g_lastRnd.store(bits);
  return FloatOf(next);
}

#undef NEEDS

// The number forms of the functions above under every name they have.
struct NumberFormsSetUp {
  // Runs once, when the static object below is constructed, and needs no environment.
  NumberFormsSetUp() {
    struct Entry {
      const char* name;
      BuiltinFunction function;
      // How many numbers the form reads. It has to match the indexes used in the form, which does
      // no check of its own.
      int32_t count;
      NumberForm form;
    };
    static const Entry entries[] = {
        {"Math.abs", Abs, 1, AbsNumber},        {"Math.acos", Acos, 1, AcosNumber},
        {"Math.asin", Asin, 1, AsinNumber},     {"Math.atan", Atan, 1, AtanNumber},
        {"Math.atan2", Atan2, 2, Atan2Number},  {"Math.ceil", Ceil, 1, CeilNumber},
        {"Math.cos", Cos, 1, CosNumber},        {"Math.exp", Exp, 1, ExpNumber},
        {"Math.floor", Floor, 1, FloorNumber},  {"Math.log", Log, 1, LogNumber},
        {"Math.max", Max, 2, MaxNumber},        {"Math.min", Min, 2, MinNumber},
        {"Math.pow", Pow, 2, PowNumber},        {"Math.round", Round, 1, RoundNumber},
        {"Math.sin", Sin, 1, SinNumber},        {"Math.sqrt", Sqrt, 1, SqrtNumber},
        {"Math.tan", Tan, 1, TanNumber},        {"Abs", Abs, 1, AbsNumber},
        {"Atn", Atan, 1, AtanNumber},           {"Cos", Cos, 1, CosNumber},
        {"Exp", Exp, 1, ExpNumber},             {"Fix", Fix, 1, FixNumber},
        {"Int", IntFunction, 1, IntFunctionNumber}, {"Log", Log, 1, LogNumber},
        {"Round", Round, 1, RoundNumber},       {"Sgn", Sgn, 1, SgnNumber},
        {"Sin", Sin, 1, SinNumber},             {"Sqr", Sqrt, 1, SqrtNumber},
        {"Tan", Tan, 1, TanNumber},
    };
    // A function with two names needs an entry for each, as Atan has with Math.atan and Atn.
    // Math.random and Rnd have none, so they are reached only through their general form.
    for (const Entry& e : entries) DefineNumberForm(e.name, e.function, e.count, e.form);
  }
} g_numberFormsSetUp;

}  // namespace

// Passing false leaves a name that the environment already holds as it is. Functions added here
// under a new name need their own table entry above if they are to have a number form.
void RegisterJSMath(ScriptEnvironment* env) {
  // The doubles of these 15-digit texts, not of the exact values.
  DefineVariable("Math.E", ScriptValue(2.71828182845905), env, false);
  DefineVariable("Math.LN10", ScriptValue(2.30258509299405), env, false);
  DefineVariable("Math.LN2", ScriptValue(0.693147180559945), env, false);
  DefineVariable("Math.LOG10E", ScriptValue(0.434294481903252), env, false);
  DefineVariable("Math.LOG2E", ScriptValue(1.44269504088896), env, false);
  DefineVariable("Math.PI", ScriptValue(3.14159265358979), env, false);
  DefineVariable("Math.SQRT1_2", ScriptValue(0.707106781186548), env, false);
  DefineVariable("Math.SQRT2", ScriptValue(1.4142135623731), env, false);
  DefineFunction("Math.abs", Abs, env, false);
  DefineFunction("Math.acos", Acos, env, false);
  DefineFunction("Math.asin", Asin, env, false);
  DefineFunction("Math.atan", Atan, env, false);
  DefineFunction("Math.atan2", Atan2, env, false);
  DefineFunction("Math.ceil", Ceil, env, false);
  DefineFunction("Math.cos", Cos, env, false);
  DefineFunction("Math.exp", Exp, env, false);
  DefineFunction("Math.floor", Floor, env, false);
  DefineFunction("Math.log", Log, env, false);
  DefineFunction("Math.max", Max, env, false);
  DefineFunction("Math.min", Min, env, false);
  DefineFunction("Math.pow", Pow, env, false);
  DefineFunction("Math.random", Random, env, false);
  DefineFunction("Math.round", Round, env, false);
  DefineFunction("Math.sin", Sin, env, false);
  DefineFunction("Math.sqrt", Sqrt, env, false);
  DefineFunction("Math.tan", Tan, env, false);
}

// Mostly the functions of RegisterJSMath under shorter names, so a change to Round, for example,
// also changes Math.round. Fix, Int, Rnd and Sgn are registered only here.
void RegisterVBSMath(ScriptEnvironment* env) {
  DefineFunction("Abs", Abs, env, false);
  DefineFunction("Atn", Atan, env, false);
  DefineFunction("Cos", Cos, env, false);
  DefineFunction("Exp", Exp, env, false);
  DefineFunction("Fix", Fix, env, false);
  DefineFunction("Int", IntFunction, env, false);
  DefineFunction("Log", Log, env, false);
  DefineFunction("Rnd", Rnd, env, false);
  DefineFunction("Round", Round, env, false);
  DefineFunction("Sgn", Sgn, env, false);
  DefineFunction("Sin", Sin, env, false);
  DefineFunction("Sqr", Sqrt, env, false);
  DefineFunction("Tan", Tan, env, false);
}
