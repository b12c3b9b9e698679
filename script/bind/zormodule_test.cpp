// The rights-server module against the rights-server stand-in on 127.0.0.1:
// every one of its functions, written here from the calls' descriptions,
// sends its call with each argument under its key; defaults, fixed flags,
// the choice by argument count, the whole-number rates of the global
// Access, a server that is down, the registration order, and pages served
// by the qelhost program with the engine's own JYScript.ini.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/net/clientsettings.h"
#include "clients/testpeer/rightspeer.h"
#include "platform/testsupport.h"
#include "script/bind/bindings.h"
#include "script/bind/toolholders.h"
#include "script/engine/function.h"
#include "script/engine/modules.h"
#include "script/lib/libtest.h"

namespace {

// "无法连接到服务器" as GBK bytes.
const char GBK_NO_CONNECTION[] = "\xCE\xDE\xB7\xA8\xC1\xAC\xBD\xD3\xB5\xBD\xB7\xFE\xCE\xF1\xC6\xF7";

// One server call: the method's name (without "ZORClient."), the global
// function's name, the call's command and object words, the arguments
// after the client of the method form and those of the global form (null:
// no such form, or the global form takes the method's). A word is a key;
// ":i" integer, ":n" number, ":w" number sent as its whole part, ":f" flag;
// "[...]" optional ("=1": default one); "key=0" a flag fixed to that value.
// Result: T text, B true/false, I integer, F double.
struct CZorCase {
  // Rows may share a method name: CountResourceID, GetResourceID and Authenticate have two rows
  // each, one for each argument count that the script function tells apart.
  const char* method;
  const char* global;
  // Together with the object word this is both the key under which AnswerEveryCall installs a
  // handler and the first two pairs CheckForm expects in the request. An empty object is still
  // sent, as a pair with an empty value.
  const char* command;
  const char* object;
  // The order of the words is the order of the script arguments. Fixed flags stand in the text but
  // take no argument position.
  const char* methodArgs;
  // Filled only where the global form differs from the method. ListUser, for example, fixes
  // is_list to 0 as a method but takes it as an optional flag as a global function.
  const char* globalArgs;
  // Picks the expected value in Answered, which turns the peer's single reply text into the kind
  // of value this call returns.
  char result;
};

// The table drives both the peer's handlers and the calls made in
// EveryCallSendsItsKeysAndReadsItsResult. A new server function needs a row here, its name at the
// right place in GLOBAL_ORDER, and new totals where the tests compare with 144, 138, 281 and 282.
const CZorCase ZOR_CASES[] = {
    {"Login", "Login", "login", "", "uid password ip", nullptr, 'T'},
    {"Logout", "Logout", "logout", "", "login_id", nullptr, 'B'},
    {"Update", "Update", "update", "", "login_id", nullptr, 'B'},
    {"Call", "Call", "call", "", "login_id [called:f=1]", nullptr, 'B'},
    {"Called", "Called", "called", "", "login_id", nullptr, 'B'},
    {"Expired", "Expired", "expired", "", "login_id", nullptr, 'B'},
    {"CountLogin", "CountLogin", "count", "login", "", nullptr, 'I'},
    {"CountUser", "CountUser", "count", "user", "", nullptr, 'I'},
    {"CountGroupUser", "CountGroupUser", "count", "group_user", "login_id gid", nullptr, 'I'},
    {"CountAllUser", "CountAllUser", "count", "all_user", "login_id", nullptr, 'I'},
    {"CountLoginID", "CountLoginID", "count", "login_id", "uid", nullptr, 'I'},
    {"CountResourceID", "CountResourceID", "count", "all_resource_id", "type", nullptr, 'I'},
    {"CountResourceID", "CountResourceID", "count", "user_resource_id", "login_id type", nullptr, 'I'},
    {"GetLoginID", "GetLoginID", "get", "login_id", "login_id uid", nullptr, 'T'},
    {"GetResourceID", "GetResourceID", "get", "all_resource_id", "type", nullptr, 'T'},
    {"GetResourceID", "GetResourceID", "get", "user_resource_id", "login_id type", nullptr, 'T'},
    {"GetUserAttribute", "GetUserAttribute", "get", "user_attribute", "login_id name [is_list:f]", nullptr, 'T'},
    {"GetUserAttributeByUserID", "GetUserAttributeByUserID", "get", "user_attribute_by_user_id",
     "login_id uid name [is_list:f]", nullptr, 'T'},
    {"GetGroupAttribute", "GetGroupAttribute", "get", "group_attribute", "login_id gid name [is_list:f]", nullptr, 'T'},
    {"GetResourceAttribute", "GetResourceAttribute", "get", "resource_attribute", "login_id rid name [is_list:f]",
     nullptr, 'T'},
    {"GetOperateAttribute", "GetOperateAttribute", "get", "operate_attribute", "login_id rid name [is_list:f]", nullptr,
     'T'},
    {"GetServerAttribute", "GetServerAttribute", "get", "server_attribute", "name [is_list:f]", nullptr, 'T'},
    {"GetUserStat", "GetUserStat", "get", "user_stat", "login_id name [is_list:f]", nullptr, 'T'},
    {"GetUserStatByUserID", "GetUserStatByUserID", "get", "user_stat_by_user_id", "login_id uid name [is_list:f]",
     nullptr, 'T'},
    {"GetResourceStat", "GetResourceStat", "get", "resource_stat", "login_id rid name [is_list:f]", nullptr, 'T'},
    {"GetUserExtAttribute", "GetUserExtAttribute", "get", "user_ext_attribute", "login_id name [is_list:f]", nullptr,
     'T'},
    {"SetUserExtAttribute", "SetUserExtAttribute", "set", "user_ext_attribute", "login_id name value [is_list:f]",
     nullptr, 'I'},
    {"Authenticate", "Authenticate", "authenticate", "resource", "login_id rid", nullptr, 'T'},
    {"Authenticate", "Authenticate", "authenticate", "path", "login_id type fullpath", nullptr, 'T'},
    {"AuthenticateByUser", "AuthenticateByUser", "authenticate", "resource_by_user", "login_id uid rid", nullptr, 'T'},
    {"Access", "Access", "access", "",
     "login_id rid [browse:i] [browse_k:n] [download:i] [download_k:n] [upload:i] [upload_k:n] [discount:n=1]",
     "login_id rid [browse:i] [browse_k:w] [download:i] [download_k:w] [upload:i] [upload_k:w] [discount:n=1]", 'F'},
    {"KillLogin", "KillLogin", "kill", "login", "login_id target type", nullptr, 'B'},
    {"CountSchedule", "CountSchedule", "schedule", "count", "rid", nullptr, 'I'},
    {"ListSchedule", "ListSchedule", "schedule", "list", "rid [inc_cpu_usage:f]", nullptr, 'T'},
    {"GetSchedule", "GetSchedule", "schedule", "get", "rid [inc_cpu_usage:f]", nullptr, 'T'},
    {"InsertSchedule", "InsertSchedule", "schedule", "insert", "rid address cpu_usage:i", nullptr, 'I'},
    {"DeleteSchedule", "DeleteSchedule", "schedule", "delete", "rid address", nullptr, 'I'},
    {"StartSchedule", "StartSchedule", "schedule", "start", "rid address", nullptr, 'I'},
    {"StopSchedule", "StopSchedule", "schedule", "stop", "rid address", nullptr, 'I'},
    {"AddUser", "AddUser", "add", "user", "login_id uid password gid", nullptr, 'B'},
    {"DeleteUser", "DeleteUser", "delete", "user", "login_id uid", nullptr, 'B'},
    {"ListUser", "ListUser", "list", "user", "login_id gid_pattern uid_pattern is_list=0",
     "login_id gid_pattern uid_pattern [is_list:f]", 'T'},
    {"SetUserAttribute", "SetUserAttribute", "set", "user_attribute", "login_id name value [is_list:f]", nullptr, 'I'},
    {"SetUserAttributeByUserID", "SetUserAttributeByUserID", "set", "user_attribute_by_user_id",
     "login_id uid name value [is_list:f]", nullptr, 'I'},
    {"SetGroupAttribute", "SetGroupAttribute", "set", "group_attribute", "login_id gid name value [is_list:f]", nullptr,
     'I'},
    {"SetResourceAttribute", "SetResourceAttribute", "set", "resource_attribute", "login_id rid name value [is_list:f]",
     nullptr, 'I'},
    {"GetRootResourceID", "GetRootResourceID", "get", "root_resource_id", "", nullptr, 'T'},
    {"GetChildResourceID", "GetChildResourceID", "get", "child_resource_id", "login_id rid type match is_sort=0",
     "login_id rid type match [is_sort:f]", 'T'},
    {"GetParentResourceID", "GetParentResourceID", "get", "parent_resource_id", "login_id rid", nullptr, 'T'},
    {"AddResource", "AddResource", "add", "resource", "login_id parent_rid this_rid type", nullptr, 'B'},
    {"SetResourceGroup", "SetResourceGroup", "set", "resource_group", "login_id rid owner_group", nullptr, 'B'},
    {"GetResourceGroup", "GetResourceGroup", "get", "resource_group", "login_id rid", nullptr, 'T'},
    {"DeleteResource", "DeleteResource", "delete", "resource", "login_id rid [fail_exist_child:f]", nullptr, 'B'},
    {"ListGroup", "ListGroup", "list", "group", "login_id gid_pattern is_sort=0", nullptr, 'T'},
    {"GetUserProperty", "GetUserProperty", "get", "user_role", "login_id uid", nullptr, 'T'},
    {"ListLogicGroup", "ListLogicGroup", "list", "logic_group", "is_sort=0", "[is_sort:f]", 'T'},
    {"SetUserPassword", "SetUserPassword", "set", "user_password", "login_id uid password", nullptr, 'B'},
    {"SetUserGroup", "SetUserGroup", "set", "user_group", "login_id uid gid", nullptr, 'B'},
    {"AddGroup", "AddGroup", "add", "group", "login_id gid", nullptr, 'B'},
    {"DeleteGroup", "DeleteGroup", "delete", "group", "login_id gid", nullptr, 'B'},
    {"GetRightAttribute", "GetRightAttribute", "get", "right_attribute", "login_id uid rid name [is_list:f]", nullptr,
     'T'},
    {"SetRightAttribute", "SetRightAttribute", "set", "right_attribute", "login_id uid rid name value [is_list:f]",
     nullptr, 'I'},
    {"ListResourceUser", "ListResourceUser", "list", "resource_user", "login_id rid is_sort=0", nullptr, 'T'},
    {"ListUserResource", "ListUserResource", "list", "user_resource", "login_id uid is_list=0", nullptr, 'T'},
    {"GetResourceRight", "GetResourceRight", "get", "resource_right", "login_id uid rid", nullptr, 'T'},
    {"AddResourceRight", "AddResourceRight", "add", "resource_right", "login_id uid rid allow_right deny_right",
     nullptr, 'B'},
    {"DeleteResourceRight", "DeleteResourceRight", "delete", "resource_right", "login_id uid rid", nullptr, 'B'},
    {"SetResourceRight", "SetResourceRight", "set", "resource_right", "login_id uid rid allow_right deny_right",
     nullptr, 'B'},
    {"ModifyResourceRight", "ModifyResourceRight", "modify", "resource_right",
     "login_id uid rid allow_right_add allow_right_del deny_right_add deny_right_del", nullptr, 'B'},
    {"ListAttribute", "ListAttribute", "list", "attribute", "table_name is_sort=0", "table_name [is_sort:f]", 'T'},
    {"ListStandardAttribute", "ListStandardAttribute", "list", "standard_attribute", "table_name is_sort=0",
     "table_name [is_sort:f]", 'T'},
    {"ListExtendedAttribute", "ListExtendedAttribute", "list", "extended_attribute", "table_name is_sort=0",
     "table_name [is_sort:f]", 'T'},
    {"ListLogonUser", "ListLogonUser", "list", "logon_user", "login_id gid_pattern uid_pattern is_sort=0", nullptr,
     'T'},
    {"GetAccountType", "GetAccountType", "get", "account_type", "login_id aid", nullptr, 'T'},
    {"GetDict", "GetDict", "get", "dict", "login_id class_id type code", nullptr, 'T'},
    {"SetDict", "SetDict", "set", "dict", "login_id class_id type code operate", nullptr, 'B'},
    {"AddDict", "AddDict", "add", "dict", "login_id class_id type code operate", nullptr, 'B'},
    {"DeleteDict", "DeleteDict", "delete", "dict", "login_id class_id type code", nullptr, 'B'},
    {"GetLoginAttribute", "GetLoginAttribute", "get", "login_attribute", "login_id obj_login_id name [is_list:f]",
     nullptr, 'T'},
    {"SetLoginAttribute", "SetLoginAttribute", "set", "login_attribute", "login_id obj_login_id name value [is_list:f]",
     nullptr, 'I'},
    {"GetTopResource", "GetTopResource", "get", "top_resource", "login_id", nullptr, 'T'},
    {"SynchronizeUser", "SynchronizeUser", "synchronize", "user", "login_id", nullptr, 'B'},
    {"SetSynchronizationInterval", "SetSynchronizationInterval", "set", "synchronization_interval",
     "login_id minutes:i", nullptr, 'B'},
    {"BeginSearch", "ZorBeginSearch", "begin", "search", "login_id search_object search_condition is_sort=0",
     "login_id search_object search_condition [is_sort:f]", 'T'},
    {"EndSearch", "ZorEndSearch", "end", "search", "login_id handle", nullptr, 'B'},
    {"SearchFirst", "ZorSearchFirst", "search", "first", "login_id handle count:i", nullptr, 'T'},
    {"SearchLast", "ZorSearchLast", "search", "last", "login_id handle count:i", nullptr, 'T'},
    {"SearchPrev", "ZorSearchPrev", "search", "prev", "login_id handle count:i", nullptr, 'T'},
    {"SearchNext", "ZorSearchNext", "search", "next", "login_id handle count:i", nullptr, 'T'},
    {"RefreshSearch", "ZorRefreshSearch", "refresh", "search", "login_id handle", nullptr, 'B'},
    {"GetLogAttribute", "GetLogAttribute", "get", "log_attribute", "login_id date log_id name [is_list:f]", nullptr,
     'T'},
    {"GetUserStatAttribute", "GetUserStatAttribute", "get", "user_stat_attribute",
     "login_id date type uid name [is_list:f]", nullptr, 'T'},
    {"GetResourceStatAttribute", "GetResourceStatAttribute", "get", "resource_stat_attribute",
     "login_id date type rid name [is_list:f]", nullptr, 'T'},
    {"OpenKey", "OpenKey", "open", "key", "login_id path [create:f]", nullptr, 'I'},
    {"OpenRelativeKey", "OpenRelativeKey", "open", "relative_key", "login_id key:i name [create:f]", nullptr, 'I'},
    {"ListKeys", "ListKeys", "list", "keys", "login_id key:i pattern is_sort=1", "login_id key:i pattern [is_sort:f]",
     'T'},
    {"AddKey", "AddKey", "add", "key", "login_id key:i name", nullptr, 'I'},
    {"DeleteRelativeKey", "DeleteRelativeKey", "delete", "relative_key", "login_id key:i name", nullptr, 'B'},
    {"DeleteKey", "DeleteKey", "delete", "key", "login_id key:i", nullptr, 'B'},
    {"RenameKey", "RenameKey", "rename", "key", "login_id key:i old_name new_name", nullptr, 'B'},
    {"AddLog", "AddLog", "add", "log", "login_id datas", nullptr, 'B'},
    {"Charge", "Charge", "charge", "", "login_id uid val:n", nullptr, 'F'},
    {"ListProperties", "ListProperties", "list", "properties", "login_id key:i pattern [is_sort:f=1]", nullptr, 'T'},
    {"AccessEx", "AccessEx", "accessex", "", "login_id rid operate [access:i] [access_k:n] [discount:n=1]", nullptr,
     'F'},
    {"GetParentResourceName", "GetParentResourceName", "get", "parent_resource_name", "login_id rid", nullptr, 'T'},
    {"DeleteResourceRightForcibly", "DeleteResourceRightForcibly", "delete", "resource_right_forcibly",
     "login_id uid rid", nullptr, 'B'},
    {"ListResourceRight", "ListResourceRight", "list", "resource_right", "login_id uid_pattern rid_pattern [is_sort:f]",
     nullptr, 'T'},
    {"GetDefaultUserByIP", "GetDefaultUserByIP", "get", "default_user_by_ip",
     "login_id value_field ips_field ip search_condition", nullptr, 'T'},
    {"CountAllUserByPattern", "CountAllUserByPattern", "count", "all_user_by_pattern",
     "login_id gid_pattern uid_pattern", nullptr, 'I'},
    {"GetUsersByPattern", "GetUsersByPattern", "get", "users_by_pattern",
     "login_id gid_pattern uid_pattern start:i fetchnum:i", nullptr, 'T'},
    {"GetSearchResults", "GetSearchResults", "get", "search_results", "login_id handle start:i fetchnum:i", nullptr,
     'T'},
    {"GetServerTime", "GetServerTime", "get", "server_time", "login_id", nullptr, 'T'},
    {"CheckLoginID", "CheckLoginID", "check", "login_id", "login_id uid remote_ip", nullptr, 'I'},
    {"GetLogDateRange", "GetLogDateRange", "get", "log_date_range", "login_id search_condition", nullptr, 'T'},
    {"ExistResource", "ExistResource", "exist", "resource", "login_id rid", nullptr, 'B'},
    {"GetUserStatByDateRange", "GetUserStatByDateRange", "get", "user_stat_by_date_range",
     "login_id uid date_range sum_type:i", nullptr, 'T'},
    {"GetResourceStatByDateRange", "GetResourceStatByDateRange", "get", "resource_stat_by_date_range",
     "login_id rid date_range sum_type:i", nullptr, 'T'},
    {"BeginStat", "BeginStat", "begin", "stat",
     "login_id stat_object date_range type search_condition name [is_sort:f]", nullptr, 'T'},
    {"EndStat", "EndStat", "end", "stat", "login_id handle", nullptr, 'B'},
    {"GetStatResults", "GetStatResults", "get", "stat_results", "login_id handle start:i fetchnum:i", nullptr, 'T'},
    {"ExistUser", "ExistUser", "exist", "user", "login_id uid", nullptr, 'B'},
    {"ExistUserGroup", "ExistUserGroup", "exist", "user_group", "login_id group", nullptr, 'B'},
    {"ExistUserStat", "ExistUserStat", "exist", "user_stat", "login_id uid date type", nullptr, 'B'},
    {"ExistResourceStat", "ExistResourceStat", "exist", "resource_stat", "login_id rid date type", nullptr, 'B'},
    {"ExistResourceRight", "ExistResourceRight", "exist", "resource_right", "login_id uid rid", nullptr, 'B'},
    {"GetUserResourceCharge", "GetUserResourceCharge", "get", "user_resource_charge", "login_id rid", nullptr, 'T'},
    {"GetUserResourceChargeByUser", "GetUserResourceChargeByUser", "get", "user_resource_charge_by_user",
     "login_id uid rid", nullptr, 'T'},
    {"DeleteUserStat", "DeleteUserStat", "delete", "user_stat", "login_id uid date type", nullptr, 'B'},
    {"DeleteResourceStat", "DeleteResourceStat", "delete", "resource_stat", "login_id rid date type", nullptr, 'B'},
    {"GetUserResourceStatAttribute", "GetUserResourceStatAttribute", "get", "user_resource_stat_attribute",
     "login_id date type uid rid name is_list:f", nullptr, 'T'},
    {"GetUserResourceStatByDateRange", "GetUserResourceStatByDateRange", "get", "user_resource_stat_by_date_range",
     "login_id uid rid date_range sum_type:i", nullptr, 'T'},
    {"DeleteUserResourceStat", "DeleteUserResourceStat", "delete", "user_resource_stat", "login_id uid rid date type",
     nullptr, 'B'},
    {"GetUserResourceStat", "GetUserResourceStat", "get", "user_resource_stat", "login_id rid name [is_list:f]",
     nullptr, 'T'},
    {"GetUserResourceStatByUserID", "GetUserResourceStatByUserID", "get", "user_resource_stat_by_user_id",
     "login_id uid rid name [is_list:f]", nullptr, 'T'},
    {"ExistUserResourceStat", "ExistUserResourceStat", "exist", "user_resource_stat", "login_id uid rid date type",
     nullptr, 'B'},
    {"SetUserStatAttribute", "SetUserStatAttribute", "set", "user_stat_attribute",
     "login_id date type uid name value is_list:f", nullptr, 'I'},
    {"SetResourceStatAttribute", "SetResourceStatAttribute", "set", "resource_stat_attribute",
     "login_id date type rid name value is_list:f", nullptr, 'I'},
    {"SetUserResourceStatAttribute", "SetUserResourceStatAttribute", "set", "user_resource_stat_attribute",
     "login_id date type uid rid name value is_list:f", nullptr, 'I'},
    {"GetStatDateRange", "GetStatDateRange", "get", "stat_date_range", "login_id table_name type search_condition",
     nullptr, 'T'},
    {"CloseKey", "CloseKey", "close", "key", nullptr, "login_id key:i", 'B'},
};

// The global functions in their registration order.
const char* const GLOBAL_ORDER =
    "Login Logout Update UpdateZORCache Call Called Expired CountLogin CountUser CountGroupUser CountAllUser "
    "CountLoginID CountResourceID GetLoginID GetResourceID GetUserAttribute GetUserAttributeByUserID "
    "GetGroupAttribute GetResourceAttribute GetOperateAttribute GetServerAttribute GetUserStat GetUserStatByUserID "
    "GetResourceStat GetUserExtAttribute SetUserExtAttribute Authenticate AuthenticateByUser Access KillLogin "
    "CountSchedule ListSchedule GetSchedule InsertSchedule DeleteSchedule StartSchedule StopSchedule AddUser "
    "DeleteUser ListUser SetUserAttribute SetUserAttributeByUserID SetGroupAttribute SetResourceAttribute "
    "GetRootResourceID GetChildResourceID GetParentResourceID AddResource SetResourceGroup GetResourceGroup "
    "DeleteResource ListGroup GetUserProperty ListLogicGroup SetUserPassword SetUserGroup AddGroup DeleteGroup "
    "GetRightAttribute SetRightAttribute ListResourceUser ListUserResource GetResourceRight AddResourceRight "
    "DeleteResourceRight SetResourceRight ModifyResourceRight ListAttribute ListStandardAttribute "
    "ListExtendedAttribute ListLogonUser GetAccountType GetDict SetDict AddDict DeleteDict GetLoginAttribute "
    "SetLoginAttribute GetTopResource SynchronizeUser SetSynchronizationInterval ZorBeginSearch ZorEndSearch "
    "ZorSearchFirst ZorSearchLast ZorSearchPrev ZorSearchNext ZorRefreshSearch GetLogAttribute OpenKey "
    "OpenRelativeKey CloseKey ListKeys AddKey DeleteRelativeKey DeleteKey RenameKey AddLog Charge ListProperties "
    "AccessEx GetParentResourceName DeleteResourceRightForcibly ListResourceRight GetDefaultUserByIP "
    "CountAllUserByPattern GetUsersByPattern GetSearchResults GetServerTime CheckLoginID GetLogDateRange "
    "ExistResource GetUserStatByDateRange GetResourceStatByDateRange BeginStat EndStat GetStatResults ExistUser "
    "ExistUserGroup ExistUserStat ExistResourceStat ExistResourceRight GetUserResourceCharge "
    "GetUserResourceChargeByUser DeleteUserStat DeleteResourceStat GetUserStatAttribute GetResourceStatAttribute "
    "GetUserResourceStatAttribute GetUserResourceStatByDateRange GetUserResourceStat DeleteUserResourceStat "
    "GetUserResourceStatByUserID ExistUserResourceStat SetUserStatAttribute SetResourceStatAttribute "
    "SetUserResourceStatAttribute GetStatDateRange";

// Splits at any run of white space, so an empty text gives no words. That is how a case without
// arguments, such as CountLogin, becomes an empty argument list.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// One argument of a case.
struct CArg {
  std::string key;
  // The letter after the colon in the case text, or 't' for a plain text argument that has no
  // colon.
  char kind = 't';
  // An optional argument may be left out or given as Null, and both must send the value from
  // Default.
  bool optional = false;
  // A fixed flag is not passed by the script, yet its key must appear in every request of that
  // form.
  bool fixed = false;
  std::string fixedValue;
  // Set by "=1" inside brackets. It changes the expected default from zero to one, and for a flag
  // also the value that Given passes, so that the passed value still differs from the default.
  bool defaultOne = false;
};

// Peels each word from the outside in: brackets, then "=", then ":". "[called:f=1]" becomes
// "called:f=1", then "called:f" with defaultOne set, then the key "called" of kind 'f'.
// "is_list=0" has no brackets and so becomes a fixed flag with the value "0".
std::vector<CArg> ParseArgs(const std::string& text) {
  std::vector<CArg> args;
  for (std::string w : Words(text)) {
    CArg a;
    if (w.front() == '[') {
      a.optional = true;
      // Drops the first and the last character, so the closing bracket must end the same word. A
      // blank inside the brackets would split the word earlier, in Words.
      w = w.substr(1, w.size() - 2);
    }
    size_t eq = w.find('=');
    // This has to come before the colon step, which cuts off everything after the key and would
    // lose the "=1" with it.
    if (eq != std::string::npos) {
      (a.optional ? a.defaultOne : a.fixed) = true;
      a.fixedValue = w.substr(eq + 1);
      // An optional argument keeps only the defaultOne mark. Any "=" inside brackets therefore
      // means a default of one, whatever digit follows it.
      if (!a.fixed) a.fixedValue.clear();
      w = w.substr(0, eq);
      if (a.fixed) a.kind = 'f';
    }
    size_t colon = w.find(':');
    if (colon != std::string::npos) {
      // Only one letter is read as the kind, so "browse_k:w" gives 'w' and leaves "browse_k" as
      // the key.
      a.kind = w[colon + 1];
      w = w.substr(0, colon);
    }
    a.key = w;
    args.push_back(a);
  }
  return args;
}

// Writes a number with six decimals, the form in which the peer receives every number argument:
// 2.75 becomes "2.750000".
std::string Lf(double d) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%lf", d);
  return buffer;
}

