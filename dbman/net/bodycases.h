// Test support: one case per database-protocol body, each with a sender
// filled with sample values and an empty receiver set up as its reader
// would be (the objects a reply is read into, the request flags a reply
// depends on). The body round-trip test and the body fuzz target share it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/field/fielddef.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "dbcore/service/diritem.h"
#include "dbcore/storage/indexitem.h"
#include "dbman/manager/faceprofile.h"
#include "dbman/net/adminbody.h"
#include "dbman/net/dbbody.h"
#include "dbman/net/indexbody.h"
#include "dbman/net/recordbody.h"
#include "dbman/net/searchbody.h"
#include "query/odbc/odbccatalog.h"
#include "query/searchprocess.h"

namespace dbbodycases {

// A body and the objects it points at (destroyed after the body).
struct CSample {
  // Members are destroyed in reverse order of declaration, so body goes first and the objects it
  // points at are still alive while its destructor runs. Swapping these two lines would break
  // that. Each shared_ptr<void> is made from a shared_ptr of the real type and remembers that
  // type's deleter, so unrelated classes can share one vector.
  std::vector<std::shared_ptr<void>> keep;
  // Owned through the CObject base, so deleting a body relies on CObject having a virtual
  // destructor. Stays null until Set is called. The unique_ptr also makes a sample impossible to
  // copy, so two samples cannot end up owning the same body.
  std::unique_ptr<CObject> body;

