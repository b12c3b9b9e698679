// Ipkit's Java native methods through a real JVM: the class Ipkit.JIpkit,
// compiled at build time, loads libIpkit.so and the JVM binds its natives
// by name. Text crosses UTF-16 -> GBK -> UTF-16.
#include <jni.h>

#include <gtest/gtest.h>

#include <string>

#include "JysPlugin/Ipkit/ipaddress.h"
#include "JysPlugin/Ipkit/ipsession.h"
#include "JysPlugin/common/jvmtest_util.h"

namespace {

// The tests call the static Java methods by name and signature through one JVM environment shared
// by the suite. J and U carry text into and out of Java strings, while Int and Text look up a
// method and call it. The interface list, session table and clock are set straight from C++, so
// the tests count on the Java natives reaching the same process-wide state. TearDown puts that
// state back and checks that no Java exception is left over.
JNIEnv* g_env = nullptr;

class JIpkitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_env = qeltest::TestJvm(JAVA_CLASSES, "ipkit.library", IPKIT_LIBRARY);
    ASSERT_NE(g_env, nullptr);
  }
  void SetUp() override {
    // SetUp needs its own check, because FindClass below goes through this pointer.
    ASSERT_NE(g_env, nullptr);
    m_class = g_env->FindClass("Ipkit/JIpkit");
    ASSERT_NE(m_class, nullptr);
    SetIpInterfaceSource([](std::vector<IP_INTERFACE>& out) {
      out = {{"192.168.1.10", "255.255.255.0", true}};
      return true;
    });
    ClearSession();
    SettingSessionCount(10);
  }
  void TearDown() override {
    SetIpInterfaceSource(nullptr);
    SetSessionClock(nullptr);
    ClearSession();
    SettingSessionCount(10);
    qeltest::ExpectNoJavaException(g_env);
  }

  // The length is passed along with the units, so the text needs no terminator and may be empty.
  jstring J(const std::u16string& text) {
    return g_env->NewString(reinterpret_cast<const jchar*>(text.data()), static_cast<jsize>(text.size()));
  }
  // JNI does not promise a terminator after the characters, so the length comes from
  // GetStringLength, and the copy is made before the characters are released.
  std::u16string U(jstring s) {
    const jchar* chars = g_env->GetStringChars(s, nullptr);
    std::u16string text(reinterpret_cast<const char16_t*>(chars), g_env->GetStringLength(s));
    g_env->ReleaseStringChars(s, chars);
    return text;
  }
  // The arguments pass through C varargs, where nothing converts them to the signature's types.
  // Callers therefore write jint(1) or jlong(1000), since a plain int where J is declared would be
  // read wrongly. A failed lookup gives -99, which no test expects.
  template <typename... A>
  jint Int(const char* name, const char* signature, A... args) {
    jmethodID m = g_env->GetStaticMethodID(m_class, name, signature);
    EXPECT_NE(m, nullptr) << name;
    return m ? g_env->CallStaticIntMethod(m_class, m, args...) : -99;
  }
  template <typename... A>
  jstring Text(const char* name, const char* signature, A... args) {
    jmethodID m = g_env->GetStaticMethodID(m_class, name, signature);
    EXPECT_NE(m, nullptr) << name;
    return m ? static_cast<jstring>(g_env->CallStaticObjectMethod(m_class, m, args...)) : nullptr;
  }
  jclass m_class = nullptr;
};

TEST_F(JIpkitTest, AddressChecks) {
  const char* check = "(Ljava/lang/String;)I";
  const char* list = "(Ljava/lang/String;Ljava/lang/String;)I";
  EXPECT_EQ(Int("CheckIPInList", list, J(u"10.0.0.1,10.0.1.*"), J(u"10.0.1.77")), 1);
  EXPECT_EQ(Int("CheckIPInList", list, J(u"10.0.0.1-10.0.0.9"), J(u"10.0.0.10")), 0);
  EXPECT_EQ(Int("CheckIPInList", list, J(u""), J(u"10.0.0.1")), 0);
  EXPECT_EQ(Int("CheckIPInList", list, J(u"10.0.0.1"), nullptr), 0);
  EXPECT_EQ(Int("CheckIPZone", check, J(u"192.168.1.99")), 1);
  EXPECT_EQ(Int("CheckIPZone", check, J(u"")), 0);
  EXPECT_EQ(Int("CheckLocalIP", check, J(u"192.168.1.10")), 1);
  EXPECT_EQ(U(Text("GetLocalIP", "()Ljava/lang/String;")), u"192.168.1.10");
}

TEST_F(JIpkitTest, CuttersOnChineseText) {
  const char* cut = "(Ljava/lang/String;I)Ljava/lang/String;";
  std::u16string text = u"\u4E2D\u6587abc";  // 中文abc
  EXPECT_EQ(U(Text("StringLeft", cut, J(text), jint(1))), u"\u4E2D");
  // The budget counts GBK bytes: the first character leaves 1 of 3, and the second is still taken
  // whole, giving 4 bytes.
  EXPECT_EQ(U(Text("StringLeft", cut, J(text), jint(3))), u"\u4E2D\u6587");
  // Here the count is in characters, so 4 means one Chinese character and three letters.
  EXPECT_EQ(U(Text("StringRight", cut, J(text), jint(4))), u"\u6587abc");
  EXPECT_EQ(U(Text("StringLeft", cut, J(u""), jint(3))), u"");  // empty in, empty out
  EXPECT_EQ(U(Text("StringRight", cut, J(text), jint(0))), u"");
}

TEST_F(JIpkitTest, Sessions) {
  uint32_t now = 1000;
  // The clock refers to a local of this test, so TearDown must replace it before anything reads
  // the time again.
  SetSessionClock([&now] { return now; });
  const char* create = "(Ljava/lang/String;J)I";
  const char* state = "(Ljava/lang/String;)I";
  // A timeout beyond 32 bits is kept at the longest, not cut to its low bits
  // (2^32 + 5 would be 5 ms).
  EXPECT_EQ(Int("CreateSession", create, J(u"10.0.0.1"), jlong(4294967301LL)), 1);
  // The clock wraps from 1000 to 999, and the idle time is 4294967295 ms, equal to the longest
  // timeout and so not yet expired.
  now += 4294967295u;
  EXPECT_EQ(Int("GetSessionState", state, J(u"10.0.0.1")), 1);
  EXPECT_EQ(Int("CreateSession", create, J(u"10.0.0.2"), jlong(-1)), 0);
  EXPECT_EQ(Int("CreateSession", create, J(u""), jlong(1000)), 0);
  EXPECT_EQ(Int("GetSessionState", state, J(u"")), 0);
  EXPECT_EQ(Int("SessionLogout", state, J(u"10.0.0.1")), 1);
  EXPECT_EQ(Int("GetSessionState", state, J(u"10.0.0.1")), 0);
  // 0 is a limit here: no session can be made after it.
  EXPECT_EQ(Int("SetSessionCount", "(I)I", jint(0)), 1);
  EXPECT_EQ(Int("CreateSession", create, J(u"10.0.0.3"), jlong(1000)), 0);
  EXPECT_EQ(Int("SetSessionCount", "(I)I", jint(2)), 1);
  EXPECT_EQ(Int("CreateSession", create, J(u"10.0.0.3"), jlong(1000)), 1);
  EXPECT_EQ(Int("ClearAllSession", "()I"), 1);
  EXPECT_EQ(SessionCount(), 0u);
}

}  // namespace
