// Key blocks of an ODBC base: a record's primary-key values as fixed-width
// 8-bit text, one slot per key field. A slot starting with a zero byte is a
// null value; text is zero-filled to the slot's end.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dbcore/base/dberror.h"
#include "dbcore/record/rdcontent.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "dbcore/util/litime.h"
#include "dbcore/storage/blockfile.h"
#include "query/odbc/odbcbase.h"

namespace {

// Wide slots: "-2147483648" and "%.17g" of any double.
constexpr int WIDE_INTEGER_SLOT = 11;
// The longest text is one like -1.7976931348623157e+308: a sign, 17 digits, a point and five
// characters of exponent make 24.
constexpr int WIDE_FLOAT_SLOT = 24;

// Wide text types are in none of these groups, but GetKeySize gives -1 for them, so
// ComputeKeyLength refuses such a key first.
bool IsTextKey(short t) { return t == SQL_CHAR || t == SQL_VARCHAR; }
// Drivers may report either the older or the newer code for the same kind, so both are accepted
// here and in the two tests below.
bool IsDateKey(short t) { return t == SQL_DATE || t == SQL_TYPE_DATE; }
bool IsTimeKey(short t) { return t == SQL_TIME || t == SQL_TYPE_TIME; }
bool IsStampKey(short t) { return t == SQL_TIMESTAMP || t == SQL_TYPE_TIMESTAMP; }

// Two or four decimal digits of a slot.
int Digits(const char* p, int count) {
  int value = 0;
  // No character is checked here; the caller makes sure that all are digits. "2003" runs through
  // 2, 20 and 200 to 2003.
  for (int i = 0; i < count; ++i) value = value * 10 + (p[i] - '0');
  return value;
}

}  // namespace

// Text and numeric slots follow the column's width, the others are fixed. These sizes are the
// layout of the blocks in the file, so changing one moves every slot behind it in blocks already
// stored. A type that cannot be a key gives -1.
int CODBCField::GetKeySize(short sqlType, BOOL wide) const {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return static_cast<int>(GetWidth());
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
      return wide ? WIDE_INTEGER_SLOT : 6;
    case SQL_BIT:
      return 6;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return wide ? WIDE_FLOAT_SLOT : 10;
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return 8;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return 6;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return 14;
    default:
      return -1;
  }
}

// Has to run again whenever the key list or the wide setting changes, because the other methods
// size their buffers by the result. A size of zero is refused like -1, and the length then stays
// 0.
DBERROR CODBC::ComputeKeyLength() {
  m_dwKeyLength = 0;
  for (CODBCField* field : m_keys) {
    const int size = field->GetKeySize(m_bWideKeys);
    if (size <= 0) {
      m_dwKeyLength = 0;
      SetError(DBErrorByNo(DBERROR_INVALIDKEY));
      return DBERROR_INVALIDKEY;
    }
    m_dwKeyLength += static_cast<DWORD>(size);
  }
  return DBERROR_NULL;
}

