// Htmlload's script functions in the plug-in calling form (the request
// wrapper is not used). They fetch any http URL and import into any base
// the page names, as a page's own downloads do.
//   HtmlloadToFile(url, strip)   String: the fetched file's path (the page
//                                deletes it), or Integer 0; a strip that is
//                                a non-zero Integer strips the page to text
//   SaveFileToDB(base, file)     Integer 1 when the file's records were
//                                imported into the base, else 0
#pragma once

#include "script/engine/nativecall.h"

extern "C" {
int32_t HtmlloadToFile(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
int32_t SaveFileToDB(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
}
