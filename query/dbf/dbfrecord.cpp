// Records of a dBase base: columns to values and back, memo values, and the
// record-storage hooks (read, modify, append, delete marks). A record's
// storage address is its row number in the table, counted from 1.
//
// Column forms by type (see dbf.h for the record layout):
//   C      text, left-aligned, blank-padded
//   N, F   text, right-aligned; blank: no value
//   L      one character; blank or "?": no value
//   D      "YYYYMMDD"; a blank first character: no value
//   T      u32 Julian day number, u32 milliseconds since midnight; a day
//          below 1721426 (1 January of year 1): no value
//   B      8-byte IEEE double;  I  i32;  Y  i64 (currency, 4 decimals)
//   M, G, P  memo block number: u32 in Visual FoxPro tables, else decimal
//          digits right-aligned (blank: no memo)
//   other  raw bytes, kept as they are
// All numbers little-endian.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "dbcore/record/recbase.h"
#include "dbcore/storage/byteorder.h"
#include "dbcore/util/memory.h"
#include "dbcore/util/textfunc.h"
#include "query/dbf/dbf.h"

namespace {

// Turns the fixed-length rows of the table file into record objects and back. Reading goes through
// FillColumns and writing through FormColumns; both walk a column layout for the offsets and use
// the memo file for the texts of memo columns. ReadRecord, ModifyRecord, DeleteRecord and UndelRec
// let CheckRow approve the row number before RowOffset turns it into a file position. When a row
// is written, its memo texts go to the memo file first, because the row has to hold the block
// numbers that come back. The size of m_row is the length of a row in the file.
bool IsBlank(const char* text, DWORD length) {
  for (DWORD i = 0; i < length; ++i)
    if (text[i] != ' ' && text[i] != '\0') return false;
  // A column of width 0 counts as blank too.
  return true;
}

// The length without trailing blanks and zero bytes.
DWORD Trimmed(const char* text, DWORD length) {
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
  return length;
}

// The memo block a column names; `valid` false for a number that does not
// fit 32 bits.
DWORD ColumnBlock(const BYTE* column, DWORD width, BYTE kind, bool& valid) {
  valid = true;
  // The binary form needs four bytes; a narrower column gives 0, which means no memo.
  if (kind == 3) return width >= 4 ? LoadLE32(column) : 0;
  // Anything before the first digit is skipped and the number ends at the next non-digit: "
  // 1234" gives 1234, and a column without digits gives 0.
  DWORD i = 0;
  while (i < width && (column[i] < '0' || column[i] > '9')) ++i;
  ULONGLONG block = 0;
  for (; i < width && column[i] >= '0' && column[i] <= '9'; ++i) {
    block = block * 10 + (column[i] - '0');
    // Testing after each digit keeps the 64-bit sum from overflowing however wide the column is.
    // "9999999999" is refused at its tenth digit.
    if (block > 0xFFFFFFFFu) {
      valid = false;
      return 0;
    }
  }
  return DWORD(block);
}

// The largest block number a memo column holds.
DWORD ColumnMaxBlock(DWORD width, BYTE kind) {
  // Ten digits can hold 4294967295, the largest 32-bit number. Below that the width is the limit:
  // 6 digits hold up to 999999. The early return also keeps the product below at 10^9 or less,
  // which fits a DWORD.
  if (kind == 3 || width >= 10) return 0xFFFFFFFFu;
  DWORD max = 1;
  for (DWORD i = 0; i < width; ++i) max *= 10;
  return max - 1;
}

// The bytes of a value, read from its temporary file when it lies in one.
bool ValueBytes(CRDFieldContent* value, std::string& out) {
  out.clear();
  // A missing or null value is no failure: it gives an empty string and true. False is left for a
  // temporary file that cannot be loaded.
  if (!value || value->IsNull() || !value->AsString()) return true;
  if (!value->IsInFile()) {
    out.assign(value->AsString(), value->GetLength());
    return true;
  }
  DWORD length = 0;
  char* bytes = value->LoadToMem(length, nullptr);
  if (!bytes) return false;
  out.assign(bytes, length);
  Mem_Free(bytes);
  return true;
}

}  // namespace

