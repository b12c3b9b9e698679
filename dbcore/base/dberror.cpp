// The message texts of the result codes (GBK at run time: the literals are
// compiled with the GBK execution character set).
#include "dbcore/base/dberror.h"

const char* const _ErrorMsg[DBERROR_COUNT] = {
    "没有错误",              // 0 DBERROR_NULL
    "文件不存在",            // 1 DBERROR_FILENOTEXIST
    "打开文件",              // 2 DBERROR_OPENFILE
    "创建文件",              // 3 DBERROR_CREATEFILE
    "读文件",                // 4 DBERROR_READFILE
    "写文件",                // 5 DBERROR_WRITEFILE
    "文件是只读的",          // 6 DBERROR_READONLY
    "未知的文件类型",        // 7 DBERROR_FILETYPE
    "文件错误",              // 8 DBERROR_FILE
    "不能分配内存",          // 9 DBERROR_MEMORY
    "没有字段信息",          // 10 DBERROR_NOFIELDS
    "字段名称重复",          // 11 DBERROR_CONFLICTFIELDNAME
    "字段不存在",            // 12 DBERROR_FIELDNOTEXIST
    "不支持的字段类型",      // 13 DBERROR_FIELDTYPE
    "字段名称不合法",        // 14 DBERROR_FIELDNAME
    "字段长度不合法",        // 15 DBERROR_FIELDWIDTH
    "字段精度不合法",        // 16 DBERROR_FIELDDECIMAL
    "字段值不能为空",        // 17 DBERROR_RDFIELDNULL
    "字段值重复",            // 18 DBERROR_RDFIELDREP
    "不能正确取得字段的多值",  // 19 DBERROR_MULTIVALUE
    "不正确的代码",          // 20 DBERROR_CODE
    "不正确的内容",          // 21 DBERROR_CONTENT
    "缺少字段值",            // 22 DBERROR_RDFIELDMISS
    "(解)压缩时错误",        // 23 DBERROR_COMPRESS
    "加(解)密时错误",        // 24 DBERROR_ENCRYPT
    "记录不存在",            // 25 DBERROR_RECNOTEXIST
    "记录已经存在",          // 26 DBERROR_RECALREADYEXIST
    "读到了最后一条记录",    // 27 DBERROR_EOF
    "字段索引错误",          // 28 DBERROR_FIELDINDEX
    "代码索引错误",          // 29 DBERROR_CODEINDEX
    "层次索引错误",          // 30 DBERROR_LEVELINDEX
    "全文索引错误",          // 31 DBERROR_TEXTINDEX
    "其它索引错误",          // 32 DBERROR_INDEX
    "表被其它工具改变过",    // 33 DBERROR_MODIFYBYOTHER
    "不能连接服务器",        // 34 DBERROR_CONNECT
    "版本不对",              // 35 DBERROR_VERSION
    "网络通信错误",          // 36 DBERROR_NETWORK
    "不合法用户",            // 37 DBERROR_USER
    "密码错误",              // 38 DBERROR_PASSWORD
    "没有权限",              // 39 DBERROR_RIGHT
    "访问冲突",              // 40 DBERROR_ACCESSDENY
    "表达式错误",            // 41 DBERROR_EXPRESSION
    "没有查询结果",          // 42 DBERROR_NORESULT
    "查询还没有结束",        // 43 DBERROR_NOTREADY
    "不存在",                // 44 DBERROR_NOTEXIST
    "ODBC的DSN不存在",       // 45 DBERROR_DSNNOTEXIST
    "主键值不唯一",          // 46 DBERROR_KEYNOTUNIQUE
    "需要一个主键",          // 47 DBERROR_NEEDKEY
    "不合法的主键",          // 48 DBERROR_INVALIDKEY
    "ODBC操作错误",          // 49 DBERROR_ODBC
    "动作被取消",            // 50 DBERROR_CANCEL
    "不支持的操作",          // 51 DBERROR_NOTSUPPORT
    "未知错误",              // 52 DBERROR_UNKNOWN
};

DWORD ERRORMSG_MAX_COUNT = 5;

const char* DBErrorByNo(int code) {
  if (code < 0 || code >= DBERROR_COUNT) return nullptr;
  return _ErrorMsg[code];
}