// The buffer must hold m_dwKeyLength bytes and gets no terminator. When a value is refused, the
// slots before it are already filled, so the buffer is of no use then.
DBERROR CODBC::FillBufferByKeyFields(char* buffer, CRecBase* record) {
  // Clearing everything first gives the padding behind short texts and the zero slots of null
  // values.
  memset(buffer, 0, m_dwKeyLength);
  char* slot = buffer;
  for (CODBCField* field : m_keys) {
    const short type = field->GetSQLType();
    const int size = field->GetKeySize(m_bWideKeys);
    // A record may hold only some of the fields. A missing key field leaves its slot zero, and the
    // slot pointer still moves on, so later keys keep their offsets.
    CRDField* holder = record->GetByNo(field->GetNo());
    const CRDFieldContent* value = holder != nullptr ? holder->GetFirstValue() : nullptr;
    if (value != nullptr && !value->IsNull()) {
      char text[64] = "";
      const char* from = text;
      size_t length = 0;
      if (IsTextKey(type)) {
        from = value->AsString();
        length = value->GetLength();
        // Text longer than its slot is cut, unlike a number, which is refused below.
        if (length > static_cast<size_t>(size)) length = static_cast<size_t>(size);
      } else {
        if (type == SQL_NUMERIC || type == SQL_DECIMAL || type == SQL_DOUBLE) {
          // The precision is the slot size but at most 17 digits. Sign, point and exponent come on
          // top of it, so the text can still be too long and is checked below.
          snprintf(text, sizeof text, "%.*g", size > 17 ? 17 : size,
                   value->AsDouble());
        } else if (type == SQL_FLOAT || type == SQL_REAL) {
          snprintf(text, sizeof text, "%.*g", m_bWideKeys ? 17 : 10, value->AsDouble());
        } else if (type == SQL_BIT) {
          strcpy(text, value->AsInt() < 1 ? "0" : "1");
        } else if (IsDateKey(type) || IsTimeKey(type) || IsStampKey(type)) {
          CLiTime t;
          value->GetTime(&t);
          CString digits;
          t.Format(IsDateKey(type) ? "YYYYMMDD" : IsTimeKey(type) ? "HHmmSS" : "YYYYMMDDHHmmSS", digits);
          snprintf(text, sizeof text, "%s", static_cast<const char*>(digits));
        } else {
          snprintf(text, sizeof text, "%ld", static_cast<long>(value->AsInt()));
        }
        length = strlen(text);
        // Cutting a number would turn it into another valid key: 1234567 in a slot of six would
        // become 123456.
        if (length > static_cast<size_t>(size)) {
          CString error;
          error.Format("关键字[%s]的值%s超出%d位", field->GetName(), text, size);
          SetError(error);
          return DBERROR_INVALIDKEY;
        }
      }
      // Only the text is copied, without a terminator, so a value may fill its slot completely.
      memcpy(slot, from, length);
    }
    slot += size;
  }
  return DBERROR_NULL;
}

// Reads the block back with the same key list and wide setting that it was written with; otherwise
// the slots do not line up. Key fields that the record lacks are passed over.
void CODBC::FillRecordKeyFields(const char* buffer, CRecBase* record) {
  const char* slot = buffer;
  for (CODBCField* field : m_keys) {
    const short type = field->GetSQLType();
    const int size = field->GetKeySize(m_bWideKeys);
    CRDField* holder = record->GetByNo(field->GetNo());
    CRDFieldContent* value = holder != nullptr ? holder->GetFirstValue() : nullptr;
    if (value != nullptr) {
      // Only numbers and times go through this copy. The longest number text written is 24
      // characters, even when the numeric column is wider.
      char text[WIDE_FLOAT_SLOT + 1];
      size_t length = 0;
      while (length < static_cast<size_t>(size) && slot[length] != 0) ++length;
      // Nothing but a zero at the start marks a null, so an empty text key also reads back as
      // null.
      if (length == 0) {
        value->SetNull();
      } else if (IsTextKey(type)) {
        value->SetData(slot, static_cast<DWORD>(length));
      } else {
        const size_t n = length < sizeof text - 1 ? length : sizeof text - 1;
        memcpy(text, slot, n);
        text[n] = 0;
        // Digits does not check its input, so a date or time is taken apart only if the whole text
        // is digits and long enough. Otherwise the default-constructed time is set.
        const bool digits = strspn(text, "0123456789") == n;
        if (IsDateKey(type) || IsTimeKey(type) || IsStampKey(type)) {
          CLiTime t;
          if (digits && IsDateKey(type) && n >= 8) {
            t = CLiTime(Digits(text, 4), Digits(text + 4, 2), Digits(text + 6, 2));
          } else if (digits && IsTimeKey(type) && n >= 6) {
            t = CLiTime(0, 0, 0, Digits(text, 2), Digits(text + 2, 2), Digits(text + 4, 2));
          } else if (digits && n >= 14) {
            t = CLiTime(Digits(text, 4), Digits(text + 4, 2), Digits(text + 6, 2), Digits(text + 8, 2),
                        Digits(text + 10, 2), Digits(text + 12, 2));
          }
          value->SetTime(&t);
        } else if (type == SQL_NUMERIC || type == SQL_DECIMAL || type == SQL_DOUBLE || type == SQL_FLOAT ||
                   type == SQL_REAL) {
          value->SetDouble(atof(text));
        } else {
          value->SetInt(static_cast<LONG>(atol(text)));
        }
      }
    }
    slot += size;
  }
}

