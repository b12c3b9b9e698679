// Holder classes of the rights-server, mail and news modules, and the tables
// those modules register from (in registration order; the argument tests
// walk them). The news content holder is shared with the modules that hand
// news contents out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "clients/zor/zorclient.h"
#include "script/bind/bindcall.h"
#include "tools/mail/mailclient.h"
#include "tools/mail/mailmessage.h"
#include "tools/news/newscontent.h"
#include "tools/news/newsmessage.h"

// Class tags of these holders, apart from the database modules' ones.
constexpr int32_t BIND_ZORCLIENT = 20;
constexpr int32_t BIND_MAILMESSAGE = 21;
constexpr int32_t BIND_POP3 = 22;
constexpr int32_t BIND_SMTP = 23;
constexpr int32_t BIND_NEWSCONTENT = 24;
constexpr int32_t BIND_NEWSMESSAGE = 25;

typedef CBindHolderOf<CZORClient, BIND_ZORCLIENT> CZORClientHolder;
typedef CBindHolderOf<CMailMessage, BIND_MAILMESSAGE> CMailMessageHolder;
typedef CBindHolderOf<CPOP3, BIND_POP3> CPOP3Holder;
typedef CBindHolderOf<CSMTP, BIND_SMTP> CSMTPHolder;
typedef CBindHolderOf<CNewsContent, BIND_NEWSCONTENT> CNewsContentHolder;
typedef CBindHolderOf<CNewsMessage, BIND_NEWSMESSAGE> CNewsMessageHolder;

// Resets whatever object the first argument's holder holds through its own
// virtual reset (a news content or a record); Null always.
ScriptValue ResetHeldObject(ArgumentList& list, ScriptEnvironment* env);

extern const BindConstant ZORConstants[];
extern const size_t ZORConstantCount;
extern const BindFunction* const ZORFunctions;
extern const size_t ZORFunctionCount;

extern const BindConstant MailMessageConstants[];
extern const size_t MailMessageConstantCount;
extern const BindFunction MailMessageFunctions[];
extern const size_t MailMessageFunctionCount;
extern const BindFunction POP3Functions[];
extern const size_t POP3FunctionCount;
extern const BindFunction SMTPFunctions[];
extern const size_t SMTPFunctionCount;

extern const BindConstant NewsContentConstants[];
extern const size_t NewsContentConstantCount;
extern const BindFunction NewsContentFunctions[];
extern const size_t NewsContentFunctionCount;
extern const BindFunction NewsMessageFunctions[];
extern const size_t NewsMessageFunctionCount;
