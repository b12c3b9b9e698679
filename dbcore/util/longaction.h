// CLongAction: the progress and cancel callback that long operations of the
// core drive; CAutoObList, a list that owns its objects; CStringItem, the
// fixed-width text entry of the automatic-code trees.
#pragma once

#include <atomic>

#include "dbcore/storage/compareitem.h"
#include "platform/cobject.h"
#include "platform/collections.h"
#include "platform/cstring.h"
#include "platform/types.h"

// Long operations call ReStart/SetPrompt when a phase begins, Increase or
// SetProcess per unit of work (each runs CallBack on the operation's
// thread), and stop with DBERROR_CANCEL once IsCanceled answers non-zero.
// The counters and the cancel flag are atomic: another thread may read the
// progress and set the flag while the operation runs. The prompt belongs to
// the operation's thread (read it in CallBack).
class CLongAction : public CObject {
  DECLARE_DYNAMIC(CLongAction)
 public:
  CLongAction();

  // Adds `step` to the counter modulo 2^32, then calls CallBack.
  void Increase(LONG step);
  // Sets the counter, then calls CallBack.
  void SetProcess(DWORD value);
  DWORD Process() const;
  // Starts a phase: counter 1, cancel flag cleared, prompt `prompt` (null:
  // empty), total `total` unless it is 0. Does not call CallBack.
  void ReStart(const char* prompt, DWORD total);
  // Replaces the prompt; does not call CallBack.
  void SetPrompt(const char* prompt);
  void SetCancel(LONG cancel);
  LONG IsCanceled() const;
  // Called after every counter change made through Increase or SetProcess;
  // does nothing here. Callers derive to show progress or to cancel.
  virtual void CallBack();

  CString m_strPrompt;
  std::atomic<DWORD> m_dwTotal;
  std::atomic<DWORD> m_dwProcess;
  std::atomic<LONG> m_bCancel;
};

// A list of objects that it owns: DeleteAll and the destructor delete them.
// The ordinary removals (RemoveHead, RemoveAt, RemoveAll) do not.
class CAutoObList : public CObList {
 public:
  CAutoObList() : CObList(10) {}
  ~CAutoObList() override;
  // Removes every element from the head, deleting those that are not null.
  void DeleteAll();
};

// Size of the key area of a CStringItem.
const int STRINGITEM_KEYLEN = 256;

// An entry buffer of a tree with a 256-byte text key, laid out as the tree's
// entries are: the entry header (value: the number the key stands for;
// child link and extra count, kept by the tree), the key, a closing zero.
struct CStringItem : public CNodeItem {
  // A key of `key` (null: only fill characters) padded with `fill`. A key
  // longer than 256 bytes is refused: the key area then holds only `fill`.
  explicit CStringItem(const char* key = nullptr, char fill = '\0');
  // Refills the key area with `fill` and copies `key` to its start; the
  // entry header stays. Returns 0 and changes nothing when the key is
  // longer than 256 bytes.
  BOOL SetKey(const char* key, char fill = '\0');
  // The key area as a zero-terminated text (256 characters when the fill
  // character is not zero).
  const char* GetKey() const { return m_szKey; }
  operator char*() { return m_szKey; }

  char m_szKey[STRINGITEM_KEYLEN];
  char m_cEnd;  // always 0
};
static_assert(sizeof(CStringItem) == CNodeItem::HEAD_SIZE + STRINGITEM_KEYLEN + 1,
              "a string item is its entry header and 257 key bytes");
