// Ipkit's script functions, bound by pages with registerCFunction and called
// in the engine's native calling form (script/engine/nativecall.h). Extra
// arguments are ignored; wrong ones give Integer 0 (the cutters: a message
// String). The client address is REMOTE_ADDR of the request.
//   CheckIPZone([address])         1/0: in a local subnet (client when no argument)
//   CheckLocalIP([address])        1/0: a local address (client when no argument)
//   CheckIPInList(list, address)   1/0: CheckIPAddrInListEx
//   GetLocalIP(), GetMacAddr()     String: the machine's address texts
//   SetSessionCount(n)             0; an Integer n other than 0 becomes the limit
//   CreateSession(seconds)         1/0: the client's session, seconds above 0
//   GetSessionState()              1/0: the client's session is alive
//   ClearAllSession()              1: every session ends
//   SessionLogout()                1: the client's session ends
//   StringLeft(text, n)            String: CutLeft
//   StringRight(text, n)           String: CutRight
#pragma once

#include "script/engine/nativecall.h"

extern "C" {
int32_t CheckIPZone(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
int32_t CheckLocalIP(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
int32_t CheckIPInList(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
int32_t GetLocalIP(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
int32_t GetMacAddr(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
int32_t SetSessionCount(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
int32_t CreateSession(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
int32_t GetSessionState(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
int32_t ClearAllSession(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
int32_t SessionLogout(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
int32_t StringLeft(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
int32_t StringRight(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
}