  // Takes ownership of an object made with plain new and returns the same pointer, so the call can
  // be nested inside a constructor's argument list. Do not pass an array from new[], because the
  // shared_ptr releases it with plain delete, and do not pass an object that something else also
  // deletes.
  template <class T>
  T* Keep(T* object) {
    // The temporary shared_ptr owns the object before the vector grows, so a failed allocation
    // inside emplace_back still frees it.
    keep.emplace_back(std::shared_ptr<T>(object));
    return object;
  }
  // Installs the body and returns it with its concrete type, so that a case can go on to fill
  // members CObject does not have. A second call deletes the earlier body, while the objects
  // already given to Keep stay until the sample ends.
  template <class T>
  T* Set(T* object) {
    // T must derive from CObject, or this line does not compile.
    body.reset(object);
    return object;
  }
};

// Both functions build into the sample they are handed and keep nothing themselves, so a case can
// be run repeatedly. Give the sender and the receiver a sample each: Set holds one body, and the
// second call would delete the first.
struct CCase {
  // Points at a string literal, so it needs no owner. Where one class has several cases, a suffix
  // tells them apart, as in "CRecordReply full".
  const char* name;
  std::function<void(CSample&)> sender;    // fills a body with sample values
  std::function<void(CSample&)> receiver;  // an empty body ready to read
};

// A record of two text fields ("Title" number 1, "Note" number 3) holding
// values, numbered `no`.
inline CRecBase* MakeRecord(CSample& s, DWORD no) {
  // The sample owns the record, so the pointer returned is valid only as long as that sample.
  // MakeBatch relies on this to drop its temporary records.
  auto* record = s.Keep(new CRecBase);
  // This array comes from new[], so it must not go through Keep, which would release it with plain
  // delete. It is handed to the record by Init below.
  auto* holders = new CRDField[2];
  const char* names[] = {"Title", "Note"};
  for (int i = 0; i < 2; i++) {
    CRDFieldInfo& info = holders[i].Info();
    info.m_cType = 'C';
    info.m_nStoredWidth = RDFIELD_NOWIDTH;
    info.m_nWidth = 20;
    // Gives 0 * 2 + 1 = 1 for the first field and 1 * 2 + 1 = 3 for the second. The gap makes a
    // field's number differ from its position, so code that confuses the two gets a different
    // answer for "Note".
    info.m_wNo = (WORD)(i * 2 + 1);
    info.m_strName = names[i];
  }
  // Has to come before the values are set, since it gives the record its two fields.
  record->Init(nullptr, holders, 2, 0);
  // The first argument is the field's position counted from 1, not its number: "Note" is position
  // 2 below although its number is 3. The last argument is the text length without the terminator,
  // 5 for "title" and 9 for "note text", so change it together with the text. Both fit the width
  // of 20.
  record->ModifyFieldStringByOrder(1, const_cast<char*>("title"), 5);
  record->ModifyFieldStringByOrder(2, const_cast<char*>("note text"), 9);
  record->SetNo(no);
  return record;
}

// Builds a batch of `count` records numbered from 1, each with the same two field values. The
// batch belongs to the sample passed in, while each source record lives in a scratch sample of its
// own.
inline CMoreRecord* MakeBatch(CSample& s, DWORD count) {
  auto* batch = s.Keep(new CMoreRecord(nullptr, 0, nullptr));
  // Room for the entries must exist before the loop indexes into the batch.
  batch->Malloc(count);
  for (DWORD i = 0; i < count; i++) {
    // Destroyed at the end of every pass, together with the record made in it. The batch entry
    // must therefore have taken what it needs from the record by then, and may not keep a pointer
    // to it.
    CSample scratch;
    CRecBase* record = MakeRecord(scratch, i + 1);
    (*batch)[(int)i].TakeFrom(*record);
    (*batch)[(int)i].m_nRecNo = i + 1;
  }
  // Set once the loop has filled every entry, so the count covers only records that hold data.
  batch->SetTrueCount(count);
  return batch;
}

// Returns the item by value, so it needs no sample. MakeItems assigns the result to an item the
// sample already owns.
inline CIndexItem MakeItem(DWORD value, const char* key) {
  CIndexItem item;
  item.SetValue(value);
  item.SetString(key, ' ');
  return item;
}

// Builds a list of `count` items. With `filled` true they carry values from 7 upwards and keys
// from "key0"; with it false they stay as constructed, which gives a receiver slots to read into.
// A count of 0 gives an empty list.
inline CPtrList* MakeItems(CSample& s, int count, bool filled) {
  auto* list = s.Keep(new CPtrList);
  for (int i = 0; i < count; i++) {
    // The list stores bare pointers and does not delete what they point at, so each item is
    // registered with the sample as well as the list.
    auto* item = s.Keep(new CIndexItem);
    // For i = 2 this gives value 9 and key "key2". The temporary string lives until the end of the
    // full statement, so the pointer from c_str() is valid throughout the MakeItem call.
    if (filled) *item = MakeItem((DWORD)i + 7, ("key" + std::to_string(i)).c_str());
    list->AddTail(item);
  }
  return list;
}

// Builds the table of cases. No body is created here: each entry stores two lambdas, and the
// objects come into being when a caller runs them on a sample. To cover another body, add an entry
// whose receiver is prepared the way the real reader would prepare it.
inline std::vector<CCase> Cases() {
  // The ranges cover an ordinary span, a single number (9 to 9), and one that starts just above
  // the 16-bit limit and ends at the largest 32-bit value. Lambdas that use them capture the array
  // by value, because this local is gone when the cases run. The sizes are written out at each
  // use, such as `ranges + 3`, so check those when changing the array.
  const CRange ranges[] = {CRange(1, 5), CRange(9, 9), CRange(0x10000, 0xFFFFFFFF)};
  std::vector<CCase> c;
  // ---- client connection bodies
  c.push_back({"CDBError", [](CSample& s) { s.Set(new CDBError(37, "denied")); },
               [](CSample& s) { s.Set(new CDBError); }});
  // MakeRecord registers the record with the sample, so the pointer given to the body remains
  // valid until the body has been destroyed.
  c.push_back({"CGetRecord", [](CSample& s) { s.Set(new CGetRecord(3, 1, 0x80, MakeRecord(s, 3))); },
               [](CSample& s) { s.Set(new CGetRecord); }});
  c.push_back({"CLiFieldInfo",
               [](CSample& s) {
                 // The Keep calls are constructor arguments, so they finish before Set runs. C++
                 // leaves their order among themselves open, so none of these objects may depend
                 // on another having been made first.
                 s.Set(new CLiFieldInfo(0, "", CLiFieldInfo::MASK_ALL, 4, s.Keep(new CBase), s.Keep(new CResource),
                                        s.Keep(new CSearchProcess)));
               },
               [](CSample& s) {
                 // The default constructor takes no objects, so the three targets are attached
                 // afterwards. They must be in place before anything is read into the body.
                 auto* info = s.Set(new CLiFieldInfo);
                 info->m_pBase = s.Keep(new CBase);
                 info->m_pResource = s.Keep(new CResource);
                 info->m_pProcess = s.Keep(new CSearchProcess);
               }});
  c.push_back({"CQueryInfoReply",
               [](CSample& s) {
                 auto* reply = s.Set(new CQueryInfoReply);
                 reply->m_wQueryID = 12;
                 reply->m_dwMask = 0x940;
                 reply->m_pBase = s.Keep(new CBase);
                 reply->m_pResource = s.Keep(new CResource);
                 reply->m_pProcess = s.Keep(new CSearchProcess);
               },
               [](CSample& s) {
                 // Only the base is attached here, unlike the CLiFieldInfo receiver; the resource
                 // and process pointers stay as the constructor leaves them.
                 auto* reply = s.Set(new CQueryInfoReply);
                 reply->m_pBase = s.Keep(new CBase);
               }});
  c.push_back({"CLoginRequest", [](CSample& s) { s.Set(new CLoginRequest("admin", "secret", 1, 1)); },
               [](CSample& s) { s.Set(new CLoginRequest); }});
  // The sender and the receiver are built alike, each with its own new resource list and user
  // group, so no object is shared between the two sides.
  c.push_back({"CLoginReply",
               [](CSample& s) { s.Set(new CLoginReply(s.Keep(new CResourceList), s.Keep(new CUserGroup))); },
               [](CSample& s) { s.Set(new CLoginReply(s.Keep(new CResourceList), s.Keep(new CUserGroup))); }});
  c.push_back({"CResourceReply", [](CSample& s) { s.Set(new CResourceReply)->m_wCode = 37; },
               [](CSample& s) { s.Set(new CResourceReply); }});
  c.push_back({"CGetDriveAck",
               [](CSample& s) {
                 auto* ack = s.Set(new CGetDriveAck);
                 ack->m_strCurrent = "/srv/";
                 // Not registered with Keep, unlike the items in MakeItems. The pointer goes
                 // straight into the body's own list, and the sample reaches it only through the
                 // body.
                 auto* drive = new CDriveItem;
                 drive->m_cLetter = 'D';
                 drive->m_dwItemType = 10;
                 drive->m_strName = "data";
                 ack->m_drives.AddTail(drive);
               },
               [](CSample& s) { s.Set(new CGetDriveAck); }});
  c.push_back({"CGetDir", [](CSample& s) { s.Set(new CGetDir("/g/", "*.qef", "rw")); },
               [](CSample& s) { s.Set(new CGetDir); }});
  c.push_back({"CGetDirAck",
               [](CSample& s) {
                 // m_pItems is used without being assigned, so this case depends on the
                 // constructor providing the list. The same goes for m_pItem and m_pItems in
                 // CCheckFileAck.
                 auto* ack = s.Set(new CGetDirAck);
                 ack->m_dwResult = 1;
                 ack->m_strFolder = "/g/";
                 auto* item = new CDirItem;
                 item->m_strName = "a.qef";
                 ack->m_pItems->AddTail(item);
               },
               [](CSample& s) { s.Set(new CGetDirAck); }});
  c.push_back({"CCheckFile", [](CSample& s) { s.Set(new CCheckFile("/g/", "a.qef", "*.*", "r")); },
               [](CSample& s) { s.Set(new CCheckFile); }});
  c.push_back({"CCheckFileAck",
               [](CSample& s) {
                 auto* ack = s.Set(new CCheckFileAck);
                 ack->m_dwResult = 1;
                 ack->m_pItem->m_strName = "a.qef";
                 ack->m_pItems->AddTail(new CDirItem);
               },
               [](CSample& s) { s.Set(new CCheckFileAck); }});
  c.push_back({"CFileError", [](CSample& s) { s.Set(new CFileError(2, "/tmp/x", 0)); },
               [](CSample& s) { s.Set(new CFileError); }});
  c.push_back({"CDBAction", [](CSample& s) { s.Set(new CDBAction("/g/a.qef", CDBAction::OPEN, 3, "Title", "x")); },
               [](CSample& s) { s.Set(new CDBAction); }});
  c.push_back({"CDeleteRecs",
               [ranges](CSample& s) {
                 auto* body = s.Set(new CDeleteRecs);
                 body->m_dwFlags = CDeleteRecs::SEND_DELETED;
                 // Copies all three ranges into the body's own container, so the body does not
                 // depend on the captured array.
                 body->m_ranges.assign(ranges, ranges + 3);
               },
               [](CSample& s) { s.Set(new CDeleteRecs); }});
  c.push_back({"CRecordIndexItemReply",
               [](CSample& s) {
                 auto* reply = s.Set(new CRecordIndexItemReply);
                 reply->m_dwNone = 0;
                 // The length is two whole entries, written as a multiple of DBBODY_ENTRY_SIZE so
                 // that it stays a whole number of entries if the size changes.
                 reply->m_entries.assign(2 * DBBODY_ENTRY_SIZE, 'e');
               },
               [](CSample& s) { s.Set(new CRecordIndexItemReply); }});
  c.push_back({"CSomeWordsReply",
               [](CSample& s) {
                 auto* reply = s.Set(new CSomeWordsReply);
                 // The braces zero the whole entry. Without them the bytes of text after the
                 // copied word would be indeterminate and could differ from one run to the next.
                 CSomeWordsReply::WORDENTRY word{};
                 strcpy(word.text, "word");
                 word.value = 9;
                 reply->m_words.push_back(word);
               },
               [](CSample& s) { s.Set(new CSomeWordsReply); }});
  c.push_back({"CRecordReply", [](CSample& s) { s.Set(new CRecordReply(MakeRecord(s, 8))); },
               [](CSample& s) { s.Set(new CRecordReply(s.Keep(new CRecBase))); }});
  // The extra argument 1 is given on both sides. The receiver has to be built with the same value
  // as the sender, so change them together.
  c.push_back({"CRecordReply full", [](CSample& s) { s.Set(new CRecordReply(MakeRecord(s, 8), 1)); },
               [](CSample& s) { s.Set(new CRecordReply(s.Keep(new CRecBase), 1)); }});
  c.push_back({"CRecCountReply",
               [](CSample& s) {
                 auto* reply = s.Set(new CRecCountReply(MakeRecord(s, 4)));
                 reply->m_dwFirst = 10;
                 reply->m_dwSecond = 7;
               },
               [](CSample& s) { s.Set(new CRecCountReply(s.Keep(new CRecBase))); }});
  c.push_back({"CLock", [](CSample& s) { s.Set(new CLock(2, 1)); }, [](CSample& s) { s.Set(new CLock); }});
  c.push_back({"CDeleteField", [](CSample& s) { s.Set(new CDeleteField(4)); },
               [](CSample& s) { s.Set(new CDeleteField); }});
  c.push_back({"CGetDBAlias", [](CSample& s) { s.Set(new CGetDBAlias(3, 1)); },
               [](CSample& s) { s.Set(new CGetDBAlias); }});
  c.push_back({"CDBAliasReply", [](CSample& s) { s.Set(new CDBAliasReply)->m_strAlias = "books"; },
               [](CSample& s) { s.Set(new CDBAliasReply); }});
  // ---- fields and records
  c.push_back({"CAddField",
               [](CSample& s) {
                 // The body is given a pointer to the field, so the field goes into the sample's
                 // keep list. Its name, width and number are set before the body is built, so they
                 // are there even if the constructor reads them.
                 auto* field = s.Keep(new CFieldBase);
                 field->SetName("Title");
                 field->SetWidth(30);
                 field->SetNo(2);
                 s.Set(new CAddField(field));
               },
               [](CSample& s) { s.Set(new CAddField); }});
  c.push_back({"CAddFieldReply", [](CSample& s) { s.Set(new CAddFieldReply(5, 0)); },
               [](CSample& s) { s.Set(new CAddFieldReply); }});
  c.push_back({"CAddRecord", [](CSample& s) { s.Set(new CAddRecord(MakeRecord(s, 2), 0x7000)); },
               [](CSample& s) { s.Set(new CAddRecord); }});
  c.push_back({"CAddRecordReply",
               [](CSample& s) { s.Set(new CAddRecordReply(0, "", 11, 11, 12)); },
               [](CSample& s) { s.Set(new CAddRecordReply); }});
  c.push_back({"CModifyRecord", [](CSample& s) { s.Set(new CModifyRecord(MakeRecord(s, 6), 2, 0x80)); },
               [](CSample& s) { s.Set(new CModifyRecord); }});
  c.push_back({"CModifyRecordReply",
               [](CSample& s) { s.Set(new CModifyRecordReply(6, 27, "last")); },
               [](CSample& s) { s.Set(new CModifyRecordReply); }});
  c.push_back({"CUndelRec", [ranges](CSample& s) { s.Set(new CUndelRec(ranges, 3, 4, 1)); },
               [](CSample& s) { s.Set(new CUndelRec); }});
  c.push_back({"CDupRec", [](CSample& s) { s.Set(new CDupRec(1, 2, 3)); }, [](CSample& s) { s.Set(new CDupRec); }});
  // Passes 2 after the array where CUndelRec and CLoadRecs pass 3.
  c.push_back({"CDupRecField", [ranges](CSample& s) { s.Set(new CDupRecField(ranges, 2, 3, "same")); },
               [](CSample& s) { s.Set(new CDupRecField); }});
  c.push_back({"CImportLocal", [](CSample& s) { s.Set(new CImportLocal("/in/a.txt", 5, 0xFF, 1)); },
               [](CSample& s) { s.Set(new CImportLocal); }});
  c.push_back({"CExportLocal", [ranges](CSample& s) { s.Set(new CExportLocal("/out/a.txt", ranges, 1, 2)); },
               [](CSample& s) { s.Set(new CExportLocal); }});
  c.push_back({"CNewFromLocal", [](CSample& s) { s.Set(new CNewFromLocal("/in/b.qef", "Title,Note", 1)); },
               [](CSample& s) { s.Set(new CNewFromLocal); }});
  c.push_back({"CLoadRecs", [ranges](CSample& s) { s.Set(new CLoadRecs(ranges, 3, 0x8020, MakeRecord(s, 0))); },
               [](CSample& s) { s.Set(new CLoadRecs); }});
  c.push_back({"CLoadRecsReply", [](CSample& s) { s.Set(new CLoadRecsReply(MakeBatch(s, 3))); },
               [](CSample& s) { s.Set(new CLoadRecsReply); }});
  c.push_back({"CModifyRecs", [](CSample& s) { s.Set(new CModifyRecs(MakeBatch(s, 2), 1, 0x7080)); },
               [](CSample& s) { s.Set(new CModifyRecs); }});
  c.push_back({"CRecsReply",
               [](CSample& s) { s.Set(new CRecsReply(0, "", 20, 18, 2)); },
               [](CSample& s) { s.Set(new CRecsReply); }});
  c.push_back({"CDeleteRecsReply",
               [](CSample& s) {
                 // The receiver below gets the same SEND_DELETED flag, because the reply can only
                 // be read correctly by someone who knows what the request asked for. The batch
                 // holds two records, matching m_dwDeleted.
                 auto* reply = s.Set(new CDeleteRecsReply(CDeleteRecs::SEND_DELETED, MakeBatch(s, 2)));
                 reply->m_dwDeleted = 2;
                 reply->m_dwFirst = 8;
               },
               [](CSample& s) { s.Set(new CDeleteRecsReply(CDeleteRecs::SEND_DELETED)); }});
  // The counterpart of the case above: a batch is still handed to the sender, but the flags are 0
  // on both sides. The deleted count is set to 2 all the same.
  c.push_back({"CDeleteRecsReply without records",
               [](CSample& s) { s.Set(new CDeleteRecsReply(0, MakeBatch(s, 2)))->m_dwDeleted = 2; },
               [](CSample& s) { s.Set(new CDeleteRecsReply(0)); }});
  c.push_back({"CLoadRecsByExp", [](CSample& s) { s.Set(new CLoadRecsByExp("Title=a", "Title", 0x80)); },
               [](CSample& s) { s.Set(new CLoadRecsByExp); }});
  c.push_back({"CModifyRecsByExp", [](CSample& s) { s.Set(new CModifyRecsByExp("Title=a", MakeRecord(s, 0), 1)); },
               [](CSample& s) { s.Set(new CModifyRecsByExp); }});
  c.push_back({"CModifyRecsReply",
               [](CSample& s) { s.Set(new CModifyRecsReply(3, 0, "ok")); },
               [](CSample& s) { s.Set(new CModifyRecsReply); }});
  // ---- indexes, sorts, word lists
  c.push_back({"CCreateFieldIndex",
               [](CSample& s) {
                 // The arrays run in parallel and share the count of 2: field 1 goes with 0x42 and
                 // field 3 with 0x4. They end with the lambda while the body lives on in the
                 // sample, so the body must not hold on to these pointers.
                 const WORD fields[] = {1, 3}, kinds[] = {0x42, 0x4};
                 s.Set(new CCreateFieldIndex(fields, 2, kinds));
               },
               [](CSample& s) { s.Set(new CCreateFieldIndex); }});
  c.push_back({"CCreateCodeIndex",
               [](CSample& s) {
                 CStringList patterns;
                 patterns.AddTail("2-2-2");
                 // No count is passed for the fields, and a bare pointer does not carry one. Keep
                 // this array as long as the pattern list, one entry each here.
                 const WORD fields[] = {4};
                 s.Set(new CCreateCodeIndex(fields, patterns));
               },
               [](CSample& s) { s.Set(new CCreateCodeIndex); }});
  c.push_back({"CDeEn_Crypt",
               [](CSample& s) {
                 // One field in the first array and two in the second, each passed with its count.
                 // The key list has two entries, as many as the second array.
                 const WORD decipher[] = {1}, encipher[] = {2, 3};
                 CStringList keys;
                 keys.AddTail("k2");
                 keys.AddTail("k3");
                 s.Set(new CDeEn_Crypt(decipher, 1, encipher, 2, &keys));
               },
               [](CSample& s) { s.Set(new CDeEn_Crypt); }});
  c.push_back({"CIndexFieldsReply",
               [](CSample& s) {
                 // The numbers are not in ascending order, so a change of order on the way would
                 // be visible.
                 const WORD fields[] = {3, 1};
                 s.Set(new CIndexFieldsReply(0, "", fields, 2));
               },
               [](CSample& s) { s.Set(new CIndexFieldsReply); }});
  // The -1 brings in a negative value, which would come back different if it were widened without
  // its sign.
  c.push_back({"CSetSortType", [](CSample& s) { s.Set(new CSetSortType(3, -1, 1, 2)); },
               [](CSample& s) { s.Set(new CSetSortType); }});
  c.push_back({"CIndexType", [](CSample& s) { s.Set(new CIndexType(CIndexType::CODE, 4)); },
               [](CSample& s) { s.Set(new CIndexType); }});
  c.push_back({"CIndexInfoReply",
               [](CSample& s) {
                 auto* reply = s.Set(new CIndexInfoReply);
                 reply->m_info.m_partKind[0] = 1;
                 reply->m_info.m_fieldNo[0] = 3;
                 reply->m_info.m_head.m_bytes[4] = 2;
               },
               [](CSample& s) { s.Set(new CIndexInfoReply); }});
  c.push_back({"CStartIndexSort",
               [](CSample& s) { s.Set(new CStartIndexSort(CIndexType::LEVEL, 0, MakeItems(s, 2, true), 1)); },
               [](CSample& s) { s.Set(new CStartIndexSort); }});
  c.push_back({"CGetIndexItem", [](CSample& s) { s.Set(new CGetIndexItem(1, 40, 50)); },
               [](CSample& s) { s.Set(new CGetIndexItem); }});
  // The sender has three filled items and the receiver five empty ones, so the reply has fewer
  // items than there are slots. The receiver needs its items beforehand because the reply is read
  // into existing objects.
  c.push_back({"CSortItemsReply", [](CSample& s) { s.Set(new CSortItemsReply(MakeItems(s, 3, true), 3)); },
               [](CSample& s) { s.Set(new CSortItemsReply(MakeItems(s, 5, false))); }});
  c.push_back({"CGetRecordIndexItem", [](CSample& s) { s.Set(new CGetRecordIndexItem(1, 2, 3, 40, 0)); },
               [](CSample& s) { s.Set(new CGetRecordIndexItem); }});
  // The first argument is a non-ASCII character, which takes three bytes in UTF-8, so its length
  // in bytes differs from its length in characters.
  c.push_back({"CGetWordHeadInfo", [](CSample& s) { s.Set(new CGetWordHeadInfo("中", 1, 2, 0x101)); },
               [](CSample& s) { s.Set(new CGetWordHeadInfo); }});
  c.push_back({"CWordHeadInfoReply",
               [](CSample& s) {
                 auto* reply = s.Set(new CWordHeadInfoReply);
                 reply->m_info.dwWordCount = 300;
                 reply->m_info.cFlag = 1;
                 // Copies 11 characters and the terminator, so szFileName needs at least 12 bytes.
                 // Check the size before using a longer name.
                 strcpy(reply->m_info.szFileName, "QEL1234.tmp");
               },
               [](CSample& s) { s.Set(new CWordHeadInfoReply); }});
  c.push_back({"CGetSomeWords", [](CSample& s) { s.Set(new CGetSomeWords("QEL1234.tmp", 100, 50)); },
               [](CSample& s) { s.Set(new CGetSomeWords); }});
  c.push_back({"CTextIndexAction", [](CSample& s) { s.Set(new CTextIndexAction(2)); },
               [](CSample& s) { s.Set(new CTextIndexAction); }});
  c.push_back({"CSaveAsTextIndex", [](CSample& s) { s.Set(new CSaveAsTextIndex("/n.qef", "/a.inv", "", "/m.txt")); },
               [](CSample& s) { s.Set(new CSaveAsTextIndex); }});
  c.push_back({"CUserCodeString",
               [](CSample& s) {
                 auto* body = s.Set(new CUserCodeString(2, "0101"));
                 body->m_wCode = 22;
               },
               [](CSample& s) { s.Set(new CUserCodeString); }});
  // ---- searches, sources, base information, administration
  c.push_back({"CSearch", [](CSample& s) { s.Set(new CSearch("Title", "Title=a", 0x4000, 7, 1)); },
               [](CSample& s) { s.Set(new CSearch); }});
  c.push_back({"CMultiSearch",
               [](CSample& s) {
                 // The list is local to the lambda, whereas the body stays in the sample after it
                 // returns. The body must therefore not refer back to this list; the same holds
                 // for the other cases that pass a local CStringList.
                 CStringList tables;
                 tables.AddTail("/g/a.qef");
                 tables.AddTail("/g/b.qef");
                 s.Set(new CMultiSearch(tables, "Title", "Title=a", 0x4000, 0));
               },
               [](CSample& s) { s.Set(new CMultiSearch); }});
  c.push_back({"CAttachFile", [](CSample& s) { s.Set(new CAttachFile("/r/x.qry", 2)); },
               [](CSample& s) { s.Set(new CAttachFile); }});
  c.push_back({"COpenQuery", [](CSample& s) { s.Set(new COpenQuery(1)); }, [](CSample& s) { s.Set(new COpenQuery); }});
  c.push_back({"CGetDSN", [](CSample& s) { s.Set(new CGetDSN(1)); }, [](CSample& s) { s.Set(new CGetDSN); }});
  c.push_back({"CCreateODBC",
               [](CSample& s) {
                 // Passed to the body by pointer, so the sample has to own it. The table list and
                 // m_strTable both name "titles", which keeps the selected table among those
                 // listed.
                 auto* info = s.Keep(new CODIInfo);
                 info->m_dsn = CDSNItem("books", "reader", "");
                 CTableItem table;
                 table.m_strName = "titles";
                 info->m_tables.Add(table);
                 info->m_strTable = "titles";
                 info->m_strInfoPath = "/g/books.odi";
                 s.Set(new CCreateODBC(info, 0x100));
               },
               [](CSample& s) { s.Set(new CCreateODBC); }});
  c.push_back({"CDBInfoReply",
               [](CSample& s) {
                 auto* reply = s.Set(new CDBInfoReply);
                 reply->m_info.TotalField = 4;
                 // This value needs 33 bits. Cut to 32 bits it would become 0x23456789, so a size
                 // field handled too narrowly shows up.
                 reply->m_info.IndexSize = 0x123456789ull;
                 reply->m_info.CreateDate = CLiTime(2020, 5, 6);
               },
               [](CSample& s) { s.Set(new CDBInfoReply); }});
  c.push_back({"CUpdateAutoAction", [](CSample& s) { s.Set(new CUpdateAutoAction("backup", "PATH", "/b")); },
               [](CSample& s) { s.Set(new CUpdateAutoAction); }});
  c.push_back({"CAutoActionList",
               [](CSample& s) {
                 CStringList names;
                 names.AddTail("backup");
                 names.AddTail("export");
                 s.Set(new CAutoActionList(names));
               },
               [](CSample& s) { s.Set(new CAutoActionList); }});
  c.push_back({"CFaceProfile",
               [](CSample& s) {
                 // Here the profile is itself the body, so it goes to Set and not to Keep. The
                 // sender and the receiver both pass a null pointer to its constructor.
                 auto* profile = s.Set(new CFaceProfile(nullptr));
                 profile->m_nRowHeight = 60;
                 profile->m_bVertical = 1;
                 // Handed to the profile's own column list without Keep, in the same way as the
                 // drive in CGetDriveAck.
                 auto* item = new CFaceColItem;
                 item->m_nWidth = 80;
                 item->m_nHeight = 35;
                 item->m_strName = "Title";
                 profile->m_columns.AddTail(item);
               },
               [](CSample& s) { s.Set(new CFaceProfile(nullptr)); }});
  return c;
}

}  // namespace dbbodycases
