// QelXMLTr's Java native methods (class QelXMLTr.JQelXMLTr). A text that
// converts to nothing (null or empty) gives a null string.
#include <jni.h>

#include <algorithm>
#include <string>

#include "JysPlugin/QelXMLTr/recordtree.h"
#include "JysPlugin/common/jnistring.h"

extern "C" {

// An empty list ends in null just as a null one does, because CJavaText holds null for both, so
// GetXMLTreeImp runs only with a path and a list that each hold text.
JNIEXPORT jstring JNICALL Java_QelXMLTr_JQelXMLTr_GetXMLTree(JNIEnv* env, jclass, jstring path, jlong recordNo,
                                                             jstring list) {
  CJavaText p(env, path);
  CJavaText l(env, list);
  if (!p.Get() || !l.Get()) return nullptr;
  return AnsiToJString(env, GetXMLTreeImp(p.Get(), static_cast<int>(recordNo), l.Get()).c_str());
}

JNIEXPORT jstring JNICALL Java_QelXMLTr_JQelXMLTr_GetTreeSearchResult(JNIEnv* env, jclass, jstring path,
                                                                      jstring expression) {
  CJavaText p(env, path);
  CJavaText e(env, expression);
  if (!p.Get() || !e.Get()) return nullptr;
  std::string base = p.Get();
  // The rewriting needs its own copy, since the converted text is const: "/db/T.QEF" becomes
  // "\db\T.QEF". The other two methods pass the path on unchanged.
  std::replace(base.begin(), base.end(), '/', '\\');
  return AnsiToJString(env, GetTreeSearchResultImp(base, e.Get()).c_str());
}

JNIEXPORT jstring JNICALL Java_QelXMLTr_JQelXMLTr_GetSubXML(JNIEnv* env, jclass, jstring path, jint keyid) {
  CJavaText p(env, path);
  std::string text;
  // False from GetSubXMLImp becomes null, while success with an empty text still returns an empty
  // Java string.
  if (!p.Get() || !GetSubXMLImp(p.Get(), keyid, text)) return nullptr;
  return AnsiToJString(env, text.c_str());
}

}  // extern "C"