// ---- key blocks in the ".ODI" file -------------------------------------------------------

DBERROR CODBC::LoadKeyField(DWORD address, CRecBase* record) {
  // Without keys or without a block there is nothing to load, and this counts as success.
  if (m_dwKeyLength == 0 || address == 0) return DBERROR_NULL;
  std::vector<char> buffer(m_dwKeyLength + 1, 0);
  try {
    m_file.Seek(address, CFile::begin);
    // A block that cannot be read leaves the record as it was, and the result is still
    // DBERROR_NULL.
    if (m_file.ReadBlock(BLOCK_TAG_RECORD, buffer.data(), m_dwKeyLength)) FillRecordKeyFields(buffer.data(), record);
  } catch (const CException&) {
  }
  return DBERROR_NULL;
}

// The buffer needs m_dwKeyLength + 1 bytes, since that many are cleared; the size argument is not
// used.
DBERROR CODBC::LoadKeyFieldByOrder(DWORD position, char* buffer, DWORD) {
  const DWORD no = ConvertOrderToNo(position);
  if (no == 0) return FormError(DBERROR_RECNOTEXIST);
  const DWORD address = GetRecAddr(no);
  std::vector<char> block(m_dwKeyLength + 1, 0);
  try {
    m_file.Seek(address, CFile::begin);
    // Without a readable block the buffer keeps what the caller put there.
    if (address == 0 || !m_file.ReadBlock(BLOCK_TAG_RECORD, block.data(), m_dwKeyLength)) return DBERROR_NULL;
  } catch (const CException&) {
    return DBERROR_NULL;
  }
  // The first key's text, trimmed: a text filling its slot is not run on
  // into the next key's slot.
  const int first = m_keys.empty() ? 0 : m_keys.front()->GetKeySize(m_bWideKeys);
  size_t begin = 0, end = strnlen(block.data(), first > 0 ? static_cast<size_t>(first) : m_dwKeyLength);
  while (begin < end && block[begin] == ' ') ++begin;
  while (end > begin && block[end - 1] == ' ') --end;
  memset(buffer, 0, m_dwKeyLength + 1);
  memcpy(buffer, block.data() + begin, end - begin);
  return DBERROR_NULL;
}

// The key is formed before a block is requested, so a refused value leaves no block in the file.
// The address is 0 after any failure.
DBERROR CODBC::AddKeyField(CRecBase* record, DWORD& address) {
  address = 0;
  std::vector<char> buffer(m_dwKeyLength + 1, 0);
  DBERROR r = FillBufferByKeyFields(buffer.data(), record);
  if (r != DBERROR_NULL) return r;
  try {
    address = m_file.NewBlock(BLOCK_TAG_RECORD, m_dwKeyLength, buffer.data(), m_dwKeyLength);
  } catch (const CException&) {
    address = 0;
  }
  if (address == 0) {
    SetError("文件操作错误");
    return DBERROR_FILE;
  }
  return DBERROR_NULL;
}

DBERROR CODBC::ModifyKeyField(DWORD address, CRecBase* record) {
  std::vector<char> buffer(m_dwKeyLength + 1, 0);
  DBERROR r = FillBufferByKeyFields(buffer.data(), record);
  if (r != DBERROR_NULL) return r;
  try {
    // The block is overwritten in place, which is right only if a record block of exactly this
    // length stands there; anything else ends in the file error.
    if (address != 0 && IsBlockAt(address, BLOCK_TAG_RECORD, m_dwKeyLength)) {
      m_file.Seek(address, CFile::begin);
      m_file.WriteData(buffer.data(), m_dwKeyLength);
      return DBERROR_NULL;
    }
  } catch (const CException&) {
  }
  SetError("文件操作错误");
  return DBERROR_FILE;
}
