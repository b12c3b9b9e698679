// Modules MAILMailMessage, MAILPOP3 and MAILSMTP: mail messages, reading a
// mailbox over POP3 and sending over SMTP for pages. Paths are made full
// against the page's folder; header texts that Mailkit refuses (CR, LF or
// NUL in them) leave the message as it was.
#include <new>
#include <string>

#include "script/bind/bindings.h"
#include "script/bind/heldcalls.h"
#include "script/bind/toolholders.h"

namespace {

// Turns script calls on mail messages, POP3 clients and SMTP clients into calls on the Mailkit
// objects behind them. A typical binding reads its arguments through CBindArgs, takes the native
// object out of the holder passed as first argument, calls it and wraps the outcome as a script
// value. Too few arguments or an object of another kind give Null, not an error. The New functions
// and POP3RecvMail create native objects and hand them to new holders. Tables at the end pair
// script names with these functions, and the Register functions pass the tables to a script
// environment.
constexpr LONG PARSE_FULL = 119;

// ---- MAILMailMessage

// The message of the first argument when at least `required` arguments came.
CMailMessage* MessageArg(const CBindArgs& args, int required) {
  // The count is tested first, so after a non-null result a caller may read every argument below
  // `required` without a further test. The pointer is borrowed from the script's holder, and no
  // caller here deletes it.
  return args.Has(required) ? args.Object<CMailMessageHolder>(0) : nullptr;
}

// MailMessage.New([number = 72]); the message does not use the number.
ScriptValue MessageNew(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CMailMessage* message = new (std::nothrow) CMailMessage(static_cast<unsigned long>(args.Int(0, 72)));
  // The nothrow form makes a failed allocation of the message a Null result for the script. On
  // success the holder takes the message over, so nothing here deletes it.
  return message ? ObjectResult(new CMailMessageHolder(message, true)) : ScriptValue();
}

ScriptValue MessageGetSize(ArgumentList& list, ScriptEnvironment* env) {
  // The temporary CBindArgs ends with this statement while the pointer is used on the next line.
  // That works because the message belongs to the script's holder and not to the argument reader.
  CMailMessage* m = MessageArg(CBindArgs(list, env), 1);
  return m ? IntResult(m->GetSize()) : ScriptValue();
}

// Gives Null whether or not a message was found, so a script cannot tell a reset from a call that
// did nothing.
ScriptValue MessageReset(ArgumentList& list, ScriptEnvironment* env) {
  if (CMailMessage* m = MessageArg(CBindArgs(list, env), 1)) m->Reset();
  return ScriptValue();
}

ScriptValue MessageSetDateTime(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  // The date is converted only after MessageArg has shown that two arguments came; otherwise
  // Value(1) is not touched.
  if (CMailMessage* m = MessageArg(args, 2)) m->SetDateTime(args.Value(1)->ToDate());
  return ScriptValue();
}

// The setters of one text.
template <void (CMailMessage::*OP)(const std::string&)>
ScriptValue SetText(ArgumentList& list, ScriptEnvironment* env) {
  // The setter is a template argument, so each instantiation is a plain function with the
  // signature the function table needs. The result is Null in each case; a text that Mailkit
  // refuses is not reported to the script.
  CBindArgs args(list, env);
  if (CMailMessage* m = MessageArg(args, 2)) (m->*OP)(args.Value(1)->ToString());
  return ScriptValue();
}

// The address setters: (message, address, name) or (message, one text that
// Mailkit splits); a Null name is present and empty.
template <void (CMailMessage::*PAIR)(const std::string&, const std::string&),
          void (CMailMessage::*ONE)(const std::string&)>
ScriptValue SetAddress(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CMailMessage* m = MessageArg(args, 2);
  if (!m) return ScriptValue();
  // Has counts a Null argument as present, which Given does not. SetFrom(m, "a@b", Null) therefore
  // takes the pair form with an empty name, and SetFrom(m, "a@b") takes the splitting form. With
  // Given here, the first call would be split as well.
  if (args.Has(3))
    (m->*PAIR)(args.Value(1)->ToString(), args.Value(2)->ToString());
  else
    (m->*ONE)(args.Value(1)->ToString());
  return ScriptValue();
}

// MailMessage.AddAttach(message, path): Integer 1, or 0 when the file
// cannot be read; (message, file name, content): Null.
ScriptValue MessageAddAttach(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CMailMessage* m = MessageArg(args, 2);
  if (!m) return ScriptValue();
  // The argument count alone decides what the second argument means. With two it is a path,
  // resolved against the page's folder and read from disk. With three it is only the attachment's
  // name and is passed on unresolved, since the content comes from the script; a Null content
  // still selects this form.
  if (!args.Has(3)) return IntResult(int32_t(m->AddAttach(ResolvePath(args.Value(1)->ToString(), env)) ? 1 : 0));
  m->AddAttach(args.Value(1)->ToString(), args.Value(2)->ToString());
  return ScriptValue();
}

ScriptValue MessageGetDateTime(ArgumentList& list, ScriptEnvironment* env) {
  CMailMessage* m = MessageArg(CBindArgs(list, env), 1);
  return m ? ScriptValue::FromDate(m->GetDateTime()) : ScriptValue();
}

// The getters of one text.
template <std::string (CMailMessage::*OP)() const>
ScriptValue GetText(ArgumentList& list, ScriptEnvironment* env) {
  CMailMessage* m = MessageArg(CBindArgs(list, env), 1);
  return m ? ScriptValue((m->*OP)()) : ScriptValue();
}

// The counts.
template <LONG (CMailMessage::*OP)() const>
ScriptValue GetCount(ArgumentList& list, ScriptEnvironment* env) {
  // The counts come from const members, so asking for them goes through the same message checks as
  // the text getters and differs only in giving an Integer.
  CMailMessage* m = MessageArg(CBindArgs(list, env), 1);
  return m ? IntResult((m->*OP)()) : ScriptValue();
}

// The getters by 0-based index.
template <std::string (CMailMessage::*OP)(LONG) const>
ScriptValue GetByIndex(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CMailMessage* m = MessageArg(args, 2);
  // The index is converted to an Integer and passed on as it is; what an index outside the list
  // gives is decided by Mailkit.
  return m ? ScriptValue((m->*OP)(args.Value(1)->ToInteger())) : ScriptValue();
}

// The call with a single LONG picks the right overload inside these two functions, so
// GetAddressByIndex can take a plain function as its template argument.
std::string GetRecipientOp(const CMailMessage* m, LONG i) { return m->GetRecipient(i); }
std::string GetCCOp(const CMailMessage* m, LONG i) { return m->GetCC(i); }

// GetRecipient and GetCC have two overloads each in Mailkit.
template <std::string (*OP)(const CMailMessage*, LONG)>
ScriptValue GetAddressByIndex(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CMailMessage* m = MessageArg(args, 2);
  return m ? ScriptValue(OP(m, args.Value(1)->ToInteger())) : ScriptValue();
}

ScriptValue MessageGetFrom(ArgumentList& list, ScriptEnvironment* env) {
  CMailMessage* m = MessageArg(CBindArgs(list, env), 1);
  return m ? ScriptValue(m->GetFrom()) : ScriptValue();
}

ScriptValue MessageGetReplyTo(ArgumentList& list, ScriptEnvironment* env) {
  CMailMessage* m = MessageArg(CBindArgs(list, env), 1);
  return m ? ScriptValue(m->GetReplyTo()) : ScriptValue();
}

ScriptValue MessageGetDateString(ArgumentList& list, ScriptEnvironment* env) {
  CMailMessage* m = MessageArg(CBindArgs(list, env), 1);
  return m ? ScriptValue(m->GetDateString()) : ScriptValue();
}

ScriptValue MessageSaveAttach(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CMailMessage* m = MessageArg(args, 3);
  if (!m) return ScriptValue();
  // Only the target path is resolved against the page's folder. Mailkit's result is passed on as
  // an Integer and not reduced to 1 or 0 as for AddAttach.
  return IntResult(int32_t(m->SaveAttach(args.Value(1)->ToInteger(), ResolvePath(args.Value(2)->ToString(), env))));
}

// MailMessage.SaveAttachIn(message, index, folder, [file name]).
ScriptValue MessageSaveAttachIn(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CMailMessage* m = MessageArg(args, 3);
  if (!m) return ScriptValue();
  const std::string folder = ResolvePath(args.Value(2)->ToString(), env);
  // The file name is optional, which is why MessageArg asks for three arguments and not four. It
  // goes to Mailkit as given; only the folder was resolved.
  return IntResult(int32_t(m->SaveAttachIn(args.Value(1)->ToInteger(), folder, args.Text(3))));
}

ScriptValue MessageParseMailContent(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  // Without a third argument the content is parsed with all parts selected. The result is Null in
  // each case, unlike ParseMailFile, which returns Mailkit's number.
  if (CMailMessage* m = MessageArg(args, 2)) m->ParseMailContent(args.Value(1)->ToString(), args.Int(2, PARSE_FULL));
  return ScriptValue();
}

ScriptValue MessageMergeMailContent(ArgumentList& list, ScriptEnvironment* env) {
  CMailMessage* m = MessageArg(CBindArgs(list, env), 1);
  return m ? ScriptValue(m->MergeMailContent()) : ScriptValue();
}

ScriptValue MessageParseMailFile(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CMailMessage* m = MessageArg(args, 2);
  if (!m) return ScriptValue();
  return IntResult(int32_t(m->ParseMailFile(ResolvePath(args.Value(1)->ToString(), env), args.Int(2, PARSE_FULL))));
}

ScriptValue MessageMergeMailFile(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CMailMessage* m = MessageArg(args, 2);
  // The argument is the file to write to, resolved against the page's folder; MergeMailContent is
  // the form that returns the text to the script instead.
  return m ? IntResult(int32_t(m->MergeMailFile(ResolvePath(args.Value(1)->ToString(), env)))) : ScriptValue();
}

// ---- MAILPOP3 and MAILSMTP

// POP3.New / SMTP.New([address], [port]): absent or Null takes the setting;
// a port keeps its low 16 bits.
template <class CLIENT, class HOLDER, ServerDefaults (*SETTING)()>
ScriptValue ClientNew(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  // The setting is asked for on each call, and address and port fall back to it separately:
  // New(Null, 2525) joins the configured address with port 2525.
  const ServerDefaults server = SETTING();
  const std::string address = args.Given(0) ? args.Value(0)->ToString() : server.address;
  // For example 65646 (0x1006E) becomes 110 and -1 becomes 65535. The mask applies only to a port
  // from the script, not to the one from the setting.
  const auto port = args.Given(1) ? static_cast<unsigned short>(args.Value(1)->ToInteger() & 0xFFFF) : server.port;
  CLIENT* client = new (std::nothrow) CLIENT(address, port);
  return client ? ObjectResult(new HOLDER(client, true)) : ScriptValue();
}

// POP3.GetErrMsg and SMTP.GetErrMsg: the last error of either client.
ScriptValue ClientGetErrMsg(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  // Object gives null for a holder of the other kind, so trying both in turn lets one function
  // stand in the POP3 and the SMTP table.
  if (CPOP3* pop3 = args.Object<CPOP3Holder>(0)) return ScriptValue(pop3->GetErrMsg());
  if (CSMTP* smtp = args.Object<CSMTPHolder>(0)) return ScriptValue(smtp->GetErrMsg());
  return ScriptValue();
}

ScriptValue POP3Login(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  // Client, user and password must all be present. Has accepts a Null among them, which then goes
  // to Login as its text form.
  CPOP3* pop3 = args.Has(3) ? args.Object<CPOP3Holder>(0) : nullptr;
  if (!pop3) return ScriptValue();
  return IntResult(int32_t(pop3->Login(args.Value(1)->ToString(), args.Value(2)->ToString()) ? 1 : 0));
}

template <LONG (CPOP3::*OP)()>
ScriptValue POP3Number(ArgumentList& list, ScriptEnvironment* env) {
  // No count test is needed: the client is the only argument, and a missing one gives null from
  // Object, as does a holder of another kind.
  CPOP3* pop3 = CBindArgs(list, env).Object<CPOP3Holder>(0);
  return pop3 ? IntResult((pop3->*OP)()) : ScriptValue();
}

ScriptValue POP3GetMailSize(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CPOP3* pop3 = args.Has(2) ? args.Object<CPOP3Holder>(0) : nullptr;
  return pop3 ? IntResult(pop3->GetMailSize(args.Value(1)->ToInteger())) : ScriptValue();
}

// POP3.RecvMail(client, n, [bits = 119], [message]): without a message a new
// one (Null when receiving fails); with one, the truth of receiving into it.
// A Null message counts as none given.
ScriptValue POP3RecvMail(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CPOP3* pop3 = args.Has(2) ? args.Object<CPOP3Holder>(0) : nullptr;
  if (!pop3) return ScriptValue();
  const LONG n = args.Value(1)->ToInteger(), bits = args.Int(2, PARSE_FULL);
  // Given skips a Null, so RecvMail(client, 1, 119, Null) falls through to the branch that creates
  // a message. A fourth argument that is neither Null nor a message gives Null, and nothing is
  // received.
  if (args.Given(3)) {
    CMailMessage* into = args.Object<CMailMessageHolder>(3);
    return into ? IntResult(int32_t(pop3->RecvMail(n, into, bits) ? 1 : 0)) : ScriptValue();
  }
  CMailMessage* message = new (std::nothrow) CMailMessage(72);
  if (!message) return ScriptValue();
  if (!pop3->RecvMail(n, message, bits)) {
    // No holder has the message yet, so it must be deleted here. Past this block the holder takes
    // it over, and a delete would then free a message the script still uses.
    delete message;
    return ScriptValue();
  }
  return ObjectResult(new CMailMessageHolder(message, true));
}

ScriptValue POP3DeleMail(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CPOP3* pop3 = args.Has(2) ? args.Object<CPOP3Holder>(0) : nullptr;
  return pop3 ? IntResult(int32_t(pop3->DeleMail(args.Value(1)->ToInteger()) ? 1 : 0)) : ScriptValue();
}

ScriptValue SMTPSendMail(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CSMTP* smtp = args.Object<CSMTPHolder>(0);
  CMailMessage* message = args.Object<CMailMessageHolder>(1);
  // Both arguments are checked by kind, so a missing or wrong one gives Null and nothing is sent,
  // while 0 means that the sending itself failed. The message is not deleted here and stays with
  // the script's holder.
  return smtp && message ? IntResult(int32_t(smtp->SendMail(message) ? 1 : 0)) : ScriptValue();
}

}  // namespace

