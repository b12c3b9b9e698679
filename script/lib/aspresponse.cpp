// Module ASPResponse: the buffered answer, through the run's Response object.
#include <ctime>

#include "script/lib/libmodules.h"
#include "script/lib/webcommon.h"

using namespace webobjects;

namespace {

#define RESPONSE_FUNCTION(name, needs)                                  \
  ScriptValue name(ArgumentList& args, ScriptEnvironment* env) {        \
    CGIWrap* cgi = Wrap(env);                                           \
    if (!cgi || args.Count() < (needs)) return ScriptValue();           \
    Response& response = *cgi->m_pResponse;

RESPONSE_FUNCTION(Clear, 0)
  response.Clear();
  return ScriptValue();
}
RESPONSE_FUNCTION(Flush, 0)
  response.Flush();
  return ScriptValue();
}
RESPONSE_FUNCTION(SetStatusCode, 1)
  return Boolean(response.SetStatusCode(static_cast<DWORD>(args[0].ToInteger())));
}
RESPONSE_FUNCTION(SetContentType, 1)
  return Boolean(response.SetContentType(args[0].ToString()));
}
RESPONSE_FUNCTION(Redirect, 1)
  bool done = response.Redirect(args[0].ToString());
  if (done) DefineVariable(JY_EXIT_FLAG, ScriptValue(int32_t{1}), env, false);
  return Boolean(done);
}
RESPONSE_FUNCTION(AddHeader, 2)
  return Boolean(response.AddHeader(args[0].ToString(), args[1].ToString()));
}
RESPONSE_FUNCTION(AddCookie, 2)
  auto present = [&](int i) { return args.Get(i) && !args.Get(i)->IsNull(); };
  std::tm expiry{};
  bool hasExpiry = false;
  if (present(2)) {
    int32_t date = args[2].ToDate();
    time_t t = date;
    hasExpiry = date >= 0 && gmtime_r(&t, &expiry) != nullptr;
  }
  std::string domain, path;
  if (present(3)) domain = args[3].ToString();
  if (present(4)) path = args[4].ToString();
  bool secure = present(5) && args[5].ToInteger() != 0;
  return Boolean(response.AddCookie(args[0].ToString(), args[1].ToString(), hasExpiry ? &expiry : nullptr,
                                    present(3) ? domain.c_str() : nullptr, present(4) ? path.c_str() : nullptr,
                                    secure));
}
RESPONSE_FUNCTION(Write, 1)
  response.Write(args[0].ToString());
  return ScriptValue();
}

#undef RESPONSE_FUNCTION

}  // namespace

void RegisterASPResponse(ScriptEnvironment* env) {
  DefineFunction("Response.Clear", Clear, env, false);
  DefineFunction("Response.Flush", Flush, env, false);
  DefineFunction("Response.SetStatusCode", SetStatusCode, env, false);
  DefineFunction("Response.SetContentType", SetContentType, env, false);
  DefineFunction("Response.Redirect", Redirect, env, false);
  DefineFunction("Response.AddHeader", AddHeader, env, false);
  DefineFunction("Response.AddCookie", AddCookie, env, false);
  DefineFunction("Response.Write", Write, env, false);
}
