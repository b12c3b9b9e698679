// A fake message server for tests: a build of CPLYClient that a test
// program links in place of the stand-in. It works on a folder of this
// machine (files and folders below it; the news store is "news.txt" there,
// read with the profile "news.ini") and notes every call with its
// arguments. Only tests include this header.
#pragma once

#include <string>
#include <vector>

// The server's folder; calls before one is set, or before Connect, fail.
void PlyFakeSetFolder(const std::string& folder);
// The calls so far, one text each: "New 127.0.0.1 1235", "List *.*",
// "ParseNews 23 0 -1", "InsertNews <first value> -1", ...
std::vector<std::string> PlyFakeCalls();
void PlyFakeClearCalls();
