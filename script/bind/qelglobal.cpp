// Module QELGlobal: the database core's numbers as script constants, and the
// two helpers that turn typed words into search expressions and back.
#include "fulltext/search/ftrexpfuncs.h"
#include "script/bind/bindings.h"
#include "script/bind/qelmodules.h"

// The values are the core's own; REC_FLAG_NOMODIFYINDEX is the top bit.
const BindConstant QELGlobalConstants[] = {
    {"FTYPE_CHAR", 'C'},
    {"FTYPE_NUM", 'N'},
    {"FTYPE_FLOAT", 'F'},
    {"FTYPE_DATE", 'D'},
    {"FTYPE_TIME", 'S'},
    {"FTYPE_LOGIC", 'L'},
    {"FTYPE_MEMO", 'M'},
    {"FTYPE_EXTERNFILE", 'A'},
    {"FTYPE_EXPRESS", 'E'},
    {"FTYPE_BINARY", 'R'},
    {"FTYPE_TIMESTAMP", 'T'},
    {"FTYPE_VARCHAR", 2},
    {"FTYPE_LONGVARCHAR", 3},
    {"FTYPE_DECIMAL", 4},
    {"FTYPE_SMALLINT", 6},
    {"FTYPE_INTEGER", 'I'},
    {"FTYPE_REAL", 8},
    {"FTYPE_DOUBLE", 'B'},
    {"FTYPE_BIT", 11},
    {"FTYPE_TINYINT", 12},
    {"FTYPE_BIGINT", 13},
    {"FTYPE_VARBINARY", 15},
    {"FTYPE_LONGVARBINARY", 16},
    {"INDEXTYPE_NULL", 0},
    {"INDEXTYPE_CHAR", 1},
    {"INDEXTYPE_NUMBER", 2},
    {"INDEXTYPE_FLOAT", 3},
    {"INDEXTYPE_TYPE", 3},
    {"INDEXTYPE_ADDRESSLEVEL", 4},
    {"INDEXTYPE_PREADDRESS", 8},
    {"INDEXTYPE_ADDRESS", 12},
    {"TEXTINDEX_POSITION", 0x40},
    {"TEXTINDEX_RECORD", 0x80},
    {"DBERROR_NULL", 0},
    {"DBERROR_CONNECT", 34},
    {"DBERROR_VERSION", 35},
    {"DBERROR_USER", 37},
    {"DBERROR_PASSWORD", 38},
    {"DBERROR_NETWORK", 36},
    {"DBERROR_RIGHT", 39},
    {"DBERROR_ACCESSDENY", 40},
    {"DBERROR_READONLY", 6},
    {"DBERROR_NOFIELDS", 10},
    {"DBERROR_CONFLICTFIELDNAME", 11},
    {"DBERROR_FIELDNOTEXIST", 12},
    {"DBERROR_RECNOTEXIST", 25},
    {"DBERROR_NORESULT", 42},
    {"DBERROR_RECALREADYEXIST", 26},
    {"DBERROR_RDFIELDNULL", 17},
    {"DBERROR_RDFIELDREP", 18},
    {"DBERROR_INDEX", 32},
    {"DBERROR_FILE", 8},
    {"DBERROR_MEMORY", 9},
    {"DBERROR_EOF", 27},
    {"DBERROR_EXPRESSION", 41},
    {"DBERROR_MODIFYBYOTHER", 33},
    {"DBERROR_DSNNOTEXIST", 45},
    {"DBERROR_ODBC", 49},
    {"DBERROR_KEYNOTUNIQUE", 46},
    {"DBERROR_NEEDKEY", 47},
    {"DBERROR_INVALIDKEY", 48},
    {"DBERROR_NOTREADY", 43},
    {"DBERROR_NOTEXIST", 44},
    {"DBERROR_CANCEL", 50},
    {"DBERROR_NOTSUPPORT", 51},
    {"DBERROR_UNKNOWN", 52},
    {"DB_OPEN_READONLY", 0x1},
    {"DB_OPEN_DENYREAD", 0x2},
    {"DB_OPEN_DENYWRITE", 0x4},
    {"DB_OPEN_DENYALL", 0x8},
    {"DB_OPEN_CONVERT", 0x10},
    {"DB_OPEN_NOEXT", 0x20},
    {"DB_OPEN_DBF", 0x40},
    {"DB_OPEN_QEF", 0x80},
    {"DB_OPEN_ODBC", 0x100},
    {"DB_OPEN_AUTODEL", 0x400},
    {"DB_OPEN_OPENALLINDEX", 0x800},
    {"DB_OPEN_TEXTINDEX_USEBUF", 0x1000},
    {"DB_OPEN_QUERYOPENTABLE", 0x2000},
    {"DB_OPEN_BACKSEARCH", 0x4000},
    {"DB_OPEN_BACKBYREC", 0x8000},
    {"SORT_CURNO", 1},
    {"SORT_OLDNO", 2},
    {"SORT_FIELD", 3},
    {"SORT_LEVEL", 4},
    {"SORT_CODE", 5},
    {"SORT_DELETE", 6},
    {"SORT_HITNUM", 7},
    {"FIELD_FLAG_COMPRESS", 0x1},
    {"FIELD_FLAG_INDEX", 0x2},
    {"FIELD_FLAG_CODE", 0x4},
    {"FIELD_FLAG_BROWSE", 0x8},
    {"FIELD_FLAG_TEXTINDEX", 0x10},
    {"FIELD_FLAG_AUTOCODE", 0x20},
    {"FIELD_FLAG_SHOWCODE", 0x40},
    {"FIELD_FLAG_LEVELINDEX", 0x80},
    {"FIELD_FLAG_CODEINDEX", 0x100},
    {"FIELD_FLAG_ENCRYPT", 0x200},
    {"FIELD_FLAG_CHKPWD", 0x400},
    {"FIELD_FLAG_MULTIVALUE", 0x800},
    {"FIELD_FLAG_REPEAT", 0x1000},
    {"FIELD_FLAG_FIXLEN", 0x2000},
    {"FIELD_FLAG_HIDE", 0x4000},
    {"FIELD_FLAG_SINGLELINE", 0x8000},
    {"FIELD_FLAG_CANNULL", 0x10000},
    {"FIELD_FLAG_KEY", 0x20000},
    {"FIELD_FLAG_AUTOINC", 0x40000},
    {"FIELD_FLAG_NOENTER", 0x80000},
    {"FIELD_FLAG_NOCASE", 0x100000},
    {"FIELD_FLAG_NOHTML", 0x200000},
    {"FIELD_FLAG_EXTERN_FILE", 0x400000},
    {"FIELD_FLAG_INTERN_FILE", 0x800000},
    {"REC_FLAG_FLUSH", 0x1},
    {"REC_FLAG_NOUNDEL", 0x2},
    {"REC_FLAG_DELGET", 0x4},
    {"REC_FLAG_READLOCK", 0x8},
    {"REC_FLAG_WRITELOCK", 0x10},
    {"REC_FLAG_READBIN", 0x20},
    {"REC_FLAG_MODIFYALL", 0x80},
    {"REC_FLAG_NOSETMODIFYFLAG", 0x100},
    {"REC_FLAG_TEXTINDEX_FORCEMERGE", 0x200},
    {"REC_FLAG_TEXTINDEX_FORCEOPT", 0x400},
    {"REC_FLAG_TEXTINDEX_NOTADD", 0x800},
    {"REC_FLAG_TEXTINDEX_DIRECTLY", 0x1000},
    {"REC_FLAG_TEXTINDEX_USEBUF", 0x2000},
    {"REC_FLAG_TEXTINDEX_NOMERGEOPT", 0x4000},
    {"REC_FLAG_TEXTINDEX_MULTIADD", 0x6000},
    {"REC_FLAG_TEXTINDEX_DIRECTLYMULTIADD", 0x7000},
    {"REC_FLAG_MULTIQUERY_ALLRANGE", 0x8000},
    {"REC_FLAG_NOMODIFYINDEX", static_cast<int32_t>(0x80000000u)},
};
// The size comes from the array itself, so a row added above needs no second edit here. The test
// sets this count against its own list of 130 rows and compares the two by index, so row order
// counts as well.
const size_t QELGlobalConstantCount = sizeof(QELGlobalConstants) / sizeof(QELGlobalConstants[0]);