// The product is taken in 64 bits, so a large table does not wrap. With a header of 296 bytes and
// rows of 50, row 3 starts at 296 + 50 * 2 = 396. Row 0 must not get here, because no - 1 would
// wrap.
ULONGLONG CDBF::RowOffset(DWORD no) const {
  return ULONGLONG(m_pDBFHead->HeaderLength()) + ULONGLONG(m_pDBFHead->RecordLength()) * (no - 1);
}

// Row numbers run from 1 to the record count. AppendRecord does without this check, since its row
// does not exist yet.
DBERROR CDBF::CheckRow(DWORD no) {
  if (!m_pDBFHead || !m_fileTable.IsOpen() || no == 0 || no > GetTableRecordCount())
    return FormError(DBERROR_RECNOTEXIST);
  return DBERROR_NULL;
}

// ---- columns to values -------------------------------------------------------------------

DBERROR CDBF::FillColumns(const BYTE* row, CRecBase* record, const CLayout& layout, CDBFMemoFile* memo, BYTE kind,
                          bool strict) {
  // The first byte of a row is its delete mark. A marked row is still read in full, and the flag
  // tells the caller about it.
  record->SetDeleteFlag(row[0] == '*');
  for (const CColumn& column : layout) {
    const CFieldBase* field = column.m_pField;
    // Layout and record are matched by field number; a field the record lacks is passed over.
    CRDField* holder = record->GetByNo(field->GetNo());
    if (!holder) continue;
    const BYTE* bytes = row + column.m_dwOffset;
    const char* text = reinterpret_cast<const char*>(bytes);
    const DWORD width = field->GetWidth();
    CRDFieldContent* value = holder->GetFirstValue();
    // A single value is set in place; only a multi-valued field splits.
    const bool multi = holder->Info().IsMultiValue() != 0;
    auto setText = [&](const char* from, DWORD n) {
      return multi ? holder->ModifyByStr(from, n, 1) : value->ModifyByStr(from, n, 1, nullptr);
    };
    switch (field->GetType()) {
      case 'C':
        setText(text, Trimmed(text, width));
        break;
      case 'N':
      case 'F':
      case 'L': {
        const DWORD n = Trimmed(text, width);
        // IsBlank comes first, so text[0] is not read in a column of width 0. A blank logical or
        // numeric column becomes null rather than false or 0.
        if (IsBlank(text, width) || (field->GetType() == 'L' && text[0] == '?')) {
          holder->SetNull();
        } else if (setText(text, n) != DBERROR_NULL) {
          value->SetData(text, n);  // a number too long for its form keeps its text
        }
        break;
      }
      case 'D': {
        // The time starts out null and is parsed only if the first character is not blank, so a
        // blank date ends in SetNull.
        CLiTime time = CLiTime::TIMENULL;
        if (text[0] != ' ' && text[0] != '\0') time.FromStr(text, "YYYYMMDD", 8);
        if (time.IsNull())
          holder->SetNull();
        else
          value->SetTime(&time);
        break;
      }
      case 'T': {
        const DWORD day = LoadLE32(bytes);
        const DWORD ms = LoadLE32(bytes + 4);
        static const DWORD lastDay = CLiTime(9999, 12, 31).GetTotalDays();
        // The first comparison has to come first: it keeps the unsigned subtraction in the second
        // from wrapping. The second refuses days after 31 December 9999.
        if (day < DBF_JULIAN_YEAR1 || day - DBF_JULIAN_YEAR1 > lastDay) {
          holder->SetNull();
          break;
        }
        // The added millisecond lifts times stored just short of a second: 43199999 becomes 43200
        // seconds, which is 12:00:00. The cap keeps 86399999 at 23:59:59 instead of reaching hour
        // 24.
        const DWORD seconds = std::min<DWORD>((ms + 1) / 1000, 86399);
        CLiTime time(day - DBF_JULIAN_YEAR1, int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
        value->SetTime(&time);
        break;
      }
      case 'B': {
        // The bits are loaded as an integer and copied into the double, which works at an odd row
        // offset and without a cast between pointer types.
        const ULONGLONG raw = LoadLE64(bytes);
        double d;
        memcpy(&d, &raw, sizeof d);
        value->SetDouble(d);
        break;
      }
      case 'I':
        value->SetInt(LONG(LoadLE32(bytes)));
        break;
      case 'Y':
        // The integer is passed on unscaled; with four decimals 125000 stands for 12.5.
        value->SetLongLong(LONGLONG(LoadLE64(bytes)));
        break;
      case 'M':
      case 'G':
      case 'P': {
        bool valid = true;
        const DWORD block = ColumnBlock(bytes, width, kind, valid);
        // The value is cleared before the block is looked at, so each way out below leaves it
        // empty unless a text was read.
        holder->SetNull();
        // With strict set, a bad number or an unreadable memo stops the whole row with a message.
        // FillRecord and ReadRecord pass false and get an empty value instead.
        if (!valid && strict) {
          CString message;
          message.Format("备注字段%s的块号不正确", field->GetName());
          SetError(message);
          return DBERROR_FILE;
        }
        if (block == 0 || !valid) break;
        if (!memo) {
          // The column names a memo but no memo file was given. The load flag 0 tells this apart
          // from a column without a memo.
          value->SetIsLoad(0);
          break;
        }
        char* memoText = nullptr;
        DWORD length = 0;
        if (memo->Read(block, memoText, length) != DBFMEMO_OK) {
          // A memo that cannot be read leaves the value empty; a rewrite
          // must not lose it silently.
          if (strict) {
            CString message;
            message.Format("不能读取备注字段%s的内容", field->GetName());
            SetError(message);
            return DBERROR_FILE;
          }
          break;
        }
        // Read's buffer goes to the value and is not freed here afterwards. An empty text is not
        // stored, so its buffer is freed at once.
        if (length > 0)
          value->SetValue(memoText, length, 0);
        else
          Mem_Free(memoText);
        value->SetIsLoad(1);
        break;
      }
      default:
        value->SetValue(const_cast<char*>(text), width, 1);
        break;
    }
  }
  return DBERROR_NULL;
}

// ---- values to columns ---------------------------------------------------------------------

DBERROR CDBF::FormColumns(BYTE* row, CRecBase* record, const BYTE* oldRow, const CLayout& layout,
                          CDBFMemoFile* memo, BYTE kind) {
  // oldRow is the row as it stands in the file, or null for a new row, whose columns are then all
  // formed from the record.
  row[0] = record->IsDeleted() ? '*' : ' ';
  for (const CColumn& column : layout) {
    CFieldBase* field = column.m_pField;
    const char type = field->GetType();
    const DWORD width = field->GetWidth();
    BYTE* out = row + column.m_dwOffset;
    CRDField* holder = record->GetByNo(field->GetNo());
    // An unmodified column keeps its old bytes exactly, without a round trip through the value.
    // For a memo column this also keeps the block number and leaves the memo file alone.
    if (oldRow && (!holder || !holder->IsModify())) {
      memcpy(out, oldRow + column.m_dwOffset, width);
      continue;
    }
    // Fixed forms are written only into columns that hold them (opening and
    // saving refuse narrower ones).
    const DWORD fixed = (type == 'I' || ((type == 'M' || type == 'G' || type == 'P') && kind == 3)) ? 4
                        : (type == 'B' || type == 'T' || type == 'Y' || type == 'D')                ? 8
                                                                                                      : 0;
    // The stores below write 4 or 8 bytes whatever the width, so a narrower column would spill
    // into its neighbour.
    if (width < fixed) {
      memset(out, ' ', width);
      continue;
    }
    CRDFieldContent* value = holder ? holder->GetFirstValue() : nullptr;
    // A value of another kind (the field changed) is put into the column's.
    CRDFieldInfo info;
    // Both info and converted live outside the block below because value points into converted
    // until the column is written, and converted was built on the address of info.
    std::unique_ptr<CRDFieldContent> converted;
    if (value && holder->Info().m_cType != type) {
      info.InitFromField(field, this);
      converted = std::make_unique<CRDFieldContent>(&info);
      converted->ConvertContent(*value);
      value = converted.get();
    }
    const bool null = !value || value->IsNull();
    std::string text;
    // A field with several values is stored as their joined text, taken up to its first zero byte.
    // After a conversion only the converted first value counts.
    if (holder && holder->GetValueCount() > 1 && !converted) {
      const char* joined = holder->GetMultiValueBuf();
      if (joined) text = joined;
    } else if (!ValueBytes(value, text)) {
      CString message;
      message.Format("不能读取字段%s的值", field->GetName());
      SetError(message);
      return DBERROR_FILE;
    }
    switch (type) {
      case 'C': {
        memset(out, ' ', width);
        // At most width bytes are considered, and ValidChineseStrLen decides how many of them are
        // kept. The rest of the column stays blank.
        const int n = ValidChineseStrLen(text.data(), int(std::min<size_t>(text.size(), width)));
        memcpy(out, text.data(), size_t(n));
        break;
      }
      case 'N':
      case 'F': {
        memset(out, ' ', width);
        const size_t n = std::min<size_t>(text.size(), width);
        // Right-aligned: "42" in a column of 5 becomes three blanks and "42". A null value has no
        // text and leaves the column blank, which FillColumns reads as null again.
        memcpy(out + width - n, text.data(), n);
        break;
      }
      case 'L':
        memset(out, ' ', width);
        if (!text.empty() && width > 0) out[0] = BYTE(text[0]);
        break;
      case 'D': {
        memset(out, ' ', width);
        CLiTime time = null ? CLiTime::TIMENULL : value->AsTime();
        if (!time.IsNull() && time.IsValid()) {
          char digits[16] = {};
          time.Format("YYYYMMDD", digits);
          memcpy(out, digits, std::min<size_t>(8, width));
        }
        break;
      }
      case 'T': {
        // The zeros left for a null or invalid time give day 0, which FillColumns takes as no
        // value.
        memset(out, 0, width);
        CLiTime time = null ? CLiTime::TIMENULL : value->AsTime();
        if (!time.IsNull() && time.IsValid() && time.m_nYear >= 1) {
          StoreLE32(out, time.GetTotalDays() + DBF_JULIAN_YEAR1);
          // 12:30:15 gives 43200000 + 1800000 + 15000 = 45015000. The remainders keep the sum
          // below one day.
          const DWORD ms = DWORD(time.m_nHour % 24) * 3600000u + DWORD(time.m_nMinute % 60) * 60000u +
                           DWORD(time.m_nSecond % 60) * 1000u;
          StoreLE32(out + 4, ms);
        }
        break;
      }
      case 'B': {
        const double d = null ? 0.0 : value->AsDouble();
        ULONGLONG raw;
        memcpy(&raw, &d, sizeof raw);
        StoreLE64(out, raw);
        break;
      }
      case 'I':
        StoreLE32(out, null ? 0u : DWORD(value->AsInt()));
        break;
      case 'Y':
        StoreLE64(out, null ? 0u : ULONGLONG(value->AsLongLong()));
        break;
      case 'M':
      case 'G':
      case 'P': {
        bool valid = true;
        // The old block number goes into Write, which may reuse the memo's room if the new text
        // fits. A new row or an unreadable number starts from 0, so the text gets a fresh block.
        DWORD block = oldRow ? ColumnBlock(oldRow + column.m_dwOffset, width, kind, valid) : 0;
        if (!valid) block = 0;
        // An emptied memo only drops its block number from the row, so this works without an open
        // memo file.
        if (text.empty()) {
          block = 0;
        } else if (!memo) {
          SetError("不能打开MEMO文件");
          return DBERROR_FILE;
        } else {
          // The limit keeps the new number writable in this column: a decimal column of 4 takes
          // blocks up to 9999, and Write answers DBFMEMO_TOOFAR beyond that.
          const int written = memo->Write(block, text.data(), DWORD(text.size()), ColumnMaxBlock(width, kind));
          if (written != DBFMEMO_OK) {
            CString message;
            if (written == DBFMEMO_TOOFAR)
              message.Format("备注字段%s的块号超出了%u位的列宽", field->GetName(), unsigned(width));
            else if (written == DBFMEMO_BADBYTE)
              message.Format("备注字段%s的值含有字节0x1A,不能存入DBT文件", field->GetName());
            else
              message = "不能写MEMO文件";
            SetError(message);
            return DBERROR_FILE;
          }
        }
        if (kind == 3) {
          memset(out, 0, width);
          StoreLE32(out, block);
        } else {
          memset(out, ' ', width);
          if (block != 0) {
            char digits[16];
            const int n = snprintf(digits, sizeof digits, "%u", unsigned(block));
            // Block 37 in a column of 10 becomes eight blanks and "37". The limit given to Write
            // keeps n within width; otherwise the copy would start before the column.
            memcpy(out + width - DWORD(n), digits, size_t(n));
          }
        }
        break;
      }
      default: {
        memset(out, ' ', width);
        memcpy(out, text.data(), std::min<size_t>(text.size(), width));
        break;
      }
    }
  }
  return DBERROR_NULL;
}

DBERROR CDBF::FillRecord(char* recordBuffer, CRecBase* record, unsigned long) {
  if (!recordBuffer || !record) return FormError(DBERROR_UNKNOWN);
  // FillColumns skips fields the record does not hold, so an empty record must get its fields
  // first.
  if (record->GetFieldCount() == 0) InitRecord(*record);
  return FillColumns(reinterpret_cast<const BYTE*>(recordBuffer), record, m_layout,
                     m_memo.IsOpen() ? &m_memo : nullptr, KindOf(), false);
}

// Forming the row also writes changed memo texts to the memo file, even though the row itself only
// goes to the buffer.
DBERROR CDBF::FormRecBuf(char* out, CRecBase* record, char* oldColumns) {
  if (!out || !record) return FormError(DBERROR_UNKNOWN);
  return FormColumns(reinterpret_cast<BYTE*>(out), record, reinterpret_cast<const BYTE*>(oldColumns), m_layout,
                     m_memo.IsOpen() ? &m_memo : nullptr, KindOf());
}

// Returns 1 on success, 0 when no memo file is open and otherwise an error code. A missing or null
// value succeeds with block 0 and writes nothing.
int CDBF::WriteMemo(CRDField* value, DWORD& block, DWORD maxBlock) {
  if (!m_memo.IsOpen()) return 0;
  CRDFieldContent* first = value ? value->GetFirstValue() : nullptr;
  std::string text;
  if (!first || first->IsNull()) {
    block = 0;
    return 1;
  }
  if (!ValueBytes(first, text)) return DBFMEMO_FILEERROR;
  const int r = m_memo.Write(block, text.data(), DWORD(text.size()), maxBlock);
  return r == DBFMEMO_OK ? 1 : r;
}

// ---- the record store --------------------------------------------------------------------------

DBERROR CDBF::ReadRecord(DWORD address, CRecBase* record, DWORD) {
  if (!record) return FormError(DBERROR_UNKNOWN);
  DBERROR r = CheckRow(address);
  if (r != DBERROR_NULL) return r;
  try {
    // A short read is an error, so a row cut off by the end of the file is not turned into values.
    if (m_fileTable.ReadAt(RowOffset(address), m_row.data(), UINT(m_row.size())) != m_row.size())
      return FormError(DBERROR_FILE);
    if (record->GetFieldCount() == 0) InitRecord(*record);
    return FillColumns(m_row.data(), record, m_layout, m_memo.IsOpen() ? &m_memo : nullptr, KindOf(), false);
  } catch (const CFileException&) {
    return FormError(DBERROR_FILE);
  }
}

DBERROR CDBF::ModifyRecord(DWORD address, CRecBase* record, DWORD& newAddress, DWORD) {
  if (m_dwOpenFlags & DB_OPEN_READONLY) return FormError(DBERROR_ACCESSDENY);
  DBERROR r = CheckRow(address);
  if (r != DBERROR_NULL) return r;
  // Rows have a fixed length and are rewritten in place, so the address does not change.
  newAddress = address;
  try {
    std::vector<BYTE> old(m_row.size());
    // The throw leads to the handler below, which sets the same message as a failed write.
    if (m_fileTable.ReadAt(RowOffset(address), old.data(), UINT(old.size())) != old.size()) throw 0;
    std::vector<BYTE> row(old);
    r = FormColumns(row.data(), record, old.data(), m_layout, m_memo.IsOpen() ? &m_memo : nullptr, KindOf());
    // FormColumns has already set its own message, so its error goes back before the row in the
    // file is touched.
    if (r != DBERROR_NULL) return r;
    m_fileTable.WriteAt(RowOffset(address), row.data(), UINT(row.size()));
  } catch (...) {
    SetError("不能修改记录");
    return DBERROR_FILE;
  }
  return DBERROR_NULL;
}

DBERROR CDBF::AppendRecord(CRecBase* record, DWORD& address, DWORD) {
  if (m_dwOpenFlags & DB_OPEN_READONLY) return FormError(DBERROR_ACCESSDENY);
  if (!m_pDBFHead || !m_fileTable.IsOpen() || !record) {
    SetError("不能添加记录");
    return DBERROR_FILE;
  }
  const DWORD rows = GetTableRecordCount();
  // One more row would wrap the row number to 0.
  if (rows == 0xFFFFFFFFu) {
    SetError("不能添加记录");
    return DBERROR_FILE;
  }
  try {
    // One byte more than a row, so that record and end mark go out in a single write. The new row
    // starts where the previous end mark belongs and replaces it.
    std::vector<BYTE> row(m_row.size() + 1, ' ');
    DBERROR r = FormColumns(row.data(), record, nullptr, m_layout, m_memo.IsOpen() ? &m_memo : nullptr, KindOf());
    if (r != DBERROR_NULL) return r;
    row.back() = 0x1A;  // the end-of-file byte follows the last record
    m_fileTable.WriteAt(RowOffset(rows + 1), row.data(), UINT(row.size()));
    // The count rises only after the row is written, so a failed write leaves the table at its old
    // length. WriteDBHead then stores the new count.
    m_pDBFHead->SetRecordCount(rows + 1);
    address = rows + 1;
  } catch (...) {
    SetError("不能添加记录");
    return DBERROR_FILE;
  }
  return WriteDBHead();
}

DBERROR CDBF::DeleteRecord(DWORD address, CRecBase*, DWORD) {
  if (m_dwOpenFlags & DB_OPEN_READONLY) return FormError(DBERROR_ACCESSDENY);
  DBERROR r = CheckRow(address);
  if (r != DBERROR_NULL) return r;
  try {
    const BYTE mark = '*';
    // Only the first byte of the row changes. Columns and memos stay, which is what lets UndelRec
    // bring the record back.
    m_fileTable.WriteAt(RowOffset(address), &mark, 1);
  } catch (...) {
    SetError("不能删除记录");
    return DBERROR_FILE;
  }
  return DBERROR_NULL;
}

DBERROR CDBF::RemoveRecord(DWORD, CRecBase*, DWORD) { return DBERROR_NULL; }

DBERROR CDBF::UndelRec(DWORD address, DWORD) {
  if (m_dwOpenFlags & DB_OPEN_READONLY) return FormError(DBERROR_ACCESSDENY);
  DBERROR r = CheckRow(address);
  if (r != DBERROR_NULL) return r;
  try {
    const BYTE mark = ' ';
    // The blank replaces the mark; a row that was not marked stays as it was.
    m_fileTable.WriteAt(RowOffset(address), &mark, 1);
  } catch (...) {
    SetError("不能恢复记录");
    return DBERROR_FILE;
  }
  return DBERROR_NULL;
}
