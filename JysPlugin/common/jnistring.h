// The text pair of every plug-in's Java native methods: Java strings
// (UTF-16) to the system's GBK text and back.
#pragma once

#include <jni.h>

// A new zero-terminated GBK copy of the Java string, or null when it gives no
// byte: a null or empty string, or no memory. The caller frees it with
// delete[]. Characters GBK cannot hold become '?'.
char* JStringToAnsi(JNIEnv* env, jstring text);

// A new Java string of the GBK text; an empty (or null) text gives an empty
// string. Null when the JVM cannot make the string (its exception is then
// pending). Bytes that form no GBK character become U+FFFD.
jstring AnsiToJString(JNIEnv* env, const char* text);

// Holds what JStringToAnsi gives and frees it: CJavaText list(env, jlist);
// if (!list.Get()) return 0;
class CJavaText {
 public:
  CJavaText(JNIEnv* env, jstring text) : m_text(JStringToAnsi(env, text)) {}
  ~CJavaText() { delete[] m_text; }
  CJavaText(const CJavaText&) = delete;
  CJavaText& operator=(const CJavaText&) = delete;
  // The text, or null when the string converted to nothing.
  const char* Get() const { return m_text; }

 private:
  char* m_text;
};