namespace {

// GetSearchTerm(expression): the terms, always a String.
ScriptValue GetSearchTermFn(ArgumentList& list, ScriptEnvironment* env) {
  // The result is Null only when no argument is passed. An argument that is itself Null passes the
  // check and reads as empty text, so GetSearchTerm(Null) gives an empty String.
  CBindArgs args(list, env);
  if (!args.Has(1)) return ScriptValue();
  CString terms;
  // The core function fills terms by reference and nothing is read from the call itself. An
  // expression it cannot parse, such as "apple PRE/N=x pear", therefore shows as an empty String
  // and not as Null.
  GetSearchTerm(args.Text(0).c_str(), terms);
  // Two spaces follow each term, the last one included: "apple AND pear" comes back as "apple
  // pear  ". A caller that splits the text must expect the trailing pair.
  return ScriptValue((const char*)terms);
}

// GetFtrExp(words, fields, operator): Null when the words give no term.
ScriptValue GetFtrExpFn(ArgumentList& list, ScriptEnvironment* env) {
  // The script order is words, fields, operator, while the core call takes its output text second.
  // Keep the two orders apart when changing either.
  CBindArgs args(list, env);
  // All three arguments must be passed even when the last two have nothing to say:
  // GetFtrExp("apple", "2") gives Null. Null or "" in those places counts as passed and stands for
  // no fields and no operator.
  if (!args.Has(3)) return ScriptValue();
  // Named copies hold the three texts in place for as long as the core call uses their c_str
  // pointers.
  const std::string words = args.Text(0), fields = args.Text(1), op = args.Text(2);
  CString expression;
  // A false return covers words that are only blanks and a quote that is never closed, as in apple
  // "red pear. The expression is not looked at in either case, so a script can tell failure from
  // text by testing for Null.
  if (!GetFtrExp(words.c_str(), expression, fields.c_str(), op.c_str())) return ScriptValue();
  return ScriptValue((const char*)expression);
}

}  // namespace

// The number in each row is the same one the function passes to Has, so a change to the required
// arguments must be made in both places.
const BindFunction QELGlobalFunctions[] = {
    {"GetSearchTerm", GetSearchTermFn, 1},
    {"GetFtrExp", GetFtrExpFn, 3},
};
// Counted from the table like the constants, so registration and the tables' other readers see a
// new row at once.
const size_t QELGlobalFunctionCount = sizeof(QELGlobalFunctions) / sizeof(QELGlobalFunctions[0]);

// Names already defined in the environment keep their values, for constants and functions alike.
// Registering twice therefore changes nothing, and a variable set before this call wins over the
// module's own name.
void RegisterQELGlobal(ScriptEnvironment* env) {
  DefineConstants(QELGlobalConstants, QELGlobalConstantCount, env);
  DefineFunctions(QELGlobalFunctions, QELGlobalFunctionCount, env);
}
