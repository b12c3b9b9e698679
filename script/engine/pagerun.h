// The page run: preprocess, scan, parse and execute one page text in a
// fresh or given environment, the parameter text of a run, and the engine's
// error pages.
#pragma once

#include <string>

#include "script/engine/environment.h"

// Runs a page text. baseDirectory is the page's folder (with its trailing
// separator) for includes and JY.base_path; cgi is the run's request wrapper
// or null; env the environment to run in, or null for a fresh one holding
// every library module (made and deleted here). parameters is form-encoded
// text defined as variables before the run. A syntax error runs nothing and,
// with a wrapper, writes the syntax-error page. Never throws.
void RunScript(const std::string& pageText, const std::string& baseDirectory, CGIWrap* cgi,
               ScriptEnvironment* env, const std::string& parameters);

struct CompiledPage;

// Runs a compiled page as RunScript runs a page text.
void RunCompiledPage(const CompiledPage& page, CGIWrap* cgi, ScriptEnvironment* env, const std::string& parameters);

// Defines the pairs name=value of a form-encoded text as String variables
// (names lower-cased, overwriting).
void DefineParameters(ScriptEnvironment* env, const std::string& parameters);

// Writes the engine's message page with the message to the wrapper's response.
void WriteErrorPage(CGIWrap* cgi, const std::string& message);

// The help address shown on the message page (a deployment setting).
extern const char* const ENGINE_HELP_ADDRESS;