// Comparing two maps ignores the order in which pairs were sent, but a missing key, an extra key
// or a wrong value makes them unequal.
typedef std::map<std::string, std::string> PAIRS;

// The value given for the n-th argument read, and how it reaches the wire.
ScriptValue Given(const CArg& a, int n) {
  // The value depends on the position n, so two arguments sent under each other's keys show up as
  // a mismatch. Sent must be changed together with this switch, since it states what the same kind
  // and n look like on the wire.
  switch (a.kind) {
    case 'i':
      return ScriptValue(int32_t(100 + n));
    case 'n':
    case 'w':
      // The fraction .75 is exact in binary and separates the two number kinds: 'n' must keep it
      // and 'w' must lose it. It would also expose rounding, because 3.75 rounds to 4 but is cut
      // to 3.
      return ScriptValue(n + 0.75);
    case 'f':
      // The text is picked so that the flag sent differs from its default. A flag that defaults to
      // one gets "0", the others get "2", which must arrive as "1" and so also shows that a value
      // other than zero is reduced to one.
      return ScriptValue(a.defaultOne ? "0" : "2");  // flags as texts
    default:
      return ScriptValue("a" + std::to_string(n));
  }
}
std::string Sent(const CArg& a, int n) {
  switch (a.kind) {
    case 'i':
      return std::to_string(100 + n);
    case 'n':
      return Lf(n + 0.75);
    case 'w':
      // The whole part of n + 0.75 is n. For browse_k of the global Access n is 3, so 3.75 is
      // passed and "3.000000" is expected, while the method form sends "3.750000".
      return Lf(n);
    case 'f':
      return a.defaultOne ? "0" : "1";
    default:
      return "a" + std::to_string(n);
  }
}
// What the server must receive for an optional argument that is absent or Null: discount gives
// "1.000000", called gives "1", and a plain is_list gives "0".
std::string Default(const CArg& a) {
  switch (a.kind) {
    case 'i':
      return "0";
    case 'n':
    case 'w':
      return Lf(a.defaultOne ? 1.0 : 0.0);
    case 'f':
      return a.defaultOne ? "1" : "0";
    default:
      return "";
  }
}

