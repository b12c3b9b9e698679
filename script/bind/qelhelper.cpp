// Module QELHelper: read-only accessors over the records the client hands
// out for a sorted walk (an index item), an index's description and a
// base's summary.
#include <cstdint>

#include "dbcore/base/basedefs.h"
#include "dbcore/storage/indexitem.h"
#include "platform/cstring.h"
#include "script/bind/bindings.h"
#include "script/bind/bindtime.h"
#include "script/bind/qelholders.h"
#include "script/bind/qelmodules.h"

namespace {

// ---- IndexItem

ScriptValue ItemGetChildCount(ArgumentList& list, ScriptEnvironment* env) {
  // The number handed out is the item's extra value. Without an item there is nothing to ask, and
  // the script gets Null, not 0.
  CIndexItem* item = CBindArgs(list, env).Object<CIndexItemHolder>(0);
  return item ? IntResult(item->GetExtra()) : ScriptValue();
}

// IndexItem.GetText(item, key type, field): the key as the field shows it.
ScriptValue ItemGetText(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  // Each step runs only if the one before gave something: the count first, then the item, then the
  // field. One test on the field at the end thus covers a missing argument, item or field.
  CIndexItem* item = args.Has(3) ? args.Object<CIndexItemHolder>(0) : nullptr;
  CFieldBase* field = item ? args.Object<CFieldHolder>(2) : nullptr;
  if (!field) return ScriptValue();
  // The key type is cut to one byte, so 257 would act as 1. The field is needed because the text
  // of a key depends on how that field shows its values.
  const CString text = item->GetText(static_cast<unsigned char>(args.Int(1)), field);
  return ScriptValue((const char*)text);
}

// ---- BTREE_INFO: the index head (levels at 4, level-0 entries at 10, all
// entries at 14, level i's key size at 22 + 9i) and the key parts.

DWORD HeadNumber(const INDEX_INFO& info, int offset, int width) {
  // Reads a number stored low byte first, from its highest byte down. With width 2 and the bytes
  // 0x34, 0x12 at the offset, the loop makes 0x12 and then 0x1234. A width above 4 would push the
  // first bytes out of the DWORD, and the offset is not checked here, so callers must stay inside
  // the head.
  DWORD value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | info.m_head.m_bytes[offset + i];
  return value;
}

// Gives the description held by the first argument, or null when fewer than `required` arguments
// came. Callers may pass a temporary CBindArgs and use the pointer after it is gone. They must not
// delete it.
INDEX_INFO* InfoArg(const CBindArgs& args, int required) {
  return args.Has(required) ? args.Object<CIndexInfoHolder>(0) : nullptr;
}

// The level count is two bytes wide, unlike the two entry counts below, which take four.
ScriptValue InfoLevelCount(ArgumentList& list, ScriptEnvironment* env) {
  INDEX_INFO* info = InfoArg(CBindArgs(list, env), 1);
  return info ? IntResult(WORD(HeadNumber(*info, 4, 2))) : ScriptValue();
}

// Counts the entries of level 0 only, where InfoItemCount takes those of all levels.
ScriptValue InfoMainCount(ArgumentList& list, ScriptEnvironment* env) {
  INDEX_INFO* info = InfoArg(CBindArgs(list, env), 1);
  return info ? IntResult(HeadNumber(*info, 10, 4)) : ScriptValue();
}

ScriptValue InfoItemCount(ArgumentList& list, ScriptEnvironment* env) {
  INDEX_INFO* info = InfoArg(CBindArgs(list, env), 1);
  return info ? IntResult(HeadNumber(*info, 14, 4)) : ScriptValue();
}

// (info, level or key part): Null outside the nine entries.
template <ScriptValue (*OP)(const INDEX_INFO&, int)>
ScriptValue InfoPart(ArgumentList& list, ScriptEnvironment* env) {
  // The operation is a template argument, so each one becomes a plain function with the signature
  // the table needs, and the argument checks are written once.
  CBindArgs args(list, env);
  INDEX_INFO* info = InfoArg(args, 2);
  // Without a description the index becomes -1, which the range test below turns down. The null
  // pointer is therefore never passed on to OP.
  const int32_t i = info ? args.Int(1) : -1;
  // Valid numbers are 0 to MULTIKEY_PARTS - 1. The operations below index without a check of their
  // own and rely on this test.
  return i >= 0 && i < MULTIKEY_PARTS ? OP(*info, i) : ScriptValue();
}

// Level descriptions lie in the head at a fixed step, the key size being the first two bytes of
// each. With 22 fixed bytes and a step of 9, level 2 is read at offset 40.
ScriptValue KeySizeOp(const INDEX_INFO& info, int level) {
  return IntResult(WORD(HeadNumber(info, BTREE_HEAD_FIXED + BTREE_LEVEL_DESC * level, 2)));
}
// Key parts come from the description's own arrays and not from the head's bytes, so no offset is
// worked out for them.
ScriptValue FieldTypeOp(const INDEX_INFO& info, int part) { return IntResult(WORD(info.m_partKind[part])); }
ScriptValue FieldNoOp(const INDEX_INFO& info, int part) { return IntResult(info.m_fieldNo[part]); }

// ---- DBINFO

template <class R, R (*OP)(const tagDBInfo&)>
ScriptValue BaseInfo(ArgumentList& list, ScriptEnvironment* env) {
  // OP picks one number out of the summary, and R is that number's type, so IntResult receives it
  // at its own width. A missing summary gives Null, which a script can tell from a true count of
  // 0.
  tagDBInfo* info = CBindArgs(list, env).Object<CDBInfoHolder>(0);
  return info ? IntResult(OP(*info)) : ScriptValue();
}

// These small functions exist because a template argument must be a function here; each reads one
// member and assumes the summary was checked by BaseInfo.
WORD TotalFieldOp(const tagDBInfo& i) { return i.TotalField; }
DWORD TotalRecOp(const tagDBInfo& i) { return i.TotalRec; }
DWORD DeletedRecOp(const tagDBInfo& i) { return i.DeletedRec; }
DWORD DBSizeOp(const tagDBInfo& i) { return i.DBSize; }
DWORD RecBlockSizeOp(const tagDBInfo& i) { return i.RecBlockSize; }
// The sizes the core keeps in 64 bits go out as their low 32 bits.
DWORD IndexSizeOp(const tagDBInfo& i) { return DWORD(i.IndexSize); }
WORD FieldIndexCountOp(const tagDBInfo& i) { return i.FieldIndexCount; }
DWORD FieldIndexSizeOp(const tagDBInfo& i) { return i.FieldIndexSize; }
WORD CodeIndexCountOp(const tagDBInfo& i) { return i.CodeIndexCount; }
DWORD CodeIndexSizeOp(const tagDBInfo& i) { return i.CodeIndexSize; }
WORD FullTextIndexOp(const tagDBInfo& i) { return i.FullTextIndex; }
// A size of 5368709120 bytes (5 GB) goes out as 1073741824, what is left after dropping the upper
// 32 bits.
DWORD FullTextSizeOp(const tagDBInfo& i) { return DWORD(i.FullTextSize); }
DWORD FullTextCountOp(const tagDBInfo& i) { return i.FullTextCount; }
DWORD FullTextRecOp(const tagDBInfo& i) { return i.FullTextRec; }
WORD LevelIndexOp(const tagDBInfo& i) { return i.LevelIndex; }
DWORD LevelIndexSizeOp(const tagDBInfo& i) { return i.LevelIndexSize; }

// The dates do not go through BaseInfo, as their result is built by DateOfTime and not by
// IntResult.
ScriptValue InfoModifyDate(ArgumentList& list, ScriptEnvironment* env) {
  tagDBInfo* info = CBindArgs(list, env).Object<CDBInfoHolder>(0);
  return info ? DateOfTime(info->ModifyDate) : ScriptValue();
}

ScriptValue InfoCreateDate(ArgumentList& list, ScriptEnvironment* env) {
  tagDBInfo* info = CBindArgs(list, env).Object<CDBInfoHolder>(0);
  return info ? DateOfTime(info->CreateDate) : ScriptValue();
}

}  // namespace

