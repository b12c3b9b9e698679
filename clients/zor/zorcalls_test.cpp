// Every server call, family by family: the request the peer reads (written
// here from the calls' tables, never taken from the client's own rows), the
// result it makes of an answer, of an answer without "result" and of a
// server that is down, for the method and for its one-shot function.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <variant>

#include "clients/net/checkedmsg.h"
#include "clients/zor/zorclient.h"
#include "clients/zor/zortest.h"

namespace {

// Checks each client call against a table row that gives its arguments, the request they must
// produce and the type of its result. The rows are grouped into families, and each row becomes one
// run of a single parameterised test. That test drives the call through three situations in turn:
// a full reply, a reply that holds only an error, and a port with no server. Expected requests are
// compared both as parsed pairs and as raw bytes, built by a small encoder of this test's own.
// Where a row also has a one-shot function, it must give the same results as the method.
typedef std::map<std::string, std::string> PAIRS;
typedef std::variant<std::string, bool, long, double> VALUE;
enum RESULT { R_TEXT, R_BOOL, R_LONG, R_DOUBLE };  // the VALUE index of each result type

// Rows fill these fields by position. BOTH and ONLY each expand to the first three, so those must
// stay in the order name, method, one-shot; the row itself then gives result type, command, object
// and keys. The trailing failure value may be left out and is then 0.
struct CCallCase {
  const char* name;
  std::function<VALUE(CZORClient&)> method;
  std::function<VALUE(const std::string&, unsigned short)> oneShot;  // empty: the call has none
  RESULT result;
  const char* command;
  const char* object;
  PAIRS keys;        // besides "command" and "object"
  long failure = 0;  // what a 32-bit call gives when no reply was read
};

// googletest finds this overload through the argument's namespace and uses it to name the row in
// failure messages; without it the struct would be printed as a dump of its bytes.
void PrintTo(const CCallCase& c, std::ostream* os) { *os << c.name << " (" << c.command << "/" << c.object << ")"; }

// BOTH(M, (arguments)): the method and the one-shot function of the same name
// on the same arguments; ONLY(M, (arguments)): a method without one.
#define ZOR_TEST_REST(...) __VA_OPT__(, ) __VA_ARGS__
// The arguments stay in their own parentheses, so their commas do not split the macro call and
// they can be placed straight after the method name. For the one-shot, ZOR_TEST_REST drops the
// parentheses and puts a comma in front: ("l1") becomes a, p, "l1", while () adds nothing and
// leaves a, p. The leading :: picks the global function rather than the client's method. Overloads
// are resolved by the arguments in the row.
#define BOTH(method, args)                                       \
  #method, [](CZORClient& c) { return VALUE(c.method args); }, \
      [](const std::string& a, unsigned short p) { return VALUE(::method(a, p ZOR_TEST_REST args)); }
// The nullptr makes an empty std::function, which tests false, so the test body skips the one-shot
// steps for such a row.
#define ONLY(method, args) #method, [](CZORClient& c) { return VALUE(c.method args); }, nullptr

// Four bytes, high byte first: 258 becomes 00 00 01 02. The braces build the string from a list of
// characters, so zero bytes are kept and the length is 4 for every value.
std::string BE(uint32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }

// The frame's bytes after its 8-byte head: P, N and the pairs in name order.
std::string FrameBody(const PAIRS& pairs) {
  // CountLogin, for example, has only "command" = "count" and "object" = "login". The first pair
  // takes 4 + 7 + 4 + 5 = 20 bytes and the second 4 + 6 + 4 + 5 = 19, so P is 39 and N is 2. With
  // the two counts in front the result is 47 bytes.
  std::string body;
  // A std::map is walked in key order, so the order in which a row lists its keys does not matter.
  // For Login the pairs come out as command, ip, object, password, uid.
  for (const auto& p : pairs)
    body += BE((uint32_t)p.first.size()) + p.first + BE((uint32_t)p.second.size()) + p.second;
  return BE((uint32_t)body.size()) + BE((uint32_t)pairs.size()) + body;
}

// A reply of "result" 12.75abc: the text as it is, true (atoi 12), 12, 12.75.
VALUE Answered(RESULT r) {
  // Each case must return exactly the type of its alternative, because two variants are equal only
  // if both the index and the value match. A long 12 and a double 12.0 would therefore differ, and
  // a call whose return type changed would be caught.
  switch (r) {
    case R_TEXT: return std::string("12.75abc");
    case R_BOOL: return true;
    case R_LONG: return 12L;
    default: return 12.75;
  }
}
// A reply without "result".
VALUE Missing(RESULT r) {
  switch (r) {
    case R_TEXT: return std::string();
    case R_BOOL: return false;
    case R_LONG: return 0L;
    default: return 0.0;
  }
}
// No reply at all.
VALUE Failed(const CCallCase& c) { return c.result == R_LONG ? VALUE(c.failure) : Missing(c.result); }

// Combines the shared fixture, which supplies the peer and its ports, with a table row as the
// parameter. googletest creates a new fixture object for each row.
class ZorCallTest : public ZorTest, public ::testing::WithParamInterface<CCallCase> {
 protected:
  // Checks that exactly one request arrived since the records were last cleared, then clears them
  // for the next call. A call that sent its request twice, or sent an extra one first, fails on
  // the count.
  void ExpectOneRequest(const PAIRS& expected, const char* who) {
    std::vector<std::string> raw = m_peer.RawRequests();
    // This has to be an ASSERT, since the next lines index element 0. It leaves only this helper;
    // the calling test goes on with its later steps.
    ASSERT_EQ(raw.size(), 1u) << who;
    EXPECT_EQ(m_peer.Requests()[0].Pairs(), expected) << who;
    // The parsed comparison above gives a readable difference, while this one also pins the
    // lengths, the counts and the order of the pairs on the wire. The first 8 bytes are left out
    // here, but a frame whose head fails the peer's check is not recorded at all and would show up
    // as a missing request.
    EXPECT_EQ(raw[0].substr(8), FrameBody(expected)) << who;
    m_peer.ClearRecords();
  }
};

TEST_P(ZorCallTest, SendsItsKeysAndReadsItsResult) {
  const CCallCase& c = GetParam();
  // The tables leave out "command" and "object", because every row has them as fields of their
  // own; they are added here so that the comparison covers the full request.
  PAIRS expected = c.keys;
  expected["command"] = c.command;
  expected["object"] = c.object;

  // The handler is registered for just this command and object. A client that sends a different
  // pair gets the peer's "unknown call" reply without a result, so a wrong name shows in the
  // returned value as well as in the recorded request.
  m_peer.SetHandler(c.command, c.object, [](const CCheckedMsg&, CCheckedMsg& reply) {
    reply.SetValue("result", "12.75abc");
    reply.SetValue("error", "note");  // an error does not stop the result being read
  });
  CZORClient client("127.0.0.1", Port());
  VALUE got = c.method(client);
  // Compared separately so that a wrong return type is reported as such; the full comparison on
  // the next line would fail too, but less clearly.
  EXPECT_EQ(got.index(), (size_t)c.result) << "result type";
  EXPECT_EQ(got, Answered(c.result));
  EXPECT_EQ(client.GetLastError(), "note");
  // The peer records a frame before it sends the reply, so the request is already there when the
  // call returns and no waiting is needed. The records must be cleared between the method and the
  // one-shot, which this helper does at its end.
  ExpectOneRequest(expected, "method");
  if (c.oneShot) {
    EXPECT_EQ(c.oneShot("", Port()), Answered(c.result)) << "one-shot to the empty address";
    ExpectOneRequest(expected, "one-shot");
  }

  // Registering the same command and object again replaces the first handler. The requests of this
  // second round are not inspected and stay in the records, so a later check of requests would
  // have to clear them first.
  m_peer.SetHandler(c.command, c.object,
                    [](const CCheckedMsg&, CCheckedMsg& reply) { reply.SetValue("error", "refused"); });
  // A reply did arrive, so the row's failure value plays no part here. CountAllUserByPattern must
  // give 0 at this point, though it gives -1 when there is no server.
  EXPECT_EQ(c.method(client), Missing(c.result)) << "reply without result";
  EXPECT_EQ(client.GetLastError(), "refused");
  if (c.oneShot) {
    EXPECT_EQ(c.oneShot("127.0.0.1", Port()), Missing(c.result)) << "one-shot, reply without result";
  }

  // A second client is used because the first one is bound to the running peer's port.
  CZORClient down("127.0.0.1", FreePort());
  // For text, bool and double calls this is the same value as for a reply without a result, so the
  // return value alone cannot tell the two apart. The error text checked next does. A long call
  // may differ, through the row's failure value.
  EXPECT_EQ(c.method(down), Failed(c)) << "server down";
  EXPECT_EQ(down.GetLastError(), GBK_NO_CONNECTION);
  // A one-shot function leaves no client object to ask for an error text, so only its return value
  // can be compared.
  if (c.oneShot) {
    EXPECT_EQ(c.oneShot("127.0.0.1", FreePort()), Failed(c)) << "one-shot, server down";
  }
}

// The object is added to the method name because overloads share the name, and googletest needs
// unique names within a family. The two CountResourceID rows become
// CountResourceID_all_resource_id and CountResourceID_user_resource_id. Names may hold only
// letters, digits and underscores, so commands or objects used here must keep to those.
std::string CaseName(const ::testing::TestParamInfo<CCallCase>& info) {
  std::string name = info.param.name;
  if (*info.param.object != '\0') name += std::string("_") + info.param.object;
  return name;
}

// Registers a table under a prefix, which gives full test names such as
// Logins/ZorCallTest.SendsItsKeysAndReadsItsResult/CountLogin_login. A table is run only through
// this line, and the prefix must differ from the other families'.
#define FAMILY(family, cases) INSTANTIATE_TEST_SUITE_P(family, ZorCallTest, ::testing::ValuesIn(cases), CaseName)

// The texts within a row all differ, so two arguments swapped on their way into the request change
// a value and fail the comparison. Flags go out as "1" or "0". Several rows share the object
// "login_id" and differ only in the command: count, get and check. CheckLoginID is read as a
// number, so it must give 12 and not true.
const CCallCase LOGINS[] = {
    {BOTH(Login, ("u1", "p2", "i3")), R_TEXT, "login", "", {{"uid", "u1"}, {"password", "p2"}, {"ip", "i3"}}},
    {BOTH(Logout, ("l1")), R_BOOL, "logout", "", {{"login_id", "l1"}}},
    {BOTH(Update, ("l2")), R_BOOL, "update", "", {{"login_id", "l2"}}},
    {BOTH(Call, ("l3", true)), R_BOOL, "call", "", {{"login_id", "l3"}, {"called", "1"}}},
    {BOTH(Expired, ("l4")), R_BOOL, "expired", "", {{"login_id", "l4"}}},
    {BOTH(Called, ("l5")), R_BOOL, "called", "", {{"login_id", "l5"}}},
    {BOTH(CountLogin, ()), R_LONG, "count", "login", {}},
    {BOTH(CountLoginID, ("u6")), R_LONG, "count", "login_id", {{"uid", "u6"}}},
    {BOTH(GetLoginID, ("l7", "u7")), R_TEXT, "get", "login_id", {{"login_id", "l7"}, {"uid", "u7"}}},
    {BOTH(KillLogin, ("l8", "t8", "y8")), R_BOOL, "kill", "login",
     {{"login_id", "l8"}, {"target", "t8"}, {"type", "y8"}}},
    {BOTH(ListLogonUser, ("l9", "g9", "u9", false)), R_TEXT, "list", "logon_user",
     {{"login_id", "l9"}, {"gid_pattern", "g9"}, {"uid_pattern", "u9"}, {"is_sort", "0"}}},
    {BOTH(GetLoginAttribute, ("la", "oa", "na", true)), R_TEXT, "get", "login_attribute",
     {{"login_id", "la"}, {"obj_login_id", "oa"}, {"name", "na"}, {"is_list", "1"}}},
    {BOTH(SetLoginAttribute, ("lb", "ob", "nb", "vb", false)), R_LONG, "set", "login_attribute",
     {{"login_id", "lb"}, {"obj_login_id", "ob"}, {"name", "nb"}, {"value", "vb"}, {"is_list", "0"}}},
    {BOTH(GetServerTime, ("lc")), R_TEXT, "get", "server_time", {{"login_id", "lc"}}},
    {BOTH(CheckLoginID, ("ld", "ud", "rd")), R_LONG, "check", "login_id",
     {{"login_id", "ld"}, {"uid", "ud"}, {"remote_ip", "rd"}}},
};
FAMILY(Logins, LOGINS);

// "用户" goes out as its GBK bytes, unchanged; an empty text still goes out
// under its key.
const CCallCase USERS[] = {
    {BOTH(CountUser, ()), R_LONG, "count", "user", {}},
    {BOTH(CountAllUser, ("l1")), R_LONG, "count", "all_user", {{"login_id", "l1"}}},
    {BOTH(CountGroupUser, ("l1", "g2")), R_LONG, "count", "group_user", {{"login_id", "l1"}, {"gid", "g2"}}},
    {BOTH(CountAllUserByPattern, ("l1", "gp2", "up3")), R_LONG, "count", "all_user_by_pattern",
     {{"login_id", "l1"}, {"gid_pattern", "gp2"}, {"uid_pattern", "up3"}}, -1},
    {BOTH(GetUsersByPattern, ("l1", "gp2", "up3", 0, 20)), R_TEXT, "get", "users_by_pattern",
     {{"login_id", "l1"}, {"gid_pattern", "gp2"}, {"uid_pattern", "up3"}, {"start", "0"}, {"fetchnum", "20"}}},
    {BOTH(ListUser, ("l1", "gp2", "up3", false)), R_TEXT, "list", "user",
     {{"login_id", "l1"}, {"gid_pattern", "gp2"}, {"uid_pattern", "up3"}, {"is_list", "0"}}},
    {BOTH(ExistUser, ("l1", "u2")), R_BOOL, "exist", "user", {{"login_id", "l1"}, {"uid", "u2"}}},
    {BOTH(AddUser, ("l1", "用户", "p3", "")), R_BOOL, "add", "user",
     {{"login_id", "l1"}, {"uid", "用户"}, {"password", "p3"}, {"gid", ""}}},
    {BOTH(DeleteUser, ("l1", "u2")), R_BOOL, "delete", "user", {{"login_id", "l1"}, {"uid", "u2"}}},
    {BOTH(SetUserPassword, ("l1", "u2", "p3")), R_BOOL, "set", "user_password",
     {{"login_id", "l1"}, {"uid", "u2"}, {"password", "p3"}}},
    {BOTH(SetUserGroup, ("l1", "u2", "g3")), R_BOOL, "set", "user_group",
     {{"login_id", "l1"}, {"uid", "u2"}, {"gid", "g3"}}},
    {BOTH(GetUserProperty, ("l1", "u2")), R_TEXT, "get", "user_role", {{"login_id", "l1"}, {"uid", "u2"}}},
    {BOTH(GetAccountType, ("l1", "a2")), R_TEXT, "get", "account_type", {{"login_id", "l1"}, {"aid", "a2"}}},
    {BOTH(ListGroup, ("l1", "gp2", true)), R_TEXT, "list", "group",
     {{"login_id", "l1"}, {"gid_pattern", "gp2"}, {"is_sort", "1"}}},
    {BOTH(ListLogicGroup, (true)), R_TEXT, "list", "logic_group", {{"is_sort", "1"}}},
    {BOTH(ExistUserGroup, ("l1", "g2")), R_BOOL, "exist", "user_group", {{"login_id", "l1"}, {"group", "g2"}}},
    {BOTH(AddGroup, ("l1", "g2")), R_BOOL, "add", "group", {{"login_id", "l1"}, {"gid", "g2"}}},
    {BOTH(DeleteGroup, ("l1", "g2")), R_BOOL, "delete", "group", {{"login_id", "l1"}, {"gid", "g2"}}},
    {BOTH(GetDefaultUserByIP, ("l1", "vf2", "if3", "ip4", "sc5")), R_TEXT, "get", "default_user_by_ip",
     {{"login_id", "l1"}, {"value_field", "vf2"}, {"ips_field", "if3"}, {"ip", "ip4"}, {"search_condition", "sc5"}}},
    {BOTH(SynchronizeUser, ("l1")), R_BOOL, "synchronize", "user", {{"login_id", "l1"}}},
    {BOTH(SetSynchronizationInterval, ("l1", -5)), R_BOOL, "set", "synchronization_interval",
     {{"login_id", "l1"}, {"minutes", "-5"}}},
};
// Some keys in this family do not follow the method's name. GetUserProperty asks for the object
// "user_role", ExistUserGroup sends its group under "group" where AddGroup uses "gid", and the
// flag of ListUser goes out as "is_list" while that of ListGroup is "is_sort".
// CountAllUserByPattern is the one row here with a failure value of its own, -1. Numbers are sent
// as plain signed decimals, as -5 in SetSynchronizationInterval shows.
FAMILY(UsersAndGroups, USERS);

// GetServerAttribute and the three calls that list attributes of a table send no login id. The
// attribute setters return a number and so expect 12, whereas the calls that change a dictionary
// return a bool. GetOperateAttribute is addressed by "rid", just like GetResourceAttribute, and
// only the object tells the two requests apart.
const CCallCase ATTRIBUTES[] = {
    {BOTH(GetUserAttribute, ("l1", "n2", true)), R_TEXT, "get", "user_attribute",
     {{"login_id", "l1"}, {"name", "n2"}, {"is_list", "1"}}},
    {BOTH(GetUserAttributeByUserID, ("l1", "u2", "n3", false)), R_TEXT, "get", "user_attribute_by_user_id",
     {{"login_id", "l1"}, {"uid", "u2"}, {"name", "n3"}, {"is_list", "0"}}},
    {BOTH(GetGroupAttribute, ("l1", "g2", "n3", true)), R_TEXT, "get", "group_attribute",
     {{"login_id", "l1"}, {"gid", "g2"}, {"name", "n3"}, {"is_list", "1"}}},
    {BOTH(GetResourceAttribute, ("l1", "r2", "n3", false)), R_TEXT, "get", "resource_attribute",
     {{"login_id", "l1"}, {"rid", "r2"}, {"name", "n3"}, {"is_list", "0"}}},
    {BOTH(GetOperateAttribute, ("l1", "r2", "n3", true)), R_TEXT, "get", "operate_attribute",
     {{"login_id", "l1"}, {"rid", "r2"}, {"name", "n3"}, {"is_list", "1"}}},
    {BOTH(GetServerAttribute, ("n1", false)), R_TEXT, "get", "server_attribute", {{"name", "n1"}, {"is_list", "0"}}},
    {BOTH(GetUserExtAttribute, ("l1", "n2", true)), R_TEXT, "get", "user_ext_attribute",
     {{"login_id", "l1"}, {"name", "n2"}, {"is_list", "1"}}},
    {BOTH(SetUserAttribute, ("l1", "n2", "v3", false)), R_LONG, "set", "user_attribute",
     {{"login_id", "l1"}, {"name", "n2"}, {"value", "v3"}, {"is_list", "0"}}},
    {BOTH(SetUserAttributeByUserID, ("l1", "u2", "n3", "v4", true)), R_LONG, "set", "user_attribute_by_user_id",
     {{"login_id", "l1"}, {"uid", "u2"}, {"name", "n3"}, {"value", "v4"}, {"is_list", "1"}}},
    {BOTH(SetGroupAttribute, ("l1", "g2", "n3", "v4", false)), R_LONG, "set", "group_attribute",
     {{"login_id", "l1"}, {"gid", "g2"}, {"name", "n3"}, {"value", "v4"}, {"is_list", "0"}}},
    {BOTH(SetResourceAttribute, ("l1", "r2", "n3", "v4", true)), R_LONG, "set", "resource_attribute",
     {{"login_id", "l1"}, {"rid", "r2"}, {"name", "n3"}, {"value", "v4"}, {"is_list", "1"}}},
    {BOTH(SetUserExtAttribute, ("l1", "n2", "v3", true)), R_LONG, "set", "user_ext_attribute",
     {{"login_id", "l1"}, {"name", "n2"}, {"value", "v3"}, {"is_list", "1"}}},
    {BOTH(ListAttribute, ("t1", true)), R_TEXT, "list", "attribute", {{"table_name", "t1"}, {"is_sort", "1"}}},
    {BOTH(ListStandardAttribute, ("t1", false)), R_TEXT, "list", "standard_attribute",
     {{"table_name", "t1"}, {"is_sort", "0"}}},
    {BOTH(ListExtendedAttribute, ("t1", false)), R_TEXT, "list", "extended_attribute",
     {{"table_name", "t1"}, {"is_sort", "0"}}},
    {BOTH(GetDict, ("l1", "c2", "t3", "")), R_TEXT, "get", "dict",
     {{"login_id", "l1"}, {"class_id", "c2"}, {"type", "t3"}, {"code", ""}}},
    {BOTH(SetDict, ("l1", "c2", "t3", "k4", "o5")), R_BOOL, "set", "dict",
     {{"login_id", "l1"}, {"class_id", "c2"}, {"type", "t3"}, {"code", "k4"}, {"operate", "o5"}}},
    {BOTH(AddDict, ("l1", "c2", "t3", "k4", "o5")), R_BOOL, "add", "dict",
     {{"login_id", "l1"}, {"class_id", "c2"}, {"type", "t3"}, {"code", "k4"}, {"operate", "o5"}}},
    {BOTH(DeleteDict, ("l1", "c2", "t3", "k4")), R_BOOL, "delete", "dict",
     {{"login_id", "l1"}, {"class_id", "c2"}, {"type", "t3"}, {"code", "k4"}}},
};
FAMILY(AttributesAndDictionaries, ATTRIBUTES);

// CountResourceID and GetResourceID each appear twice, once per overload. With one text, that text
// is the type and the object is "all_resource_id"; with two, the first is the login id and the
// object is "user_resource_id". Adding or dropping an argument therefore changes which request is
// sent, not just its keys. GetRootResourceID takes nothing and sends only its command and object.
const CCallCase RESOURCES[] = {
    {BOTH(GetRootResourceID, ()), R_TEXT, "get", "root_resource_id", {}},
    {BOTH(GetTopResource, ("l1")), R_TEXT, "get", "top_resource", {{"login_id", "l1"}}},
    {BOTH(GetChildResourceID, ("l1", "r2", "t3", "m4", true)), R_TEXT, "get", "child_resource_id",
     {{"login_id", "l1"}, {"rid", "r2"}, {"type", "t3"}, {"match", "m4"}, {"is_sort", "1"}}},
    {BOTH(GetParentResourceID, ("l1", "r2")), R_TEXT, "get", "parent_resource_id",
     {{"login_id", "l1"}, {"rid", "r2"}}},
    {BOTH(GetParentResourceName, ("l1", "r2")), R_TEXT, "get", "parent_resource_name",
     {{"login_id", "l1"}, {"rid", "r2"}}},
    {BOTH(AddResource, ("l1", "p2", "t3", "y4")), R_BOOL, "add", "resource",
     {{"login_id", "l1"}, {"parent_rid", "p2"}, {"this_rid", "t3"}, {"type", "y4"}}},
    {BOTH(DeleteResource, ("l1", "r2", false)), R_BOOL, "delete", "resource",
     {{"login_id", "l1"}, {"rid", "r2"}, {"fail_exist_child", "0"}}},
    {BOTH(ExistResource, ("l1", "r2")), R_BOOL, "exist", "resource", {{"login_id", "l1"}, {"rid", "r2"}}},
    {BOTH(SetResourceGroup, ("l1", "r2", "o3")), R_BOOL, "set", "resource_group",
     {{"login_id", "l1"}, {"rid", "r2"}, {"owner_group", "o3"}}},
    {BOTH(GetResourceGroup, ("l1", "r2")), R_TEXT, "get", "resource_group", {{"login_id", "l1"}, {"rid", "r2"}}},
    {BOTH(CountResourceID, ("y1")), R_LONG, "count", "all_resource_id", {{"type", "y1"}}},
    {BOTH(CountResourceID, ("l1", "y2")), R_LONG, "count", "user_resource_id", {{"login_id", "l1"}, {"type", "y2"}}},
    {BOTH(GetResourceID, ("y1")), R_TEXT, "get", "all_resource_id", {{"type", "y1"}}},
    {BOTH(GetResourceID, ("l1", "y2")), R_TEXT, "get", "user_resource_id", {{"login_id", "l1"}, {"type", "y2"}}},
};
FAMILY(Resources, RESOURCES);

// Authenticate with two texts asks about a "resource", and with three about a "path" made of type
// and full path. AuthenticateByUser takes three texts as well, so it is told apart by name and not
// by its arguments. ModifyResourceRight has four similar lists in the order allow add, allow
// delete, deny add, deny delete; their values aa4, ad5, da6 and dd7 show at once which one went
// astray. ListUserResource sends its flag as "is_list", unlike ListResourceUser with "is_sort".
const CCallCase RIGHTS[] = {
    {BOTH(Authenticate, ("l1", "r2")), R_TEXT, "authenticate", "resource", {{"login_id", "l1"}, {"rid", "r2"}}},
    {BOTH(AuthenticateByUser, ("l1", "u2", "r3")), R_TEXT, "authenticate", "resource_by_user",
     {{"login_id", "l1"}, {"uid", "u2"}, {"rid", "r3"}}},
    {BOTH(Authenticate, ("l1", "y2", "f3")), R_TEXT, "authenticate", "path",
     {{"login_id", "l1"}, {"type", "y2"}, {"fullpath", "f3"}}},
    {BOTH(GetRightAttribute, ("l1", "u2", "r3", "n4", false)), R_TEXT, "get", "right_attribute",
     {{"login_id", "l1"}, {"uid", "u2"}, {"rid", "r3"}, {"name", "n4"}, {"is_list", "0"}}},
    {BOTH(SetRightAttribute, ("l1", "u2", "r3", "n4", "v5", true)), R_LONG, "set", "right_attribute",
     {{"login_id", "l1"}, {"uid", "u2"}, {"rid", "r3"}, {"name", "n4"}, {"value", "v5"}, {"is_list", "1"}}},
    {BOTH(GetResourceRight, ("l1", "u2", "r3")), R_TEXT, "get", "resource_right",
     {{"login_id", "l1"}, {"uid", "u2"}, {"rid", "r3"}}},
    {BOTH(AddResourceRight, ("l1", "u2", "r3", "a4", "d5")), R_BOOL, "add", "resource_right",
     {{"login_id", "l1"}, {"uid", "u2"}, {"rid", "r3"}, {"allow_right", "a4"}, {"deny_right", "d5"}}},
    {BOTH(SetResourceRight, ("l1", "u2", "r3", "a4", "d5")), R_BOOL, "set", "resource_right",
     {{"login_id", "l1"}, {"uid", "u2"}, {"rid", "r3"}, {"allow_right", "a4"}, {"deny_right", "d5"}}},
    {BOTH(ModifyResourceRight, ("l1", "u2", "r3", "aa4", "ad5", "da6", "dd7")), R_BOOL, "modify", "resource_right",
     {{"login_id", "l1"}, {"uid", "u2"}, {"rid", "r3"}, {"allow_right_add", "aa4"}, {"allow_right_del", "ad5"},
      {"deny_right_add", "da6"}, {"deny_right_del", "dd7"}}},
    {BOTH(DeleteResourceRight, ("l1", "u2", "r3")), R_BOOL, "delete", "resource_right",
     {{"login_id", "l1"}, {"uid", "u2"}, {"rid", "r3"}}},
    {BOTH(DeleteResourceRightForcibly, ("l1", "u2", "r3")), R_BOOL, "delete", "resource_right_forcibly",
     {{"login_id", "l1"}, {"uid", "u2"}, {"rid", "r3"}}},
    {BOTH(ExistResourceRight, ("l1", "u2", "r3")), R_BOOL, "exist", "resource_right",
     {{"login_id", "l1"}, {"uid", "u2"}, {"rid", "r3"}}},
    {BOTH(ListResourceRight, ("l1", "up2", "rp3", true)), R_TEXT, "list", "resource_right",
     {{"login_id", "l1"}, {"uid_pattern", "up2"}, {"rid_pattern", "rp3"}, {"is_sort", "1"}}},
    {BOTH(ListResourceUser, ("l1", "r2", false)), R_TEXT, "list", "resource_user",
     {{"login_id", "l1"}, {"rid", "r2"}, {"is_sort", "0"}}},
    {BOTH(ListUserResource, ("l1", "u2", true)), R_TEXT, "list", "user_resource",
     {{"login_id", "l1"}, {"uid", "u2"}, {"is_list", "1"}}},
};
FAMILY(RightsAndAuthentication, RIGHTS);

// Keys are numbers here and travel as signed decimal text, -1 included. GetParentKey uses the
// smallest 32-bit value to show that its sign and all its digits survive; it is written as
// -2147483647 - 1 because 2147483648 by itself does not fit an int. That row also expects -1
// without a server, while the other number-returning calls in this table expect 0. Rows made with
// ONLY are run through the client object alone.
const CCallCase KEYS[] = {
    {BOTH(OpenKey, ("l1", "p2", true)), R_LONG, "open", "key", {{"login_id", "l1"}, {"path", "p2"}, {"create", "1"}}},
    {BOTH(OpenRelativeKey, ("l1", -1, "n3", false)), R_LONG, "open", "relative_key",
     {{"login_id", "l1"}, {"key", "-1"}, {"name", "n3"}, {"create", "0"}}},
    {BOTH(CloseKey, ("l1", 2)), R_BOOL, "close", "key", {{"login_id", "l1"}, {"key", "2"}}},
    {BOTH(ListKeys, ("l1", 3, "pt3", true)), R_TEXT, "list", "keys",
     {{"login_id", "l1"}, {"key", "3"}, {"pattern", "pt3"}, {"is_sort", "1"}}},
    {BOTH(AddKey, ("l1", 4, "n3")), R_LONG, "add", "key", {{"login_id", "l1"}, {"key", "4"}, {"name", "n3"}}},
    {BOTH(DeleteKey, ("l1", 5)), R_BOOL, "delete", "key", {{"login_id", "l1"}, {"key", "5"}}},
    {BOTH(DeleteRelativeKey, ("l1", 6, "n3")), R_BOOL, "delete", "relative_key",
     {{"login_id", "l1"}, {"key", "6"}, {"name", "n3"}}},
    {BOTH(RenameKey, ("l1", 7, "o3", "w4")), R_BOOL, "rename", "key",
     {{"login_id", "l1"}, {"key", "7"}, {"old_name", "o3"}, {"new_name", "w4"}}},
    {ONLY(SetKeyName, ("l1", 8, "w3")), R_BOOL, "set", "key_name",
     {{"login_id", "l1"}, {"key", "8"}, {"new_name", "w3"}}},
    {ONLY(ExistKey, ("l1", "p2")), R_BOOL, "exist", "key", {{"login_id", "l1"}, {"path", "p2"}}},
    {ONLY(ExistRelativeKey, ("l1", 9, "n3")), R_BOOL, "exist", "relative_key",
     {{"login_id", "l1"}, {"key", "9"}, {"name", "n3"}}},
    {ONLY(GetParentKey, ("l1", -2147483647 - 1)), R_LONG, "get", "parent_key",
     {{"login_id", "l1"}, {"key", "-2147483648"}}, -1},
    {ONLY(GetRegistryInfo, ("l1", 11)), R_TEXT, "get", "registry_info", {{"login_id", "l1"}, {"key", "11"}}},
    {BOTH(ListProperties, ("l1", 12, "pt3", false)), R_TEXT, "list", "properties",
     {{"login_id", "l1"}, {"key", "12"}, {"pattern", "pt3"}, {"is_sort", "0"}}},
    {ONLY(GetProperty, ("l1", 13, "n3", true)), R_TEXT, "get", "property",
     {{"login_id", "l1"}, {"key", "13"}, {"name", "n3"}, {"is_list", "1"}}},
    {ONLY(SetProperty, ("l1", 14, "n3", "v4", false)), R_LONG, "set", "property",
     {{"login_id", "l1"}, {"key", "14"}, {"name", "n3"}, {"value", "v4"}, {"is_list", "0"}}},
    {ONLY(ExistProperty, ("l1", 15, "n3")), R_BOOL, "exist", "property",
     {{"login_id", "l1"}, {"key", "15"}, {"name", "n3"}}},
    {ONLY(DeleteProperty, ("l1", 16, "n3")), R_BOOL, "delete", "property",
     {{"login_id", "l1"}, {"key", "16"}, {"name", "n3"}}},
    {ONLY(RenameProperty, ("l1", 17, "o3", "w4")), R_BOOL, "rename", "property",
     {{"login_id", "l1"}, {"key", "17"}, {"old_name", "o3"}, {"new_name", "w4"}}},
    {ONLY(GetResourceProperty, ("l1", "r2")), R_TEXT, "get", "resource_property", {{"login_id", "l1"}, {"rid", "r2"}}},
};
FAMILY(KeysAndProperties, KEYS);

// The argument order changes between groups of calls: the attribute calls take date and type
// before the user or resource, while the Exist and Delete calls take them after it. A single day
// goes out as "date" and a span as "date_range". The handle "h2" is just a text to the peer, which
// keeps no statistics, so GetStatResults and EndStat do not depend on BeginStat having run.
const CCallCase STATISTICS[] = {
    {BOTH(GetUserStat, ("l1", "n2", false)), R_TEXT, "get", "user_stat",
     {{"login_id", "l1"}, {"name", "n2"}, {"is_list", "0"}}},
    {BOTH(GetUserStatByUserID, ("l1", "u2", "n3", true)), R_TEXT, "get", "user_stat_by_user_id",
     {{"login_id", "l1"}, {"uid", "u2"}, {"name", "n3"}, {"is_list", "1"}}},
    {BOTH(GetResourceStat, ("l1", "r2", "n3", false)), R_TEXT, "get", "resource_stat",
     {{"login_id", "l1"}, {"rid", "r2"}, {"name", "n3"}, {"is_list", "0"}}},
    {BOTH(GetUserResourceStat, ("l1", "r2", "n3", true)), R_TEXT, "get", "user_resource_stat",
     {{"login_id", "l1"}, {"rid", "r2"}, {"name", "n3"}, {"is_list", "1"}}},
    {BOTH(GetUserResourceStatByUserID, ("l1", "u2", "r3", "n4", false)), R_TEXT, "get",
     "user_resource_stat_by_user_id",
     {{"login_id", "l1"}, {"uid", "u2"}, {"rid", "r3"}, {"name", "n4"}, {"is_list", "0"}}},
    {BOTH(GetUserStatAttribute, ("l1", "d2", "y3", "u4", "n5", true)), R_TEXT, "get", "user_stat_attribute",
     {{"login_id", "l1"}, {"date", "d2"}, {"type", "y3"}, {"uid", "u4"}, {"name", "n5"}, {"is_list", "1"}}},
    {BOTH(SetUserStatAttribute, ("l1", "d2", "y3", "u4", "n5", "v6", false)), R_LONG, "set", "user_stat_attribute",
     {{"login_id", "l1"}, {"date", "d2"}, {"type", "y3"}, {"uid", "u4"}, {"name", "n5"}, {"value", "v6"},
      {"is_list", "0"}}},
    {BOTH(GetResourceStatAttribute, ("l1", "d2", "y3", "r4", "n5", true)), R_TEXT, "get", "resource_stat_attribute",
     {{"login_id", "l1"}, {"date", "d2"}, {"type", "y3"}, {"rid", "r4"}, {"name", "n5"}, {"is_list", "1"}}},
    {BOTH(SetResourceStatAttribute, ("l1", "d2", "y3", "r4", "n5", "v6", false)), R_LONG, "set",
     "resource_stat_attribute",
     {{"login_id", "l1"}, {"date", "d2"}, {"type", "y3"}, {"rid", "r4"}, {"name", "n5"}, {"value", "v6"},
      {"is_list", "0"}}},
    {BOTH(GetUserResourceStatAttribute, ("l1", "d2", "y3", "u4", "r5", "n6", true)), R_TEXT, "get",
     "user_resource_stat_attribute",
     {{"login_id", "l1"}, {"date", "d2"}, {"type", "y3"}, {"uid", "u4"}, {"rid", "r5"}, {"name", "n6"},
      {"is_list", "1"}}},
    {BOTH(SetUserResourceStatAttribute, ("l1", "d2", "y3", "u4", "r5", "n6", "v7", false)), R_LONG, "set",
     "user_resource_stat_attribute",
     {{"login_id", "l1"}, {"date", "d2"}, {"type", "y3"}, {"uid", "u4"}, {"rid", "r5"}, {"name", "n6"},
      {"value", "v7"}, {"is_list", "0"}}},
    {BOTH(ExistUserStat, ("l1", "u2", "d3", "y4")), R_BOOL, "exist", "user_stat",
     {{"login_id", "l1"}, {"uid", "u2"}, {"date", "d3"}, {"type", "y4"}}},
    {BOTH(ExistResourceStat, ("l1", "r2", "d3", "y4")), R_BOOL, "exist", "resource_stat",
     {{"login_id", "l1"}, {"rid", "r2"}, {"date", "d3"}, {"type", "y4"}}},
    {BOTH(ExistUserResourceStat, ("l1", "u2", "r3", "d4", "y5")), R_BOOL, "exist", "user_resource_stat",
     {{"login_id", "l1"}, {"uid", "u2"}, {"rid", "r3"}, {"date", "d4"}, {"type", "y5"}}},
    {BOTH(DeleteUserStat, ("l1", "u2", "d3", "y4")), R_BOOL, "delete", "user_stat",
     {{"login_id", "l1"}, {"uid", "u2"}, {"date", "d3"}, {"type", "y4"}}},
    {BOTH(DeleteResourceStat, ("l1", "r2", "d3", "y4")), R_BOOL, "delete", "resource_stat",
     {{"login_id", "l1"}, {"rid", "r2"}, {"date", "d3"}, {"type", "y4"}}},
    {BOTH(DeleteUserResourceStat, ("l1", "u2", "r3", "d4", "y5")), R_BOOL, "delete", "user_resource_stat",
     {{"login_id", "l1"}, {"uid", "u2"}, {"rid", "r3"}, {"date", "d4"}, {"type", "y5"}}},
    {BOTH(GetUserStatByDateRange, ("l1", "u2", "dr3", 2)), R_TEXT, "get", "user_stat_by_date_range",
     {{"login_id", "l1"}, {"uid", "u2"}, {"date_range", "dr3"}, {"sum_type", "2"}}},
    {BOTH(GetResourceStatByDateRange, ("l1", "r2", "dr3", -1)), R_TEXT, "get", "resource_stat_by_date_range",
     {{"login_id", "l1"}, {"rid", "r2"}, {"date_range", "dr3"}, {"sum_type", "-1"}}},
    {BOTH(GetUserResourceStatByDateRange, ("l1", "u2", "r3", "dr4", 3)), R_TEXT, "get",
     "user_resource_stat_by_date_range",
     {{"login_id", "l1"}, {"uid", "u2"}, {"rid", "r3"}, {"date_range", "dr4"}, {"sum_type", "3"}}},
    {BOTH(GetStatDateRange, ("l1", "t2", "y3", "sc4")), R_TEXT, "get", "stat_date_range",
     {{"login_id", "l1"}, {"table_name", "t2"}, {"type", "y3"}, {"search_condition", "sc4"}}},
    // Arguments: login id, statistics object, date range, type, search
    // condition, name, sort flag.
    {BOTH(BeginStat, ("l1", "so2", "dr3", "y4", "sc5", "n6", true)), R_TEXT, "begin", "stat",
     {{"login_id", "l1"}, {"stat_object", "so2"}, {"date_range", "dr3"}, {"type", "y4"}, {"search_condition", "sc5"},
      {"name", "n6"}, {"is_sort", "1"}}},
    {BOTH(GetStatResults, ("l1", "h2", 0, 20)), R_TEXT, "get", "stat_results",
     {{"login_id", "l1"}, {"handle", "h2"}, {"start", "0"}, {"fetchnum", "20"}}},
    {BOTH(EndStat, ("l1", "h2")), R_BOOL, "end", "stat", {{"login_id", "l1"}, {"handle", "h2"}}},
};
FAMILY(Statistics, STATISTICS);

// The one-shot Access takes whole-number rates: ZorTest.OneShotAccessSendsWholeRates.
const CCallCase CHARGING[] = {
    {ONLY(Access, ("l1", "r2", 3, 0.5, -4, -2.5, 5, 0.0000004, 1.0)), R_DOUBLE, "access", "",
     {{"login_id", "l1"}, {"rid", "r2"}, {"browse", "3"}, {"browse_k", "0.500000"}, {"download", "-4"},
      {"download_k", "-2.500000"}, {"upload", "5"}, {"upload_k", "0.000000"}, {"discount", "1.000000"}}},
    {BOTH(AccessEx, ("l1", "r2", "o3", 6, 0.25, 0.75)), R_DOUBLE, "accessex", "",
     {{"login_id", "l1"}, {"rid", "r2"}, {"operate", "o3"}, {"access", "6"}, {"access_k", "0.250000"},
      {"discount", "0.750000"}}},
    {BOTH(Charge, ("l1", "u2", -2.5)), R_DOUBLE, "charge", "",
     {{"login_id", "l1"}, {"uid", "u2"}, {"val", "-2.500000"}}},
    {BOTH(GetUserResourceCharge, ("l1", "r2")), R_TEXT, "get", "user_resource_charge",
     {{"login_id", "l1"}, {"rid", "r2"}}},
    {BOTH(GetUserResourceChargeByUser, ("l1", "u2", "r3")), R_TEXT, "get", "user_resource_charge_by_user",
     {{"login_id", "l1"}, {"uid", "u2"}, {"rid", "r3"}}},
    {BOTH(AddLog, ("l1", "d2")), R_BOOL, "add", "log", {{"login_id", "l1"}, {"datas", "d2"}}},
    {BOTH(GetLogAttribute, ("l1", "d2", "g3", "n4", false)), R_TEXT, "get", "log_attribute",
     {{"login_id", "l1"}, {"date", "d2"}, {"log_id", "g3"}, {"name", "n4"}, {"is_list", "0"}}},
    {BOTH(GetLogDateRange, ("l1", "sc2")), R_TEXT, "get", "log_date_range",
     {{"login_id", "l1"}, {"search_condition", "sc2"}}},
};
// Rates and amounts are sent with six decimals, so 0.5 becomes "0.500000" and 0.0000004 is rounded
// to "0.000000"; a rate that small reaches the server as zero. Whole counts such as -4 carry no
// decimals. The calls that return a double expect 12.75 from the common reply, and 0.0 both for a
// missing result and for a server that is down.
FAMILY(ChargingAndLogs, CHARGING);

// Most calls put the verb in the command, but SearchFirst and its siblings send "search" with the
// position as the object, and the schedule calls send "schedule" with the verb as the object. The
// schedule calls carry no login id. Those that insert, delete, start or stop return a number and
// so expect 12, whereas RefreshSearch and EndSearch return a bool. Counts of 0 and -3 are passed
// on as they are, without being checked by the client.
const CCallCase SEARCHES[] = {
    {BOTH(BeginSearch, ("l1", "so2", "sc3", true)), R_TEXT, "begin", "search",
     {{"login_id", "l1"}, {"search_object", "so2"}, {"search_condition", "sc3"}, {"is_sort", "1"}}},
    {BOTH(SearchFirst, ("l1", "h2", 0)), R_TEXT, "search", "first",
     {{"login_id", "l1"}, {"handle", "h2"}, {"count", "0"}}},
    {BOTH(SearchLast, ("l1", "h2", -3)), R_TEXT, "search", "last",
     {{"login_id", "l1"}, {"handle", "h2"}, {"count", "-3"}}},
    {BOTH(SearchPrev, ("l1", "h2", 4)), R_TEXT, "search", "prev",
     {{"login_id", "l1"}, {"handle", "h2"}, {"count", "4"}}},
    {BOTH(SearchNext, ("l1", "h2", 10)), R_TEXT, "search", "next",
     {{"login_id", "l1"}, {"handle", "h2"}, {"count", "10"}}},
    {BOTH(GetSearchResults, ("l1", "h2", 100, 20)), R_TEXT, "get", "search_results",
     {{"login_id", "l1"}, {"handle", "h2"}, {"start", "100"}, {"fetchnum", "20"}}},
    {BOTH(RefreshSearch, ("l1", "h2")), R_BOOL, "refresh", "search", {{"login_id", "l1"}, {"handle", "h2"}}},
    {BOTH(EndSearch, ("l1", "")), R_BOOL, "end", "search", {{"login_id", "l1"}, {"handle", ""}}},
    {BOTH(CountSchedule, ("r1")), R_LONG, "schedule", "count", {{"rid", "r1"}}},
    {BOTH(ListSchedule, ("r1", false)), R_TEXT, "schedule", "list", {{"rid", "r1"}, {"inc_cpu_usage", "0"}}},
    {BOTH(GetSchedule, ("r1", true)), R_TEXT, "schedule", "get", {{"rid", "r1"}, {"inc_cpu_usage", "1"}}},
    {BOTH(InsertSchedule, ("r1", "a2", 50)), R_LONG, "schedule", "insert",
     {{"rid", "r1"}, {"address", "a2"}, {"cpu_usage", "50"}}},
    {BOTH(DeleteSchedule, ("r1", "a2")), R_LONG, "schedule", "delete", {{"rid", "r1"}, {"address", "a2"}}},
    {BOTH(StartSchedule, ("r1", "a2")), R_LONG, "schedule", "start", {{"rid", "r1"}, {"address", "a2"}}},
    {BOTH(StopSchedule, ("r1", "a2")), R_LONG, "schedule", "stop", {{"rid", "r1"}, {"address", "a2"}}},
};
FAMILY(SearchesAndSchedules, SEARCHES);

}  // namespace
