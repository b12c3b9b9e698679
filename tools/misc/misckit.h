// Chief header of Misckit: text functions, the seeded generator, string
// streams, the ini functions, the socket wrapper and key=value messages.
#pragma once

#include "tools/misc/inifile.h"
#include "tools/misc/jysocket.h"
#include "tools/misc/msg.h"
#include "tools/misc/random.h"
#include "tools/misc/strstream.h"
#include "tools/misc/strutil.h"
