// Holder classes of the file-transfer, message-server and metadata-search
// modules, and the tables those modules register from (in registration
// order; the argument tests walk them). Listings and finddata records are
// shared by the file-transfer and message-server modules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "clients/gav/gvclient.h"
#include "clients/gav/gvtypes.h"
#include "clients/ply/plyclient.h"
#include "clients/ryn/engineinfo.h"
#include "clients/ryn/enginefield.h"
#include "clients/ryn/resultset.h"
#include "clients/ryn/rsclient.h"
#include "clients/ryn/ryfrecord.h"
#include "script/bind/bindcall.h"

// Class tags of these holders, apart from the other modules' ones.
constexpr int32_t BIND_GVCLIENT = 60;
constexpr int32_t BIND_FILEFIND = 61;
constexpr int32_t BIND_FINDDATA = 62;
constexpr int32_t BIND_GAVFILEINFO = 63;
constexpr int32_t BIND_PLYCLIENT = 64;
constexpr int32_t BIND_RYCLIENT = 65;
constexpr int32_t BIND_RYINFO = 66;
constexpr int32_t BIND_RYENGINEINFO = 67;
constexpr int32_t BIND_RYFIELDSET = 68;
constexpr int32_t BIND_RYRECORD = 69;
constexpr int32_t BIND_RYHTTPINFO = 70;
constexpr int32_t BIND_RYRESULTSET = 71;
constexpr int32_t BIND_RYRECORDSET = 72;
constexpr int32_t BIND_RYSCHINFO = 73;
constexpr int32_t BIND_RYSCHSTATUS = 74;
constexpr int32_t BIND_RYFIELDDEF = 75;
constexpr int32_t BIND_RYFIELD = 76;
constexpr int32_t BIND_RYRESULTITEM = 77;

// A fetched page whose content buffer (new[], from the client) goes with it.
struct CRYHttpInfo : tagHTTPInfo {
  CRYHttpInfo() = default;
  CRYHttpInfo(const CRYHttpInfo&) = delete;
  CRYHttpInfo& operator=(const CRYHttpInfo&) = delete;
  ~CRYHttpInfo() { delete[] Content; }
};

typedef CBindHolderOf<CGVClient, BIND_GVCLIENT> CGVClientHolder;
typedef CBindHolderOf<CPLYFileFind, BIND_FILEFIND> CFileFindHolder;
typedef CBindRecordHolder<GvFindEntry, BIND_FINDDATA> CFindDataHolder;
typedef CBindRecordHolder<tagFileInfo, BIND_GAVFILEINFO> CGAVFileInfoHolder;
typedef CBindHolderOf<CPLYClient, BIND_PLYCLIENT> CPLYClientHolder;
typedef CBindHolderOf<CRSClient, BIND_RYCLIENT> CRYClientHolder;
typedef CBindHolderOf<tagMetaInfo, BIND_RYINFO> CRYInfoHolder;
typedef CBindHolderOf<CEngineInfo, BIND_RYENGINEINFO> CRYEngineInfoHolder;
typedef CBindHolderOf<CRYFieldSet, BIND_RYFIELDSET> CRYFieldSetHolder;
typedef CBindHolderOf<CRYFRecord, BIND_RYRECORD> CRYRecordHolder;
typedef CBindHolderOf<CRYHttpInfo, BIND_RYHTTPINFO> CRYHttpInfoHolder;
typedef CBindHolderOf<CRYResultSet, BIND_RYRESULTSET> CRYResultSetHolder;
typedef CBindHolderOf<CRYRecordSet, BIND_RYRECORDSET> CRYRecordSetHolder;
typedef CBindHolderOf<tagSearchInfo, BIND_RYSCHINFO> CRYSchInfoHolder;
typedef CBindHolderOf<tagSearchStatus, BIND_RYSCHSTATUS> CRYSchStatusHolder;
typedef CBindHolderOf<CRYFFieldDef, BIND_RYFIELDDEF> CRYFieldDefHolder;
typedef CBindHolderOf<CRYField, BIND_RYFIELD> CRYFieldHolder;
typedef CBindHolderOf<CRYResultItem, BIND_RYRESULTITEM> CRYResultItemHolder;

// The most results one range fetch of RYClient asks for.
constexpr int32_t RY_MAX_FETCH = 10000;

// A module's table.
struct BindModuleTable {
  const char* module;
  const BindConstant* constants;
  size_t constantCount;
  const BindFunction* functions;
  size_t functionCount;
};

// The file-transfer, message-server and metadata-search modules in the
// module table's order (PLYPLYClient to RYNRYHtmlCoder); `count` is set.
const BindModuleTable* ClientModuleTables(size_t& count);

// The tables of each source file, read by ClientModuleTables.
extern const BindConstant FileAttribConstants[];
extern const size_t FileAttribConstantCount;
extern const BindFunction GVClientFunctions[];
extern const size_t GVClientFunctionCount;
extern const BindFunction GAVFileFindFunctions[];
extern const size_t GAVFileFindFunctionCount;
extern const BindFunction GAVFileInfoFunctions[];
extern const size_t GAVFileInfoFunctionCount;
extern const BindFunction PLYClientFunctions[];
extern const size_t PLYClientFunctionCount;
extern const BindFunction PLYFileFindFunctions[];
extern const size_t PLYFileFindFunctionCount;
extern const BindFunction RYClientFunctions[];
extern const size_t RYClientFunctionCount;
extern const BindFunction RYHtmlCoderFunctions[];
extern const size_t RYHtmlCoderFunctionCount;
// The twelve result-object modules, each a table of its own.
extern const BindModuleTable RYObjectModules[];
extern const size_t RYObjectModuleCount;