// Puts the kind in front of the text, so that a comparison tells Integer 1 from String "1", and
// Null from an empty String, which would otherwise look the same.
std::string Shown(const ScriptValue& v) {
  // Indexed by Kind(), so the names must stay in the order of the kind numbers.
  static const char* const kinds[] = {"Null", "Char", "Integer", "Float", "Date", "String", "Object"};
  return std::string(kinds[v.Kind()]) + ":" + v.ToString();
}

// Reads the one reply "12.75abc" in four ways: as text it stays whole, as true/false it is 1, as
// an integer only the leading 12 counts, and as a number the leading 12.75. It must change
// together with the reply in AnswerEveryCall.
std::string Answered(char result) {
  switch (result) {
    case 'T':
      return "String:12.75abc";
    case 'B':
      return "Integer:1";
    case 'I':
      return "Integer:12";
    default:
      return "Float:12.750000";
  }
}

// Gives each test a running peer, settings that point at it and an environment with the module
// registered. Tests make calls through Call and then look at what the peer recorded, either with
// OneRequest or with NoRequest. Both clear the record, so each look covers only the calls made
// since the one before.
class ZorModuleTest : public qeltest::TempDirTest {
 protected:
  // The order matters. The base class comes first because PointSettingsAt writes through Path, the
  // old client settings are saved before they are changed, and the peer must be started before its
  // port can be asked for. If the start fails, ASSERT_TRUE leaves the method and gtest skips the
  // test body but still runs TearDown.
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    // The client settings are shared by the whole process, so the copy kept here is what TearDown
    // puts back for the tests that follow.
    m_saved = GetClientSettings();
    CClientSettings s = m_saved;
    s.m_dwConnectTimeout = 2000;
    SetClientSettings(s);
    ASSERT_TRUE(m_peer.Start());
    PointSettingsAt(m_peer.Port());
    RegisterZORZORClient(&m_env);
  }
  // Undoes SetUp in reverse. The base class goes last because the settings file name still comes
  // from its Path.
  void TearDown() override {
    m_peer.Stop();
    ReadZORServerSettings(Path("none.ini"));  // the built-in defaults again
    SetClientSettings(m_saved);
    qeltest::TempDirTest::TearDown();
  }
  // Sets the server that the global functions talk to, as they take no client argument.
  // ZORClient.New uses the same settings for an address or port that is missing or Null.
  void PointSettingsAt(int port) {
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file. The read on the next line depends on that; a named stream would still hold
    // the text in its buffer.
    std::ofstream(Path("JYScript.ini")) << "[ZORServer]\r\naddress=127.0.0.1\r\nport=" << port << "\r\n";
    ReadZORServerSettings(Path("JYScript.ini"));
  }
  // Every call gets the same answer, with an error text beside it.
  void AnswerEveryCall() {
    // Handlers are set by command and object, so a call that sends either word wrongly does not
    // reach the handler meant for it. The lambda captures nothing and can outlive the loop.
    for (const CZorCase& c : ZOR_CASES)
      m_peer.SetHandler(c.command, c.object, [](const CCheckedMsg&, CCheckedMsg& reply) {
        // A number followed by letters suits all four result kinds at once, because each of them
        // reads a different part of it; Answered lists the outcomes.
        reply.SetValue("result", "12.75abc");
        // The text that ZORClient.GetLastError must return after a call, even though the call
        // itself succeeded.
        reply.SetValue("error", "note");
      });
  }
  // Looks the function up by name in the environment and calls it as a script would. The values
  // are taken by copy because the argument list holds pointers to them. The vector is not resized
  // once the pointers are taken, so they stay valid until the call returns.
  ScriptValue Call(const std::string& name, std::vector<ScriptValue> values) {
    ScriptSymbol* symbol = m_env.Find(name);
    if (!symbol || !symbol->IsFunction()) {
      // An unknown name fails the test at once but does not stop it. The Null returned here could
      // equal an expected "Null:", so the recorded failure is what makes the mistake visible.
      ADD_FAILURE() << "no function " << name;
      return ScriptValue();
    }
    std::vector<ScriptValue*> pointers;
    for (ScriptValue& v : values) pointers.push_back(&v);
    ArgumentList args(pointers);
    return symbol->GetFunction()->Call(args, &m_env);
  }
  // Gives address and port explicitly, so the client does not depend on the settings file in force
  // at the time.
  ScriptValue Client(int port) { return Call("ZORClient.New", {ScriptValue("127.0.0.1"), ScriptValue(int32_t(port))}); }
  // The one request the peer read since the last look, as its pairs.
  PAIRS OneRequest(const std::string& who) {
    std::vector<CCheckedMsg> requests = m_peer.Requests();
    // The records are cleared before the count is checked, so one wrong count does not spill over
    // into the next look. The vector above is a copy and keeps the requests.
    m_peer.ClearRecords();
    EXPECT_EQ(requests.size(), 1u) << who;
    // Without any request the result is an empty map, which then fails the caller's comparison
    // instead of reading past the end of the vector.
    return requests.empty() ? PAIRS() : requests[0].Pairs();
  }
  bool NoRequest() {
    // The answer is taken before the records are cleared; in the other order it would be true
    // whatever had been sent.
    const bool none = m_peer.Requests().empty();
    m_peer.ClearRecords();
    return none;
  }
  // A loopback port where nothing listens.
  static int FreePort() { return qeltest::FreeLoopbackPort(); }

  CClientSettings m_saved;
  CRightsPeer m_peer;
  // gtest builds a new fixture for each test, so names defined in one test are not seen in
  // another.
  ScriptEnvironment m_env;
};

