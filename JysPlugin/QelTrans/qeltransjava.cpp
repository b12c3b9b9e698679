// QelTrans's Java native methods (class QelTrans.JQelTrans): the same work
// as its script functions. A required text that converts to nothing (null
// or empty) gives null or 0 and calls nothing; an empty optional text keeps
// its default.
#include <jni.h>

#include <cstdlib>

#include "JysPlugin/QelTrans/dictlist.h"
#include "JysPlugin/QelTrans/linkword.h"
#include "JysPlugin/QelTrans/synexpr.h"
#include "JysPlugin/QelTrans/syntable.h"
#include "JysPlugin/QelTrans/transwordex.h"
#include "JysPlugin/common/jnistring.h"

namespace {

// The worker's malloc'ed text as a Java string; the text is freed.
jstring Answer(JNIEnv* env, char* text) {
  // A worker that returns no text gives a null Java string, the same answer as a missing required
  // argument.
  if (text == nullptr) return nullptr;
  jstring out = AnsiToJString(env, text);
  // The text must be freed after the conversion that reads it, and with free(), since the workers
  // allocate with malloc.
  std::free(text);
  return out;
}

}  // namespace

extern "C" {

JNIEXPORT jstring JNICALL Java_QelTrans_JQelTrans_TranslateWord(JNIEnv* env, jclass, jstring text, jstring words,
                                                                jstring separators, jstring linkFormat,
                                                                jstring severalFormat, jstring highlightFormat,
                                                                jint flags) {
  CJavaText t(env, text), w(env, words);
  // An empty word list counts as missing here and gives null, whereas the script function accepts
  // "" and links with the dictionary alone.
  if (!t.Get() || !w.Get()) return nullptr;
  CJavaText s(env, separators), l(env, linkFormat), m(env, severalFormat), h(env, highlightFormat);
  // Separators and formats may be null at this point; TransWord puts its own defaults in their
  // place.
  return Answer(env, TransWord(t.Get(), w.Get(), s.Get(), l.Get(), m.Get(), h.Get(), flags));
}

// The trailing integer is unnamed and not read: the options are fixed at 3, the value the script
// function uses when none is given.
JNIEXPORT jint JNICALL Java_QelTrans_JQelTrans_InitDictionary(JNIEnv* env, jclass, jstring nameBase, jstring linkBase,
                                                              jstring extraFields, jint) {
  CJavaText n(env, nameBase), l(env, linkBase), x(env, extraFields);
  if (!n.Get() || !l.Get()) return 0;
  // The extra fields become a std::string, which cannot be built from null, hence the explicit
  // empty text.
  return LoadDictionary(n.Get(), l.Get(), x.Get() ? x.Get() : "", 3) ? 1 : 0;
}

// The Java runtime finds a native method by its exact exported name, so this spelling has to match
// the declaration in the Java class.
JNIEXPORT jstring JNICALL Java_QelTrans_JQelTrans_TrnaslateWordEx(JNIEnv* env, jclass, jstring text, jstring words,
                                                                  jint flags, jstring params, jstring linkFormat,
                                                                  jstring redirectFormat, jstring highlightFormat) {
  CJavaText t(env, text), w(env, words);
  if (!t.Get() || !w.Get()) return nullptr;
  CJavaText p(env, params), l(env, linkFormat), r(env, redirectFormat), h(env, highlightFormat);
  // Only the parameters are replaced by an empty text; the three formats go on as null when they
  // were not given.
  return Answer(env, TransWordEx(t.Get(), w.Get(), flags, p.Get() ? p.Get() : "", l.Get(), r.Get(), h.Get()));
}

JNIEXPORT jint JNICALL Java_QelTrans_JQelTrans_AddDictEx(JNIEnv* env, jclass, jint id, jstring name, jstring nameBase,
                                                         jstring linkBase, jstring extraFields, jint flags) {
  CJavaText n(env, name), nb(env, nameBase), lb(env, linkBase), x(env, extraFields);
  // Unlike in InitDictionary, the extra fields are required here: null or empty gives 0 and
  // nothing is added.
  if (!n.Get() || !nb.Get() || !lb.Get() || !x.Get()) return 0;
  // The result is an index, and 0 is the first entry, so success has to be tested against -1 and
  // not as a truth value.
  return AddDictionaryEx(id, n.Get(), nb.Get(), lb.Get(), x.Get(), flags) == -1 ? 0 : 1;
}

JNIEXPORT jstring JNICALL Java_QelTrans_JQelTrans_GetFldKey(JNIEnv* env, jclass, jstring text, jstring field,
                                                            jint number) {
  CJavaText t(env, text), f(env, field);
  if (!t.Get() || !f.Get()) return nullptr;
  // The number goes to the worker unchecked by this layer, and Answer frees the block it returns.
  return Answer(env, GetFldSearchKeyValue(t.Get(), f.Get(), number));
}

JNIEXPORT jint JNICALL Java_QelTrans_JQelTrans_ClearDictEx(JNIEnv*, jclass) {
  // Clears the dictionary list only; the dictionary loaded by InitDictionary stays in use.
  ClearAllDictionaryEx();
  return 1;
}

JNIEXPORT jint JNICALL Java_QelTrans_JQelTrans_CreateSynTable(JNIEnv* env, jclass, jstring path, jint field) {
  CJavaText p(env, path);
  if (!p.Get()) return 0;
  // A 0 can mean either a missing path or a table that could not be created.
  return CreateSynHashTable(p.Get(), field) ? 1 : 0;
}

JNIEXPORT jstring JNICALL Java_QelTrans_JQelTrans_GetSynFldKey(JNIEnv* env, jclass, jstring text, jstring field,
                                                               jint number) {
  CJavaText t(env, text), f(env, field);
  if (!t.Get() || !f.Get()) return nullptr;
  // Null can mean a missing argument or a worker without a result, so the Java caller cannot tell
  // these apart.
  return Answer(env, GetFldKeyValueWithSyn(t.Get(), f.Get(), number));
}

JNIEXPORT jstring JNICALL Java_QelTrans_JQelTrans_TransExprSyn(JNIEnv* env, jclass, jstring expression) {
  CJavaText e(env, expression);
  // An empty expression stops here with null and never reaches the worker.
  if (!e.Get()) return nullptr;
  return Answer(env, TransExprValueWithSyn(e.Get()));
}

}  // extern "C"
