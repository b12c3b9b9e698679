// CServerAutoAction: one scheduled-action section of the server's ini file
// as the administration port carries it (requests 226 to 229).
//
// Wire form (archive: DWORD little-endian, strings length-prefixed):
//   DWORD kind; string section name; string enabled; string prior days;
//   DWORD P periods; DWORD A actions; DWORD Q added periods; DWORD B added
//   actions; P pairs (key, value); A pairs (key, value); Q strings; B strings.
// Pairs go in the maps' iteration order. Reading adds to the maps and lists
// without emptying them; more than DBBODY_MAX_ITEMS of any count fails.
#pragma once

#include "platform/cobject.h"
#include "platform/collections.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CArchive;

class CServerAutoAction : public CObject {
  DECLARE_DYNAMIC(CServerAutoAction)
 public:
  // An empty record of the section; the kind is set by GetAutoAction or by
  // reading (0 until then).
  explicit CServerAutoAction(const char* section = nullptr);

  void ModifyAction(const char* key, const char* value) { m_actions.SetAt(key, value); }
  void ModifyPeriod(const char* key, const char* value) { m_periods.SetAt(key, value); }
  void RemoveAction(const char* key) { m_actions.RemoveKey(key); }
  void RemovePeriod(const char* key) { m_periods.RemoveKey(key); }
  void AddAction(const char* value) { m_addedActions.AddTail(value); }
  void AddPeriod(const char* value) { m_addedPeriods.AddTail(value); }

  POSITION InitActionHead() const { return m_actions.GetStartPosition(); }
  POSITION InitPeriodHead() const { return m_periods.GetStartPosition(); }
  void GetNextAction(POSITION& pos, CString& key, CString& value) const { m_actions.GetNextAssoc(pos, key, value); }
  void GetNextPeriod(POSITION& pos, CString& key, CString& value) const { m_periods.GetNextAssoc(pos, key, value); }
  POSITION InitAddedActionHead() const { return m_addedActions.GetHeadPosition(); }
  POSITION InitAddedPeriodHead() const { return m_addedPeriods.GetHeadPosition(); }
  CString& GetNextAddedAction(POSITION& pos) { return m_addedActions.GetNext(pos); }
  CString& GetNextAddedPeriod(POSITION& pos) { return m_addedPeriods.GetNext(pos); }

  void Serialize(CArchive& ar) override;

  DWORD m_dwKind;
  CString m_strSection;
  CString m_strEnabled;
  CString m_strPirorDate;
  CMapStringToString m_periods;  // "PERIOD..." keys (upper case) to values
  CMapStringToString m_actions;  // "ACTION..." keys (upper case) to values
  CStringList m_addedPeriods;    // written under new keys
  CStringList m_addedActions;
};
