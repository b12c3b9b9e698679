// QelTrans's debug log (libQelTrans.dbg beside the library, written only
// while that file exists): where its diagnostics go, since standard output
// may be a web response.
#pragma once

#include "JysPlugin/common/debuglog.h"

CPluginDebugLog& QelTransLog();
// The log file's path (the log code itself stays inside the library).
std::string QelTransLogPath();
