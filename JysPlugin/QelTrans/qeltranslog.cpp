// The one debug log object of the QelTrans plug-in.
#include "JysPlugin/QelTrans/qeltranslog.h"

CPluginDebugLog& QelTransLog() {
  static CPluginDebugLog log;
  return log;
}

std::string QelTransLogPath() { return QelTransLog().Path(); }
