// Chief header of Mailkit: MIME coders, header fields and parts, mail
// messages and mail files, and the POP3 and SMTP clients.
#pragma once

#include "tools/mail/headerfield.h"
#include "tools/mail/mailclient.h"
#include "tools/mail/mailmessage.h"
#include "tools/mail/mimecoder.h"
#include "tools/mail/mimecontent.h"
