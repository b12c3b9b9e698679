// Test helper: the one JVM of a plug-in's Java test program, started with
// the build's Java classes and the plug-in library named by a system
// property, and the check for a pending Java exception.
#pragma once

#include <jni.h>

#include <gtest/gtest.h>

#include <string>

namespace qeltest {

// The JVM's environment, started at the first call with
// -Djava.class.path=`classes` and -D`property`=`library`; null when it could
// not start. A process holds one JVM, so later calls return the first.
inline JNIEnv* TestJvm(const char* classes, const char* property, const char* library) {
  static JavaVM* vm = nullptr;
  static JNIEnv* env = nullptr;
  if (vm) return env;
  std::string classPath = std::string("-Djava.class.path=") + classes;
  std::string libraryPath = std::string("-D") + property + "=" + library;
  JavaVMOption options[3];
  options[0].optionString = classPath.data();
  options[1].optionString = libraryPath.data();
  options[2].optionString = const_cast<char*>("-Xrs");  // leave the process's signals alone
  JavaVMInitArgs args;
  args.version = JNI_VERSION_1_8;
  args.nOptions = 3;
  args.options = options;
  args.ignoreUnrecognized = JNI_FALSE;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) vm = nullptr, env = nullptr;
  return env;
}

// Fails the running test when a Java exception is pending, and clears it.
inline void ExpectNoJavaException(JNIEnv* env) {
  if (env && env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
    ADD_FAILURE() << "a Java exception is pending";
  }
}

}  // namespace qeltest