// Calls one form of a case in the four ways: every argument given, the
// required ones only, Null for each optional one, one required too few.
void CheckForm(ZorModuleTest* t, const CZorCase& c, const std::string& name, const std::string& argText,
               const ScriptValue* client, bool shorterFormExists,
               const std::function<ScriptValue(const std::string&, std::vector<ScriptValue>)>& call,
               const std::function<PAIRS(const std::string&)>& request, const std::function<bool()>& none) {
  // Builds three argument lists and two expected requests side by side in one pass, and makes the
  // calls afterwards. The list full belongs to the request in all; required and nulls both belong
  // to defaults.
  const std::vector<CArg> args = ParseArgs(argText);
  // Both requests start from the command and object words, since those are sent however many
  // arguments the script gives.
  PAIRS all = {{"command", c.command}, {"object", c.object}}, defaults = all;
  std::vector<ScriptValue> full, required, nulls;
  // A method form takes the client object as its first argument, ahead of those in the case text.
  // A global form starts with empty lists.
  if (client) full = required = nulls = {*client};
  // Counts only the arguments that are really passed. Given and Sent must see the same n for one
  // argument, and a fixed flag must not use up a number.
  int n = 0;
  for (const CArg& a : args) {
    // A fixed flag goes into both expected requests but into no argument list, so the test shows
    // that the function adds it by itself.
    if (a.fixed) {
      all[a.key] = defaults[a.key] = a.fixedValue;
      continue;
    }
    full.push_back(Given(a, n));
    all[a.key] = Sent(a, n);
    // An optional argument is absent from required, Null in nulls and at its default in the
    // expected request. A required one has the same value in all three lists.
    if (a.optional) {
      nulls.push_back(ScriptValue());
      defaults[a.key] = Default(a);
    } else {
      required.push_back(Given(a, n));
      nulls.push_back(Given(a, n));
      defaults[a.key] = Sent(a, n);
    }
    ++n;
  }
  // Each call is followed at once by a look at the peer, because request expects exactly one
  // record and clears it. A second call in between would break the count.
  EXPECT_EQ(Shown(call(name, full)), Answered(c.result)) << name;
  EXPECT_EQ(request(name + " every argument"), all) << name;
  // The sizes differ only if the form has optional arguments. Without any, the two further calls
  // would repeat the first one.
  if (required.size() != full.size()) {
    EXPECT_EQ(Shown(call(name, required)), Answered(c.result)) << name;
    EXPECT_EQ(request(name + " required only"), defaults) << name << " required only";
    EXPECT_EQ(Shown(call(name, nulls)), Answered(c.result)) << name;
    // Compared with the same map as the call before: a Null must send what leaving the argument
    // out sends.
    EXPECT_EQ(request(name + " Null optionals"), defaults) << name << " Null optionals";
  }
  // The size test keeps the client itself from being removed when a form needs nothing else, as
  // with CountLogin. Where a shorter form exists the check is left out, because one argument fewer
  // is then a valid call: CountResourceID without its type still has one argument and picks the
  // form that takes only a type.
  if (required.size() > (client ? 1u : 0u) && !shorterFormExists) {
    // This is the last use of the list, so it can be shortened in place. The removed value is the
    // last required argument, with no optional one after it.
    required.pop_back();
    EXPECT_EQ(Shown(call(name, required)), "Null:") << name << " one argument short";
    // A short call must not reach the server at all. The Null result alone would not show that,
    // since a request could have gone out before the arguments were checked.
    EXPECT_TRUE(none()) << name << " one argument short";
  }
  (void)t;
}

