// CHostConfig: the settings of the page host qelhost, read from its ini file
// (sections [Server], [VirtualRoots], [Extensions]; ';' or '#' starts a comment
// line, and a ';' after a blank ends a value). Relative folders and libraries
// resolve against the ini's folder.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct CHostConfig {
  std::string address = "127.0.0.1";
  int port = 8080;                       // 0: any free port (tests)
  std::string documentRoot = ".";        // the folder behind "/"
  std::string defaultDocument = "index.html";
  // URL prefix ("/books") -> folder, beside the document root.
  std::vector<std::pair<std::string, std::string>> virtualRoots;
  // Page suffix (".jy", lower case) -> extension library path.
  std::vector<std::pair<std::string, std::string>> extensions;
  uint64_t maxRequestBody = 32u << 20;   // larger bodies are refused with 413
  uint32_t firstBlock = 48u << 10;       // body bytes handed over with the control block
  uint32_t readBlock = 64u << 10;        // most bytes one ReadClient call gives
  uint32_t maxHeader = 64u << 10;        // request line and headers together
  int maxConnections = 256;              // extension calls at once, one thread each
  int maxSockets = 4096;                 // open connections; one more is closed at once
  int keepAliveTimeout = 5;              // seconds an idle connection is kept
  int requestTimeout = 30;               // seconds for the rest of a started request
  std::string registryFile;              // empty: the registry's own default

  // Reads settings from ini text; `baseFolder` resolves relative paths.
  // False, with `error` set, on a value that does not parse.
  bool Parse(const std::string& text, const std::string& baseFolder, std::string& error);
  // Reads the ini file at `path`.
  bool Load(const std::string& path, std::string& error);
};
