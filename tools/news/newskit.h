// Chief header of Newskit: news items, ".NDX" indexes and news contents in
// the data, html and text formats.
#pragma once

#include "tools/news/newscontent.h"
#include "tools/news/newsindex.h"
#include "tools/news/newsmessage.h"