// Runs each row of the table as a method and as a global function, then checks through the number
// of names that the table is complete.
TEST_F(ZorModuleTest, EveryCallSendsItsKeysAndReadsItsResult) {
  // The handlers have to be in place before the first call, as the results expected in CheckForm
  // come from their reply.
  AnswerEveryCall();
  const ScriptValue client = Client(m_peer.Port());
  // CheckForm is a free function and cannot reach the protected members of the fixture, so the
  // test hands them over as these three lambdas.
  auto call = [this](const std::string& name, std::vector<ScriptValue> values) { return Call(name, values); };
  auto request = [this](const std::string& who) { return OneRequest(who); };
  auto none = [this] { return NoRequest(); };
  std::set<std::string> methods, globals;
  for (const CZorCase& c : ZOR_CASES) {
    // The longer form of a pair chosen by count has the shorter one below it.
    bool shorter = false;
    // Looks for another row of the same method with fewer words in its argument text. For
    // CountResourceID the row "login_id type" finds "type", so it is not tried with one argument
    // short; the row "type" finds nothing shorter and is tried with none. A null text is read as
    // empty, because a std::string cannot be built from a null pointer.
    for (const CZorCase& o : ZOR_CASES)
      if (&o != &c && std::string(o.method) == c.method &&
          ParseArgs(o.methodArgs ? o.methodArgs : "").size() < ParseArgs(c.methodArgs ? c.methodArgs : "").size())
        shorter = true;
    // CloseKey has no method form; it counts among the global functions only.
    if (c.methodArgs) {
      methods.insert(c.method);
      CheckForm(this, c, std::string("ZORClient.") + c.method, c.methodArgs, &client, shorter, call, request, none);
      // The last call in CheckForm may have been the one with an argument missing. It sends
      // nothing, and the error text of the last answered call must still be there.
      EXPECT_EQ(Shown(Call("ZORClient.GetLastError", {client})), "String:note") << c.method;
    }
    // The table states the global arguments only where they differ, so a null means the text of
    // the method form.
    const char* globalArgs = c.globalArgs ? c.globalArgs : c.methodArgs;
    globals.insert(c.global);
    // No client is passed, so the call goes to the address and port from the settings, which SetUp
    // has pointed at the peer.
    CheckForm(this, c, c.global, globalArgs, nullptr, shorter, call, request, none);
  }
  // With the seven methods that send nothing and UpdateZORCache: all 282.
  EXPECT_EQ(methods.size() + 8, 144u);
  // The sets count a name once even if it has two rows. That leaves 136 methods and 137 global
  // functions in the table, and with those that send nothing 144 and 138, together the 282 entries
  // of the registration table.
  EXPECT_EQ(globals.size() + 1, 138u);
}

