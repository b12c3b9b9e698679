// QelTrans's Java native methods through a real JVM: the class
// QelTrans.JQelTrans, compiled at build time, loads libQelTrans.so and the
// JVM binds its natives by name.
#include <jni.h>

#include <gtest/gtest.h>

#include <string>

#include "JysPlugin/QelTrans/dbftestfiles.h"
#include "script/bind/linkdict/linkbases_test_util.h"

namespace {

// Starts one Java virtual machine for the test process and calls the plugin's static methods
// through it, by name and signature. The fixture's helpers turn C++ strings into Java strings and
// back, so each test can compare plain text. The machine outlives the single tests, and so does
// what the native library has loaded; the order of calls within a test therefore matters. The
// environment pointer belongs to the thread that created the machine, so the tests must run on
// that thread.
JavaVM* g_vm = nullptr;
JNIEnv* g_env = nullptr;

// JNI descriptors list the parameter types in order, then the return type: here six strings and an
// int, giving a string. A call's arguments must follow the same order, since neither the C++
// compiler nor the lookup compares them with it.
constexpr char TRANSLATE[] =
    "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
    "Ljava/lang/String;I)Ljava/lang/String;";
constexpr char TRANSLATE_EX[] =
    "(Ljava/lang/String;Ljava/lang/String;ILjava/lang/String;Ljava/lang/String;Ljava/lang/String;"
    "Ljava/lang/String;)Ljava/lang/String;";
constexpr char INIT[] = "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;I)I";
constexpr char ADD[] = "(ILjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;I)I";
constexpr char KEYS[] = "(Ljava/lang/String;Ljava/lang/String;I)Ljava/lang/String;";
constexpr char CREATE[] = "(Ljava/lang/String;I)I";
constexpr char REWRITE[] = "(Ljava/lang/String;)Ljava/lang/String;";

class JQelTransTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A process cannot create a second machine, so the first one is kept and reused.
    if (g_vm) return;
    // The options point into these strings, so both must live until JNI_CreateJavaVM has returned.
    std::string classPath = std::string("-Djava.class.path=") + JAVA_CLASSES;
    std::string library = std::string("-Dqeltrans.library=") + QELTRANS_LIBRARY;
    JavaVMOption options[3];
    options[0].optionString = classPath.data();
    options[1].optionString = library.data();
    options[2].optionString = const_cast<char*>("-Xrs");  // leave the process's signals alone
    JavaVMInitArgs args;
    args.version = JNI_VERSION_1_8;
    args.nOptions = 3;
    args.options = options;
    // An option the machine does not know makes creation fail instead of being skipped.
    args.ignoreUnrecognized = JNI_FALSE;
    ASSERT_EQ(JNI_CreateJavaVM(&g_vm, reinterpret_cast<void**>(&g_env), &args), JNI_OK);
  }
  void SetUp() override {
    ASSERT_NE(g_env, nullptr);
    m_class = g_env->FindClass("QelTrans/JQelTrans");
    ASSERT_NE(m_class, nullptr);
  }
  void TearDown() override {
    // Checked before the call below, because most JNI functions must not be called while an
    // exception is pending.
    if (g_env->ExceptionCheck()) {
      g_env->ExceptionDescribe();
      g_env->ExceptionClear();
      ADD_FAILURE() << "a Java exception is pending";
    }
    // Empties the dictionary list so that entries added by one test cannot be chosen in the next.
    Int("ClearDictEx", "()I");
  }
  jstring J(const std::string& ascii) { return g_env->NewStringUTF(ascii.c_str()); }
  jstring J16(const std::u16string& text) {
    // Passes UTF-16 units with an explicit length, so characters beyond ASCII need no conversion
    // on the way in.
    return g_env->NewString(reinterpret_cast<const jchar*>(text.data()), jsize(text.size()));
  }
  // ASCII strings as they are; "<null>" for a null string.
  std::string U(jstring s) {
    if (s == nullptr) return "<null>";
    const char* chars = g_env->GetStringUTFChars(s, nullptr);
    std::string text(chars);
    g_env->ReleaseStringUTFChars(s, chars);
    return text;
  }
  std::u16string U16(jstring s) {
    if (s == nullptr) return u"<null>";
    const jchar* chars = g_env->GetStringChars(s, nullptr);
    // The characters need not end in a zero, so the length is asked for separately; the copy is
    // made before the release.
    std::u16string text(reinterpret_cast<const char16_t*>(chars), size_t(g_env->GetStringLength(s)));
    g_env->ReleaseStringChars(s, chars);
    return text;
  }
  template <typename... A>
  jstring Text(const char* name, const char* signature, A... args) {
    jmethodID m = g_env->GetStaticMethodID(m_class, name, signature);
    EXPECT_NE(m, nullptr) << name;
    // A failed lookup is reported as a test failure and then reads as a null string.
    return m ? static_cast<jstring>(g_env->CallStaticObjectMethod(m_class, m, args...)) : nullptr;
  }
  template <typename... A>
  jint Int(const char* name, const char* signature, A... args) {
    jmethodID m = g_env->GetStaticMethodID(m_class, name, signature);
    EXPECT_NE(m, nullptr) << name;
    // -99 differs from the 0 and 1 the tests expect, so a missing method cannot pass as a result.
    return m ? g_env->CallStaticIntMethod(m_class, m, args...) : -99;
  }
  jclass m_class = nullptr;
  TestFolder m_folder;
};

