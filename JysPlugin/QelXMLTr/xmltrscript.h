// QelXMLTr's script functions in the plug-in calling form; the request
// wrapper is not used. Every result is a String (malloc'ed), the empty one
// for arguments of the wrong kind or number.
//   GetXMLTree(path, recordNo, list)    the chain text (GetXMLTreeImp)
//   GetSubXML(path, keyid)              "\r\n<p>" per child; a keyid that is
//                                       no Integer counts as 0
//   GetTreeSearchResult(path, expr)     the path of the result base, or ""
#pragma once

#include "script/engine/nativecall.h"

extern "C" {
int32_t GetXMLTree(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
int32_t GetSubXML(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
int32_t GetTreeSearchResult(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
}