// First checks how ZORClient.New fills in its address and port, then how one client behaves with
// an empty address, extra arguments, a wrong first argument and texts in place of integers.
TEST_F(ZorModuleTest, TheClientObjectKeepsItsAddressPortAndLastError) {
  AnswerEveryCall();
  // There is no such file in the temporary directory, so the built-in address and port apply.
  // SetUp had pointed the settings at the peer, and the checks of the plain client would fail
  // without this line.
  ReadZORServerSettings(Path("none.ini"));
  ScriptValue plain = Call("ZORClient.New", {});
  EXPECT_EQ(Shown(Call("ZORClient.GetAddress", {plain})), "String:127.0.0.1");
  EXPECT_EQ(Shown(Call("ZORClient.GetPort", {plain})), "Integer:1234");
  // The section is in small letters, one key in capitals, and one line has blanks around "=". The
  // cases below show that all of this is accepted.
  std::ofstream(Path("other.ini")) << "[zorserver]\r\nADDRESS = 10.9.8.7\r\nport=4321\r\n";
  ReadZORServerSettings(Path("other.ini"));
  // In these cases a missing or Null argument takes the value from other.ini, while an empty text
  // counts as given and stays empty. The port keeps only its low 16 bits: 70000 - 65536 = 4464,
  // and -1 becomes 65535. A port given as text and an address given as a number are converted, and
  // a third argument is ignored.
  struct Case {
    std::vector<ScriptValue> args;
    const char* address;
    const char* port;
  } cases[] = {
      {{ScriptValue(), ScriptValue(int32_t(8000))}, "String:10.9.8.7", "Integer:8000"},
      {{ScriptValue("h")}, "String:h", "Integer:4321"},
      {{ScriptValue(), ScriptValue(int32_t(70000))}, "String:10.9.8.7", "Integer:4464"},
      {{ScriptValue(""), ScriptValue("65535")}, "String:", "Integer:65535"},
      {{ScriptValue(int32_t(7)), ScriptValue(int32_t(-1)), ScriptValue("extra")}, "String:7", "Integer:65535"},
  };
  for (const Case& c : cases) {
    ScriptValue client = Call("ZORClient.New", c.args);
    EXPECT_EQ(Shown(Call("ZORClient.GetAddress", {client})), c.address);
    EXPECT_EQ(Shown(Call("ZORClient.GetPort", {client})), c.port);
  }
  // An empty address reaches the server on 127.0.0.1.
  ScriptValue empty = Call("ZORClient.New", {ScriptValue(""), ScriptValue(int32_t(m_peer.Port()))});
  EXPECT_EQ(Shown(Call("ZORClient.GetAddress", {empty})), "String:");
  EXPECT_EQ(Shown(Call("ZORClient.Logout", {empty, ScriptValue("l1")})), "Integer:1");
  EXPECT_EQ(OneRequest("empty address")["login_id"], "l1");
  EXPECT_EQ(Shown(Call("ZORClient.GetLastError", {empty})), "String:note");
  // The connection test leaves no request in the peer's record: the next OneRequest follows the
  // Login call and still expects exactly one.
  EXPECT_EQ(Shown(Call("ZORClient.TestConnect", {empty})), "Integer:1");
  // Extra arguments are ignored; a String is no client.
  EXPECT_EQ(Shown(Call("ZORClient.Login",
                       {empty, ScriptValue("u"), ScriptValue("p"), ScriptValue("i"), ScriptValue("extra")})),
            "String:12.75abc");
  // The whole map is compared, so the extra argument would be noticed if it were sent under any
  // key.
  EXPECT_EQ(OneRequest("extra argument"),
            (PAIRS{{"command", "login"}, {"object", ""}, {"uid", "u"}, {"password", "p"}, {"ip", "i"}}));
  // Without a client object in the first place a method gives Null, and it does not fall back on
  // the server from the settings. The NoRequest below covers this call and the one with Null.
  EXPECT_EQ(Shown(Call("ZORClient.Logout", {ScriptValue("client"), ScriptValue("l1")})), "Null:");
  EXPECT_EQ(Shown(Call("ZORClient.GetAddress", {ScriptValue()})), "Null:");
  EXPECT_TRUE(NoRequest());
  // The search counts are integers: a text that is no number sends 0.
  EXPECT_EQ(Shown(Call("ZORClient.SearchFirst", {empty, ScriptValue("l"), ScriptValue("h"), ScriptValue("10")})),
            "String:12.75abc");
  // A text that holds a number is converted, so the script may pass "10" where an integer is
  // expected.
  EXPECT_EQ(OneRequest("count 10")["count"], "10");
  Call("ZORClient.SearchFirst", {empty, ScriptValue("l"), ScriptValue("h"), ScriptValue("ten")});
  EXPECT_EQ(OneRequest("count ten")["count"], "0");
}

