// Ipkit's Java native methods (class Ipkit.JIpkit). Text crosses through the
// plug-ins' Java text pair; a required text that converts to nothing (an
// empty or null string) gives 0 or null without doing the work.
#include <jni.h>

#include <cstdint>

#include "JysPlugin/Ipkit/ipaddress.h"
#include "JysPlugin/Ipkit/ipsession.h"
#include "JysPlugin/Ipkit/textcut.h"
#include "JysPlugin/common/jnistring.h"

namespace {

jint Check(JNIEnv* env, jstring address, int (*check)(const char*)) {
  CJavaText text(env, address);
  return text.Get() ? check(text.Get()) : 0;
}

jstring Cut(JNIEnv* env, jstring text, jint n, std::string (*cut)(const char*, int)) {
  CJavaText ansi(env, text);
  return AnsiToJString(env, cut(ansi.Get() ? ansi.Get() : "", n).c_str());
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_Ipkit_JIpkit_CheckIPZone(JNIEnv* env, jclass, jstring address) {
  return Check(env, address, CheckIPZoneRestrict);
}

JNIEXPORT jint JNICALL Java_Ipkit_JIpkit_CheckLocalIP(JNIEnv* env, jclass, jstring address) {
  return Check(env, address, CheckVersionRestrict);
}

JNIEXPORT jint JNICALL Java_Ipkit_JIpkit_CheckIPInList(JNIEnv* env, jclass, jstring list, jstring address) {
  CJavaText l(env, list);
  if (!l.Get()) return 0;
  CJavaText a(env, address);
  if (!a.Get()) return 0;
  return CheckIPAddrInListEx(l.Get(), a.Get());
}

JNIEXPORT jstring JNICALL Java_Ipkit_JIpkit_GetLocalIP(JNIEnv* env, jclass) {
  return AnsiToJString(env, GetLocalIPList());
}

JNIEXPORT jstring JNICALL Java_Ipkit_JIpkit_GetMacAddr(JNIEnv* env, jclass) {
  return AnsiToJString(env, GetLocalMacAddr());
}

// Unlike the script function, 0 is a limit too.
JNIEXPORT jint JNICALL Java_Ipkit_JIpkit_SetSessionCount(JNIEnv*, jclass, jint count) {
  SettingSessionCount(static_cast<uint32_t>(count));
  return 1;
}

// The timeout is in milliseconds already; a negative one creates nothing and
// one beyond 32 bits is capped rather than cut to its low bits.
JNIEXPORT jint JNICALL Java_Ipkit_JIpkit_CreateSession(JNIEnv* env, jclass, jstring address, jlong timeoutMs) {
  CJavaText a(env, address);
  if (!a.Get() || timeoutMs < 0) return 0;
  uint32_t timeout = timeoutMs > jlong(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(timeoutMs);
  return AddSession(a.Get(), timeout);
}

JNIEXPORT jint JNICALL Java_Ipkit_JIpkit_GetSessionState(JNIEnv* env, jclass, jstring address) {
  CJavaText a(env, address);
  return a.Get() ? IsSessionActive(a.Get()) : 0;
}

JNIEXPORT jint JNICALL Java_Ipkit_JIpkit_ClearAllSession(JNIEnv*, jclass) {
  ClearSession();
  return 1;
}

JNIEXPORT jint JNICALL Java_Ipkit_JIpkit_SessionLogout(JNIEnv* env, jclass, jstring address) {
  CJavaText a(env, address);
  if (!a.Get()) return 0;
  DeleteSession(a.Get());
  return 1;
}

JNIEXPORT jstring JNICALL Java_Ipkit_JIpkit_StringLeft(JNIEnv* env, jclass, jstring text, jint n) {
  return Cut(env, text, n, CutLeft);
}

JNIEXPORT jstring JNICALL Java_Ipkit_JIpkit_StringRight(JNIEnv* env, jclass, jstring text, jint n) {
  return Cut(env, text, n, CutRight);
}

}  // extern "C"
