// Progress and cancel callback, owning object list and fixed-width text entry.
#include "dbcore/util/longaction.h"

#include <cstring>

IMPLEMENT_DYNAMIC(CLongAction, CObject)

CLongAction::CLongAction() : m_dwTotal(0), m_dwProcess(1), m_bCancel(0) {}

// A negative step counts back: -1 is added as 0xFFFFFFFF, so 5 becomes 4.
void CLongAction::Increase(LONG step) {
  m_dwProcess.fetch_add(static_cast<DWORD>(step));  // unsigned: wraps modulo 2^32
  CallBack();
}

void CLongAction::SetProcess(DWORD value) {
  m_dwProcess = value;
  CallBack();
}

DWORD CLongAction::Process() const { return m_dwProcess; }

void CLongAction::ReStart(const char* prompt, DWORD total) {
  m_dwProcess = 1;
  // Drops a cancel request set earlier, so an operation must poll IsCanceled before it starts its
  // next phase.
  m_bCancel = 0;
  m_strPrompt = prompt;  // null gives an empty prompt
  if (total != 0) m_dwTotal = total;
}

void CLongAction::SetPrompt(const char* prompt) { m_strPrompt = prompt; }

void CLongAction::SetCancel(LONG cancel) { m_bCancel = cancel; }

LONG CLongAction::IsCanceled() const { return m_bCancel; }

void CLongAction::CallBack() {}

CAutoObList::~CAutoObList() { DeleteAll(); }

// RemoveHead unlinks an element before it is deleted, so the list never holds a pointer to a
// deleted object.
void CAutoObList::DeleteAll() {
  while (!IsEmpty()) delete RemoveHead();
}

CStringItem::CStringItem(const char* key, char fill) {
  memset(m_head, 0, sizeof m_head);
  // Filled before SetKey runs, because SetKey writes nothing when it refuses a key.
  memset(m_szKey, fill, sizeof m_szKey);
  m_cEnd = 0;
  SetKey(key, fill);
}

BOOL CStringItem::SetKey(const char* key, char fill) {
  const size_t len = key != nullptr ? strlen(key) : 0;
  // Tested before any write, so a refused key leaves the old one whole. Exactly 256 bytes fit,
  // since m_cEnd closes the text.
  if (len > sizeof m_szKey) return FALSE;
  memset(m_szKey, fill, sizeof m_szKey);
  m_cEnd = 0;
  if (len != 0) memcpy(m_szKey, key, len);
  return TRUE;
}