// Covers what the table cannot show: Nulls that take part in the choice of a form, and optional
// arguments of Access given only in part.
TEST_F(ZorModuleTest, ChoiceByCountAndTheOptionalsOfAccess) {
  AnswerEveryCall();
  const ScriptValue c = Client(m_peer.Port());
  const ScriptValue null;
  // A Null counts as present: the login's form with an empty type.
  Call("ZORClient.CountResourceID", {c, ScriptValue("l"), null});
  // Two arguments after the client select the form with the login, although the second one is
  // Null. The Null is sent as an empty type, and the key is not dropped.
  EXPECT_EQ(OneRequest("count"),
            (PAIRS{{"command", "count"}, {"object", "user_resource_id"}, {"login_id", "l"}, {"type", ""}}));
  Call("Authenticate", {ScriptValue("l"), ScriptValue("t"), null});
  // Three arguments choose the path form even with a Null at the end; the form with two would send
  // the object "resource".
  EXPECT_EQ(OneRequest("authenticate")["object"], "path");
  Call("GetResourceID", {null});
  // A single Null is enough for the form that takes only a type.
  EXPECT_EQ(OneRequest("get")["object"], "all_resource_id");
  // Optional rates are taken in turn; a Null keeps its slot's default.
  const auto access = [](std::map<std::string, std::string> changed) {
    PAIRS p = {{"command", "access"}, {"object", ""},           {"login_id", "l"},       {"rid", "r"},
               {"browse", "0"},       {"browse_k", "0.000000"}, {"download", "0"},       {"download_k", "0.000000"},
               {"upload", "0"},       {"upload_k", "0.000000"}, {"discount", "1.000000"}};
    for (auto& [k, v] : changed) p[k] = v;
    return p;
  };
  EXPECT_EQ(Shown(Call("ZORClient.Access", {c, ScriptValue("l"), ScriptValue("r")})), "Float:12.750000");
  EXPECT_EQ(OneRequest("access"), access({}));
  // The Null holds the place of browse, so 2.5 falls to browse_k, and browse itself is sent as 0.
  Call("ZORClient.Access", {c, ScriptValue("l"), ScriptValue("r"), null, ScriptValue(2.5)});
  EXPECT_EQ(OneRequest("access"), access({{"browse_k", "2.500000"}}));
  Call("ZORClient.Access", {c, ScriptValue("l"), ScriptValue("r"), ScriptValue(int32_t(1)), ScriptValue(2.7)});
  EXPECT_EQ(OneRequest("access"), access({{"browse", "1"}, {"browse_k", "2.700000"}}));
  // The same values as in the method call above, but the global form sends only the whole part of
  // the rate: 2.7 arrives as 2.000000 and not as 2.700000.
  Call("Access", {ScriptValue("l"), ScriptValue("r"), ScriptValue(int32_t(1)), ScriptValue(2.7)});
  EXPECT_EQ(OneRequest("access"), access({{"browse", "1"}, {"browse_k", "2.000000"}}));
  // The rates are cut towards zero, not rounded down: -2.7 gives -2, and the text "3.9" gives 3. A
  // rate of 1e12 stops at 2147483647, the largest 32-bit integer. The discount is not cut and
  // keeps its 0.5.
  Call("Access", {ScriptValue("l"), ScriptValue("r"), null, ScriptValue(-2.7), null, ScriptValue("3.9"), null,
                  ScriptValue(1e12), ScriptValue(0.5)});
  EXPECT_EQ(OneRequest("access"), access({{"browse_k", "-2.000000"},
                                          {"download_k", "3.000000"},
                                          {"upload_k", "2147483647.000000"},
                                          {"discount", "0.500000"}}));
  // Stops after the required arguments, so the three optional ones must come out at their
  // defaults, with the discount at one.
  Call("AccessEx", {ScriptValue("l"), ScriptValue("r"), ScriptValue("o")});
  EXPECT_EQ(OneRequest("accessex"), (PAIRS{{"command", "accessex"},
                                           {"object", ""},
                                           {"login_id", "l"},
                                           {"rid", "r"},
                                           {"operate", "o"},
                                           {"access", "0"},
                                           {"access_k", "0.000000"},
                                           {"discount", "1.000000"}}));
  // The calls that send nothing.
  EXPECT_EQ(Shown(Call("ZORClient.UpdateZORCache", {c})), "Null:");
  EXPECT_EQ(Shown(Call("ZORClient.UpdateZORCache", {ScriptValue("x")})), "Null:");
  EXPECT_EQ(Shown(Call("ZORClient.UpdateZORCache", {})), "Null:");
  // The global function returns 0 where the method returns Null, and both ignore whatever
  // arguments they are given.
  EXPECT_EQ(Shown(Call("UpdateZORCache", {})), "Integer:0");
  EXPECT_EQ(Shown(Call("UpdateZORCache", {c, ScriptValue("x")})), "Integer:0");
  // Connect and Disconnect answer 1 for any client object and make no connection. They still need
  // that object: a text in its place, or no argument at all, gives Null.
  EXPECT_EQ(Shown(Call("ZORClient.Connect", {c})), "Integer:1");
  EXPECT_EQ(Shown(Call("ZORClient.Disconnect", {c, ScriptValue("x")})), "Integer:1");
  EXPECT_EQ(Shown(Call("ZORClient.Connect", {ScriptValue("x")})), "Null:");
  EXPECT_EQ(Shown(Call("ZORClient.Connect", {})), "Null:");
  // OneRequest cleared the records after the AccessEx call, so this covers all the Connect,
  // Disconnect and UpdateZORCache calls since then.
  EXPECT_TRUE(NoRequest());
}

