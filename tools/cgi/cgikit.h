// Chief header of Cgikit: the web request layer over the extension control
// block (request, response, server services, sessions, the wrapper) and
// templates.
#pragma once

#include "tools/cgi/cgiwrap.h"
#include "tools/cgi/headerfield.h"
#include "tools/cgi/request.h"
#include "tools/cgi/response.h"
#include "tools/cgi/server.h"
#include "tools/cgi/session.h"
#include "tools/cgi/template.h"
