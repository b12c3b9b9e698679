// Ipkit's script functions in the engine's native calling form. They never
// raise a script error: wrong arguments give Integer 0, or a message String
// for the two cutters. Every String result is a fresh malloc'ed copy, which
// the engine frees.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "JysPlugin/Ipkit/ipaddress.h"
#include "JysPlugin/Ipkit/ipkitscript.h"
#include "JysPlugin/Ipkit/ipsession.h"
#include "JysPlugin/Ipkit/textcut.h"
#include "JysPlugin/common/variantargs.h"
#include "script/engine/nativecall.h"
#include "tools/cgi/cgiwrap.h"

namespace {

using plugin::IsInteger;
using plugin::IsString;
using plugin::SetInteger;
using plugin::SetString;

// REMOTE_ADDR of the request, as the host gives it; forwarded-for headers are
// never read.
std::string ClientAddress(CGIWrap* cgi) {
  if (cgi == nullptr || cgi->m_pRequest == nullptr) return std::string();
  return cgi->m_pRequest->GetServerVar("REMOTE_ADDR");
}

// CheckIPZone and CheckLocalIP: the client without arguments, else a String
// first argument.
void CheckAddress(int (*check)(const char*), int32_t count, ScriptVariant** args, ScriptVariant* result,
                  CGIWrap* cgi) {
  if (count <= 0) {
    SetInteger(result, check(ClientAddress(cgi).c_str()));
  } else {
    SetInteger(result, IsString(count, args, 0) ? check(args[0]->u.s) : 0);
  }
}

void Cut(std::string (*cut)(const char*, int), int32_t count, ScriptVariant** args, ScriptVariant* result) {
  if (count < 2) {
    SetString(result, "Missing parameters");
  } else if (!IsString(count, args, 0) || !IsInteger(count, args, 1)) {
    SetString(result, "The type of parameters is wrong. (string,int)");
  } else {
    SetString(result, cut(args[0]->u.s, args[1]->u.i));
  }
}

}  // namespace

extern "C" {

int32_t CheckIPZone(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi) {
  CheckAddress(CheckIPZoneRestrict, count, args, result, cgi);
  return 0;
}

int32_t CheckLocalIP(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi) {
  CheckAddress(CheckVersionRestrict, count, args, result, cgi);
  return 0;
}

int32_t CheckIPInList(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap*) {
  bool ok = IsString(count, args, 0) && IsString(count, args, 1);
  SetInteger(result, ok ? CheckIPAddrInListEx(args[0]->u.s, args[1]->u.s) : 0);
  return 0;
}

int32_t GetLocalIP(int32_t, ScriptVariant**, ScriptVariant* result, CGIWrap*) {
  SetString(result, GetLocalIPList());
  return 0;
}

int32_t GetMacAddr(int32_t, ScriptVariant**, ScriptVariant* result, CGIWrap*) {
  SetString(result, GetLocalMacAddr());
  return 0;
}

// An Integer other than 0 becomes the limit (as unsigned); anything else
// leaves it. Always Integer 0.
int32_t SetSessionCount(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap*) {
  if (IsInteger(count, args, 0) && args[0]->u.i != 0) SettingSessionCount(static_cast<uint32_t>(args[0]->u.i));
  SetInteger(result, 0);
  return 0;
}

// Seconds as an Integer above 0; the milliseconds are worked out in 64 bits
// and capped at the largest 32-bit timeout.
int32_t CreateSession(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi) {
  if (!IsInteger(count, args, 0) || args[0]->u.i <= 0) {
    SetInteger(result, 0);
    return 0;
  }
  int64_t ms = int64_t(args[0]->u.i) * 1000;
  uint32_t timeout = ms > int64_t(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(ms);
  SetInteger(result, AddSession(ClientAddress(cgi), timeout));
  return 0;
}

int32_t GetSessionState(int32_t, ScriptVariant**, ScriptVariant* result, CGIWrap* cgi) {
  SetInteger(result, IsSessionActive(ClientAddress(cgi)));
  return 0;
}

int32_t ClearAllSession(int32_t, ScriptVariant**, ScriptVariant* result, CGIWrap*) {
  ClearSession();
  SetInteger(result, 1);
  return 0;
}

int32_t SessionLogout(int32_t, ScriptVariant**, ScriptVariant* result, CGIWrap* cgi) {
  DeleteSession(ClientAddress(cgi));
  SetInteger(result, 1);
  return 0;
}

int32_t StringLeft(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap*) {
  Cut(CutLeft, count, args, result);
  return 0;
}

int32_t StringRight(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap*) {
  Cut(CutRight, count, args, result);
  return 0;
}

}  // extern "C"
