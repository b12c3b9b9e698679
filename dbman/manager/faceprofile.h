// CFaceProfile: how a table view shows one client handle's table (row size,
// sort state, layout, and a width, height and option per field), kept in a
// profile file beside the table; CFaceColItem is the entry of one field.
// The profile is also the body of the protocol's profile requests; its
// archive form (numbers little-endian):
//   LONG row height | LONG row width | WORD sort field | LONG descending |
//   WORD main field | LONG show code | LONG sort tree | LONG vertical |
//   DWORD n | n entries: LONG width, LONG height, LONG option, string name
//
// Profile file: "<table without extension>_<kind letter>.ini" (the core's
// profile name for "ini"), read and written with the core's profile reader:
//   [ROW]    HEIGHT, WIDTH
//   [TABLE]  SORT, Decrease, MainField, ShowCode, SortTree, Vertical
//   [Fields] <field name>=width:height:option
// Missing files and keys give the defaults.
#pragma once

#include "dbcore/util/longaction.h"
#include "platform/cobject.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CArchive;
class CClientDB;
class CFieldBase;

class CFaceColItem : public CObject {
  DECLARE_DYNAMIC(CFaceColItem)
 public:
  CFaceColItem() : m_nHeight(0), m_nWidth(0), m_nOption(0) {}
  // The defaults made from the field's width w: height 35 below 100, else
  // 35 * (w / 80 + 1) up to 175; width 8 * w, but 320 from 40 on; option 0.
  explicit CFaceColItem(const CFieldBase* field);
  // Width, height, option, name.
  void Serialize(CArchive& ar) override;

  LONG m_nHeight;
  LONG m_nWidth;
  LONG m_nOption;
  CString m_strName;
};

class CFaceProfile : public CObject {
  DECLARE_DYNAMIC(CFaceProfile)
 public:
  // Binds the profile to the handle (not owned; may be null for a profile
  // that only travels as a body) and forms the profile path from its open
  // base.
  explicit CFaceProfile(CClientDB* handle);
  ~CFaceProfile() override;
  CFaceProfile(const CFaceProfile&) = delete;
  CFaceProfile& operator=(const CFaceProfile&) = delete;

  // A local table: LoadProfile, TRUE. A table on a server: the server's
  // profile of it (op 178), TRUE when it came; a failed request leaves the
  // profile as it was. FALSE without a handle.
  BOOL Load();
  // Takes the sort state from the handle's base, then a local table:
  // SaveProfile, TRUE; a table on a server: sends the profile (op 176),
  // TRUE when the server answered. No handle: nothing is stored, FALSE.
  BOOL Save();

  // The first entry named like the field, without regard to case; null when
  // none.
  CFaceColItem* GetFieldItem(const CFieldBase* field);
  // Renames the first entry named like oldName (without regard to case): 1;
  // 0 when there is none.
  int UpdateItemName(const char* oldName, const char* newName);
  // The archive form above. Reading replaces the entries held, refuses more
  // than 65535 entries and caps the body at 64 MiB (archive errors).
  void Serialize(CArchive& ar) override;

  const CString& GetProfilePath() const { return m_strProfile; }
  int GetColumnCount() const { return (int)m_columns.GetCount(); }
  CFaceColItem* GetColumn(int index);

 protected:
  // Reads the profile file: the row and table values, then one entry per
  // field of the base in field order, each from its "Fields" key or the
  // defaults.
  void LoadProfile();
  // Writes the row and table values and every entry's "Fields" key.
  void SaveProfile();
  // The exchanges with the server of a remote table (defined in the
  // network layer): TRUE when the reply came.
  BOOL LoadRemote();
  BOOL SaveRemote();

 public:
  CString m_strProfile;
  CClientDB* m_pClient;
  LONG m_nRowHeight;
  LONG m_nRowWidth;
  CAutoObList m_columns;  // CFaceColItem, owned, in field order
  WORD m_wSortField;
  LONG m_bDecrease;
  WORD m_wMainField;
  LONG m_bShowCode;
  LONG m_bSortTree;
  LONG m_bVertical;

 private:
  void DeleteColumns();
};