// The type named in a BaseInfo row must match the return type of its operation, or the row does
// not compile. In the BTREE_INFO rows the last number equals the count the function asks InfoArg
// for.
const BindFunction QELHelperFunctions[] = {
    {"IndexItem.GetChildCount", ItemGetChildCount, 1},
    {"IndexItem.GetText", ItemGetText, 3},
    {"BTREE_INFO.GetLevelCount", InfoLevelCount, 1},
    {"BTREE_INFO.GetMainCount", InfoMainCount, 1},
    {"BTREE_INFO.GetItemCount", InfoItemCount, 1},
    {"BTREE_INFO.GetKeySize", InfoPart<KeySizeOp>, 2},
    {"BTREE_INFO.GetFieldType", InfoPart<FieldTypeOp>, 2},
    {"BTREE_INFO.GetFieldNo", InfoPart<FieldNoOp>, 2},
    {"DBINFO.GetTotalField", BaseInfo<WORD, TotalFieldOp>, 1},
    {"DBINFO.GetTotalRec", BaseInfo<DWORD, TotalRecOp>, 1},
    {"DBINFO.GetDeletedRec", BaseInfo<DWORD, DeletedRecOp>, 1},
    {"DBINFO.GetDBSize", BaseInfo<DWORD, DBSizeOp>, 1},
    {"DBINFO.GetRecBlockSize", BaseInfo<DWORD, RecBlockSizeOp>, 1},
    {"DBINFO.GetIndexSize", BaseInfo<DWORD, IndexSizeOp>, 1},
    {"DBINFO.GetFieldIndexCount", BaseInfo<WORD, FieldIndexCountOp>, 1},
    {"DBINFO.GetFieldIndexSize", BaseInfo<DWORD, FieldIndexSizeOp>, 1},
    {"DBINFO.GetCodeIndexCount", BaseInfo<WORD, CodeIndexCountOp>, 1},
    {"DBINFO.GetCodeIndexSize", BaseInfo<DWORD, CodeIndexSizeOp>, 1},
    {"DBINFO.GetFullTextIndex", BaseInfo<WORD, FullTextIndexOp>, 1},
    {"DBINFO.GetFullTextSize", BaseInfo<DWORD, FullTextSizeOp>, 1},
    {"DBINFO.GetFullTextCount", BaseInfo<DWORD, FullTextCountOp>, 1},
    {"DBINFO.GetFullTextRec", BaseInfo<DWORD, FullTextRecOp>, 1},
    {"DBINFO.GetLevelIndex", BaseInfo<WORD, LevelIndexOp>, 1},
    {"DBINFO.GetLevelIndexSize", BaseInfo<DWORD, LevelIndexSizeOp>, 1},
    {"DBINFO.GetModifyDate", InfoModifyDate, 1},
    {"DBINFO.GetCreateDate", InfoCreateDate, 1},
};
const size_t QELHelperFunctionCount = sizeof(QELHelperFunctions) / sizeof(QELHelperFunctions[0]);

// This module has functions only, so there are no constants to define first.
void RegisterQELHelper(ScriptEnvironment* env) { DefineFunctions(QELHelperFunctions, QELHelperFunctionCount, env); }