// The parts are single bits to be added up: the headers give 1 + 2 + 4 = 7, the bodies 16 + 32 +
// 64 = 112, together 119. parse_full must stay equal to PARSE_FULL, which the parsing and
// receiving functions use when a script passes no bits.
const BindConstant MailMessageConstants[] = {
    {"MailMessage.parse_app_header", 1}, {"MailMessage.parse_multi_header", 2}, {"MailMessage.parse_mail_header", 4},
    {"MailMessage.parse_app_body", 16},  {"MailMessage.parse_multi_body", 32},  {"MailMessage.parse_mail_body", 64},
    {"MailMessage.parse_full", 119},
};
// Computed from the array, so a new row is registered without a count to update.
const size_t MailMessageConstantCount = sizeof(MailMessageConstants) / sizeof(MailMessageConstants[0]);

// The number in a row agrees with the fewest arguments its function works with, so the two must be
// changed together; optional arguments are not counted. SetAddress gets the same member name
// twice, and its two parameter types select the two-text and the one-text overload.
const BindFunction MailMessageFunctions[] = {
    {"MailMessage.New", MessageNew, 0},
    {"MailMessage.GetSize", MessageGetSize, 1},
    {"MailMessage.Reset", MessageReset, 1},
    {"MailMessage.SetDateTime", MessageSetDateTime, 2},
    {"MailMessage.SetDateString", SetText<&CMailMessage::SetDateString>, 2},
    {"MailMessage.SetFrom", SetAddress<&CMailMessage::SetFrom, &CMailMessage::SetFrom>, 2},
    {"MailMessage.SetReplyTo", SetAddress<&CMailMessage::SetReplyTo, &CMailMessage::SetReplyTo>, 2},
    {"MailMessage.AddRecipient", SetAddress<&CMailMessage::AddRecipient, &CMailMessage::AddRecipient>, 2},
    {"MailMessage.AddMultipleRecipient", SetText<&CMailMessage::AddMultipleRecipient>, 2},
    {"MailMessage.AddCC", SetAddress<&CMailMessage::AddCC, &CMailMessage::AddCC>, 2},
    {"MailMessage.AddMultipleCC", SetText<&CMailMessage::AddMultipleCC>, 2},
    {"MailMessage.SetOrganization", SetText<&CMailMessage::SetOrganization>, 2},
    {"MailMessage.SetMailer", SetText<&CMailMessage::SetMailer>, 2},
    {"MailMessage.SetSubject", SetText<&CMailMessage::SetSubject>, 2},
    {"MailMessage.SetBody", SetText<&CMailMessage::SetBody>, 2},
    {"MailMessage.AddAttach", MessageAddAttach, 2},
    {"MailMessage.GetDateTime", MessageGetDateTime, 1},
    {"MailMessage.GetDateString", MessageGetDateString, 1},
    {"MailMessage.GetFrom", MessageGetFrom, 1},
    {"MailMessage.GetReplyTo", MessageGetReplyTo, 1},
    {"MailMessage.CountRecipient", GetCount<&CMailMessage::CountRecipient>, 1},
    {"MailMessage.GetRecipient", GetAddressByIndex<GetRecipientOp>, 2},
    {"MailMessage.GetRecipientList", GetText<&CMailMessage::GetRecipientList>, 1},
    {"MailMessage.CountCC", GetCount<&CMailMessage::CountCC>, 1},
    {"MailMessage.GetCC", GetAddressByIndex<GetCCOp>, 2},
    {"MailMessage.GetCCList", GetText<&CMailMessage::GetCCList>, 1},
    {"MailMessage.GetOrganization", GetText<&CMailMessage::GetOrganization>, 1},
    {"MailMessage.GetMailer", GetText<&CMailMessage::GetMailer>, 1},
    {"MailMessage.GetSubject", GetText<&CMailMessage::GetSubject>, 1},
    {"MailMessage.GetBody", GetText<&CMailMessage::GetBody>, 1},
    {"MailMessage.CountAttach", GetCount<&CMailMessage::CountAttach>, 1},
    {"MailMessage.GetAttachContentType", GetByIndex<&CMailMessage::GetAttachContentType>, 2},
    {"MailMessage.GetAttachFileName", GetByIndex<&CMailMessage::GetAttachFileName>, 2},
    {"MailMessage.GetAttach", GetByIndex<&CMailMessage::GetAttach>, 2},
    {"MailMessage.SaveAttach", MessageSaveAttach, 3},
    {"MailMessage.SaveAttachIn", MessageSaveAttachIn, 3},
    {"MailMessage.ParseMailContent", MessageParseMailContent, 2},
    {"MailMessage.MergeMailContent", MessageMergeMailContent, 1},
    {"MailMessage.ParseMailFile", MessageParseMailFile, 2},
    {"MailMessage.MergeMailFile", MessageMergeMailFile, 2},
};
const size_t MailMessageFunctionCount = sizeof(MailMessageFunctions) / sizeof(MailMessageFunctions[0]);