// Shows what each kind of result becomes when no connection can be made, for the method and the
// global form alike.
TEST_F(ZorModuleTest, AServerThatIsDown) {
  const int down = FreePort();
  // The peer itself goes on running. Only the settings for the global functions, and the client
  // made below, point at the port where nothing listens.
  PointSettingsAt(down);
  const ScriptValue c = Client(down);
  // Connect succeeds here because it does not contact the server. TestConnect is the call that
  // finds out, and it returns 0.
  EXPECT_EQ(Shown(Call("ZORClient.Connect", {c})), "Integer:1");
  EXPECT_EQ(Shown(Call("ZORClient.TestConnect", {c})), "Integer:0");
  // A failed TestConnect does not set the error text. This has to be read before Logout, whose
  // failure does set it.
  EXPECT_EQ(Shown(Call("ZORClient.GetLastError", {c})), "String:");
  EXPECT_EQ(Shown(Call("ZORClient.Logout", {c, ScriptValue("l")})), "Integer:0");
  EXPECT_EQ(Shown(Call("ZORClient.GetLastError", {c})), std::string("String:") + GBK_NO_CONNECTION);
  // Only the name and the expected result of a row are used. On failure a text result is empty and
  // the others are zero, except that CountAllUserByPattern gives -1 where CountUser gives 0.
  const libtest::Row rows[] = {
      {"", "Logout", "Integer:0"},
      {"", "Login", "String:"},
      {"", "CountUser", "Integer:0"},
      {"", "Charge", "Float:0.000000"},
      {"", "CountAllUserByPattern", "Integer:-1"},
  };
  for (const libtest::Row& row : rows) {
    // Six values are enough for every function in the rows, and the ones left over are ignored.
    // Too few would give Null instead of the failure value.
    std::vector<ScriptValue> args(6, ScriptValue("x"));
    EXPECT_EQ(Shown(Call(row.expression, args)), row.expected) << row.expression;
    // The same list then serves the method form with the client put in front, so the global call
    // has to come first.
    args.insert(args.begin(), c);
    EXPECT_EQ(Shown(Call(std::string("ZORClient.") + row.expression, args)), row.expected) << row.expression;
  }
}

// The method names in registration order, derived from the global order:
// the calls up to DeleteResourceStat, then the client's own accessors
// around the later statistics calls.
std::vector<std::string> ExpectedOrder() {
  // Derives the method names from the global list so that the two orders cannot drift apart. The
  // parts add up to 3 names at the start, 137 from the global list without CloseKey, 3 accessors
  // and GetLastError, which makes 144; the 138 global names follow.
  std::vector<std::string> globals = Words(GLOBAL_ORDER),
                           names = {"ZORClient.New", "ZORClient.Connect", "ZORClient.Disconnect"};
  auto method = [](std::string g) {
    // The search functions carry "Zor" only in their global names: ZorBeginSearch becomes
    // ZORClient.BeginSearch. Searching backwards from position 0 can match only at the start, so
    // the test is for a prefix.
    if (g.rfind("Zor", 0) == 0) g = g.substr(3);
    return "ZORClient." + g;
  };
  // Declared outside the loops because the second one goes on where the first one stops.
  size_t i = 0;
  for (; i < globals.size(); ++i) {
    if (globals[i] != "CloseKey") names.push_back(method(globals[i]));
    // Leaves the loop after the name has been added and without stepping i, so i still points at
    // DeleteResourceStat. The second loop steps first and begins with GetUserStatAttribute.
    if (globals[i] == "DeleteResourceStat") break;
  }
  for (const char* own : {"GetAddress", "GetPort", "TestConnect"}) names.push_back(std::string("ZORClient.") + own);
  for (++i; i < globals.size(); ++i) names.push_back(method(globals[i]));
  names.push_back("ZORClient.GetLastError");
  // The global names are added unchanged, with CloseKey and the "Zor" prefixes.
  names.insert(names.end(), globals.begin(), globals.end());
  return names;
}

// Checks the tables themselves and then what registration makes of them. No server is needed, so
// it does without the fixture.
TEST(ZorRegistration, ConstantsThenEveryNameInOrder) {
  ASSERT_EQ(ZORConstantCount, 3u);
  EXPECT_STREQ(ZORConstants[0].name, "STAT_SUM_BY_YEAR");
  EXPECT_STREQ(ZORConstants[1].name, "STAT_SUM_BY_MONTH");
  EXPECT_STREQ(ZORConstants[2].name, "STAT_SUM_BY_DAY");
  // Folds the three values into one number: 1 for the year, 2 for the month and 3 for the day give
  // 100 + 20 + 3 = 123.
  EXPECT_EQ(ZORConstants[0].value * 100 + ZORConstants[1].value * 10 + ZORConstants[2].value, 123);
  const std::vector<std::string> expected = ExpectedOrder();
  // Both sizes are asserted, not just expected, because the loop below uses one index for both
  // tables and would run past the end of the shorter one.
  ASSERT_EQ(expected.size(), 282u);
  ASSERT_EQ(ZORFunctionCount, 282u);
  std::set<BuiltinFunction> distinct;
  for (size_t i = 0; i < ZORFunctionCount; ++i) {
    EXPECT_EQ(ZORFunctions[i].name, expected[i]) << i;
    // Collects the function pointers to find an entry wired to the wrong function: a pointer used
    // twice by mistake makes the set smaller than expected.
    distinct.insert(ZORFunctions[i].function);
  }
  EXPECT_EQ(ZORFunctions[1].function, ZORFunctions[2].function);  // Connect and Disconnect
  // One less than the 282 entries, because Connect and Disconnect share a function and no other
  // two entries do.
  EXPECT_EQ(distinct.size(), 281u);

  // A name the environment holds stays; the rest are defined.
  ScriptEnvironment env;
  // Both names are defined before registration. This one is written in small letters and still
  // keeps "Login" from being defined, so names are compared without regard to case.
  DefineVariable("login", ScriptValue(int32_t(5)), &env, false);
  DefineVariable("STAT_SUM_BY_DAY", ScriptValue("kept"), &env, false);
  RegisterZORZORClient(&env);
  // The lookup finds the integer set above, which shows that registration did not replace it with
  // the function.
  EXPECT_EQ(LookupVariable("Login", &env).ToInteger(), 5);
  EXPECT_EQ(LookupVariable("STAT_SUM_BY_DAY", &env).ToString(), "kept");
  EXPECT_EQ(LookupVariable("STAT_SUM_BY_MONTH", &env).ToInteger(), 2);
  int functions = 0;
  env.ForEachSymbol([&](const std::string&, ScriptSymbol* s) { functions += s->IsFunction(); });
  // One function fewer than the table has, because the name Login is taken by the integer. The
  // method ZORClient.Login has a name of its own and is still counted.
  EXPECT_EQ(functions, 281);

  ScriptEnvironment ex;
  RegisterZORZORClientEx(&ex);
  int symbols = 0;
  ex.ForEachSymbol([&](const std::string&, ScriptSymbol*) { ++symbols; });
  // The Ex variant adds nothing to an environment, neither functions nor constants, so every
  // symbol is counted here and not only the functions.
  EXPECT_EQ(symbols, 0);
}

}  // namespace