TEST_F(JQelTransTest, LinkingMethods) {
  EXPECT_EQ(U(Text("TranslateWord", TRANSLATE, J(""), J("red"), J(""), J(""), J(""), J(""), jint(0))), "<null>");
  // The last string is the mark put around each hit, with %s standing for the word; the call with
  // "car" below leaves it empty and gets the red font tag.
  EXPECT_EQ(U(Text("TranslateWord", TRANSLATE, J("a red car"), J("red,car"), J(""), J(""), J(""), J("[%s]"), jint(0))),
            "a [red] [car]");
  EXPECT_EQ(U(Text("TranslateWord", TRANSLATE, J("a red car"), nullptr, J(""), J(""), J(""), J(""), jint(0))), "<null>");
  EXPECT_EQ(U(Text("TrnaslateWordEx", TRANSLATE_EX, J("a red car"), J("car"), jint(0), J(""), J(""), J(""), J(""))),
            "a red <font color=red>car</font>");

  const std::string names = m_folder.Path("names.QEF"), links = m_folder.Path("links.QEF");
  linktest::MakeNameBase(names, {{"abc", "a.htm"}});
  linktest::MakeLinkBase(links, {}, {});
  // The fourth argument does not affect the result: each value gives 1.
  for (jint ignored : {0, 7, -1})
    EXPECT_EQ(Int("InitDictionary", INIT, J(names), J(links), J(""), ignored), 1) << ignored;
  EXPECT_EQ(Int("InitDictionary", INIT, J(""), J(links), J(""), jint(0)), 0);
  // The refused call just before has not dropped the dictionary loaded earlier: "abc" still
  // becomes a link, next to the highlighted "x".
  EXPECT_EQ(U(Text("TranslateWord", TRANSLATE, J("x abc"), J("x"), J(""), J(""), J(""), J(""), jint(7))),
            "<font color=red>x</font> <a href=\"a.htm\">abc</a>");

  // The same call is refused with an empty extra-fields string and accepted with "x".
  EXPECT_EQ(Int("AddDictEx", ADD, jint(5), J("law"), J(names), J(links), J(""), jint(7)), 0);
  EXPECT_EQ(Int("AddDictEx", ADD, jint(5), J("law"), J(names), J(links), J("x"), jint(7)), 1);
  // "zz" does not occur in the text, so the link can only come from the entry that DictId=5
  // selects.
  EXPECT_EQ(U(Text("TrnaslateWordEx", TRANSLATE_EX, J("abc"), J("zz"), jint(31), J("DictId=5"), J(""), J(""), J(""))),
            "<a href=\"a.htm\">abc</a>");
  EXPECT_EQ(U(Text("TrnaslateWordEx", TRANSLATE_EX, J("abc"), J(""), jint(31), J("DictId=5"), J(""), J(""), J(""))),
            "<null>");  // the word list is required
  EXPECT_EQ(Int("ClearDictEx", "()I"), 1);
  // Clearing a list that is already empty also returns 1.
  EXPECT_EQ(Int("ClearDictEx", "()I"), 1);
}

TEST_F(JQelTransTest, SynonymMethodsAgreeWithThePages) {
  auto row = [](const std::string& terms) {
    // The leading blank is the record's deletion mark (not deleted); with the 60-byte field it
    // makes the record length of 61.
    std::string r = " " + terms;
    r.resize(61, ' ');
    // The :: is needed, as plain Text would find the fixture's own member first.
    return ::Text(r);
  };
  const std::string groups = m_folder.Write(
      "groups.dbf", MakeTable(0x03, {{"TERMS", 'C', 0, 60, 0}}, 61, {row("X A Y"), row("电脑 计算机")}));
  EXPECT_EQ(Int("CreateSynTable", CREATE, J(groups), jint(1)), 0);
  EXPECT_EQ(Int("CreateSynTable", CREATE, J(""), jint(0)), 0);
  // The call that succeeds comes last, and its table serves the lookups below.
  EXPECT_EQ(Int("CreateSynTable", CREATE, J(groups), jint(0)), 1);
  // A is replaced by its whole group, B belongs to none and stays, and the operator is dropped.
  EXPECT_EQ(U(Text("GetSynFldKey", KEYS, J("A and B"), J("any"), jint(-1))), "X A Y B");
  EXPECT_EQ(U(Text("GetSynFldKey", KEYS, J("A and B"), J(""), jint(-1))), "<null>");
  // The term tied to field 2 is left out when field 3 is asked for.
  EXPECT_EQ(U(Text("GetFldKey", KEYS, J("A/fld=2 B"), J("any"), jint(3))), "B");
  EXPECT_EQ(U(Text("GetFldKey", KEYS, nullptr, J("any"), jint(3))), "<null>");
  // Unlike the key methods, this one keeps the operator and joins a group with commas.
  EXPECT_EQ(U(Text("TransExprSyn", REWRITE, J("A and B"))), "X,A,Y and B");
  EXPECT_EQ(U(Text("TransExprSyn", REWRITE, J(""))), "<null>");
  // Chinese text goes through GBK and comes back as the same characters.
  EXPECT_EQ(U16(Text("GetSynFldKey", KEYS, J16(u"计算机 and B"), J("any"), jint(-1))), u"电脑 计算机 B");
  EXPECT_EQ(U16(Text("TransExprSyn", REWRITE, J16(u"电脑"))), u"电脑,计算机");
}

}  // namespace