// Connect and Disconnect take nothing but the client and share HeldTruth with the SMTP rows.
// RecvMail is listed with 2 because its bits and message are optional.
const BindFunction POP3Functions[] = {
    {"POP3.New", ClientNew<CPOP3, CPOP3Holder, GetPOP3ServerDefaults>, 0},
    {"POP3.GetErrMsg", ClientGetErrMsg, 1},
    {"POP3.Connect", HeldTruth<CPOP3Holder, &CPOP3::Connect>, 1},
    {"POP3.Disconnect", HeldTruth<CPOP3Holder, &CPOP3::Disconnect>, 1},
    {"POP3.Login", POP3Login, 3},
    {"POP3.GetTotalMail", POP3Number<&CPOP3::GetTotalMail>, 1},
    {"POP3.GetTotalSize", POP3Number<&CPOP3::GetTotalSize>, 1},
    {"POP3.GetMailSize", POP3GetMailSize, 2},
    {"POP3.RecvMail", POP3RecvMail, 2},
    {"POP3.DeleMail", POP3DeleMail, 2},
};
const size_t POP3FunctionCount = sizeof(POP3Functions) / sizeof(POP3Functions[0]);

const BindFunction SMTPFunctions[] = {
    {"SMTP.New", ClientNew<CSMTP, CSMTPHolder, GetSMTPServerDefaults>, 0},
    {"SMTP.GetErrMsg", ClientGetErrMsg, 1},
    {"SMTP.Connect", HeldTruth<CSMTPHolder, &CSMTP::Connect>, 1},
    {"SMTP.Disconnect", HeldTruth<CSMTPHolder, &CSMTP::Disconnect>, 1},
    {"SMTP.SendMail", SMTPSendMail, 2},
};
const size_t SMTPFunctionCount = sizeof(SMTPFunctions) / sizeof(SMTPFunctions[0]);

// The only one of the three modules with constants, so it passes two tables; the names in them
// already carry the "MailMessage." prefix.
void RegisterMAILMailMessage(ScriptEnvironment* env) {
  DefineConstants(MailMessageConstants, MailMessageConstantCount, env);
  DefineFunctions(MailMessageFunctions, MailMessageFunctionCount, env);
}

void RegisterMAILPOP3(ScriptEnvironment* env) { DefineFunctions(POP3Functions, POP3FunctionCount, env); }

void RegisterMAILSMTP(ScriptEnvironment* env) { DefineFunctions(SMTPFunctions, SMTPFunctionCount, env); }
