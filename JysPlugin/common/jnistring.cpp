// Java string conversion through the platform's code-page functions.
#include "JysPlugin/common/jnistring.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/textconv.h"

// The pointer casts between jchar and WCHAR below rely on this, as they reinterpret the units
// without converting them.
static_assert(sizeof(jchar) == sizeof(WCHAR), "a Java character is one UTF-16 unit");

// Once GetStringChars succeeds, no path may return before ReleaseStringChars, so a failed
// allocation or conversion only leaves out null.
char* JStringToAnsi(JNIEnv* env, jstring text) {
  if (text == nullptr) return nullptr;
  jsize length = env->GetStringLength(text);
  const jchar* chars = env->GetStringChars(text, nullptr);
  if (chars == nullptr) return nullptr;
  char* out = nullptr;
  if (length > 0) {
    // A UTF-16 unit becomes at most two GBK bytes.
    size_t size = size_t(length) * 2 + 1;
    out = new (std::nothrow) char[size];
    if (out) {
      // With an explicit length no terminator is written, so one byte is held back for it: 3 units
      // give a 7-byte block, 6 of them offered, and n is at most 6.
      int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(chars), length, out,
                                  static_cast<int>(size - 1), nullptr, nullptr);
      if (n <= 0) {
        delete[] out;
        out = nullptr;
      } else {
        out[n] = '\0';
      }
    }
  }
  env->ReleaseStringChars(text, chars);
  return out;
}

jstring AnsiToJString(JNIEnv* env, const char* text) {
  // A zero length makes MultiByteToWideChar fail, so the empty text is answered before it.
  if (text == nullptr || *text == '\0') return env->NewStringUTF("");
  int length = static_cast<int>(std::strlen(text));
  // This first call only counts the units, and the second fills a buffer of exactly that size.
  // NewString takes the count, so no terminator is needed.
  int units = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
  if (units <= 0) return nullptr;
  std::vector<WCHAR> wide(static_cast<size_t>(units));
  if (MultiByteToWideChar(CP_ACP, 0, text, length, wide.data(), units) != units) return nullptr;
  return env->NewString(reinterpret_cast<const jchar*>(wide.data()), units);
}
