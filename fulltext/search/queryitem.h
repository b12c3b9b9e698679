// The query items of a full-text search: the base CQueryItem with its kind,
// level and allowed fields, the word operand CWordItem, the operator item
// COperatorItem, the operator node COperatorNode that gathers several words
// under one operator, and the owning list CQueryItemList.
#pragma once

#include "fulltext/index/enginemem.h"
#include "fulltext/text/itemlist.h"
#include "platform/types.h"

// Item kinds.
#define QITEM_BASE (-1)
#define QITEM_WORD 1
#define QITEM_OPERATOR 2
#define QITEM_NODE 4
#define QITEM_DOCBITMAP 5
#define QITEM_HITLIST 8

// Levels of detail: one entry per document, per field, per position.
#define TEXTLEVEL_DOC 16
#define TEXTLEVEL_FIELD 17
#define TEXTLEVEL_POS 18

// Operator codes of the query language.
#define TEXTOP_AND 1
#define TEXTOP_OR 2
#define TEXTOP_SUB 3
#define TEXTOP_XOR 4
#define TEXTOP_NOT 5
#define TEXTOP_PRE 6
#define TEXTOP_NEAR 7

// Qualifier kinds of an operator.
#define TEXTQUAL_NONE 0
#define TEXTQUAL_FIELDS 1
#define TEXTQUAL_SAMEFIELD 2
#define TEXTQUAL_DISTANCE 3
#define TEXTQUAL_NOFIELD 4

// The distance of an operator that names none: 2^30 - 1.
#define TEXT_NO_DISTANCE 1073741823

class CQueryItem {
 public:
  CQueryItem();
  virtual ~CQueryItem();
  CQueryItem(const CQueryItem&) = delete;
  CQueryItem& operator=(const CQueryItem&) = delete;

  // Replaces the allowed fields by `count` numbers; a null list or a count
  // below 1 means every field (count 0). Returns 0 when the array cannot be
  // had: the item then allows every field.
  virtual int SetFields(int count, const int* numbers);
  // Narrows the allowed fields to those also in `numbers` (n numbers,
  // ascending). An item that allows every field takes a copy of the list.
  // Returns 1, or 0 when a copy cannot be had.
  virtual int RestrictFields(int n, const int* numbers);

  // The allowed field numbers (ascending); the count, 0 meaning every field.
  int GetFields(const int*& numbers) const {
    numbers = m_fields;
    return m_fieldCount;
  }
  int GetFieldCount() const { return m_fieldCount; }
  void ClearFields();

  int GetKind() const { return m_kind; }
  int GetLevel() const { return m_level; }
  void SetLevel(int level) { m_level = level; }

 protected:
  int m_kind;
  int m_level;
  int m_fieldCount;
  int* m_fields;
  int m_fieldCapacity;
};

// Match kinds of a word item.
#define WORDMATCH_NONE 0   // evaluates to an empty hit list
#define WORDMATCH_FIELD 1  // whole-value comparison in a record-indexed field
#define WORDMATCH_TEXT 2   // full-text word

class CWordItem : public CQueryItem {
 public:
  CWordItem();
  ~CWordItem() override;

  // A word restricted to fields it does not allow can no longer match: an
  // empty list, or an intersection that leaves no field, sets the match kind
  // to 0, and a word of kind 0 is left alone. 0 only when memory runs out.
  int RestrictFields(int n, const int* numbers) override;

  // Builds the pieces from the front of `list`, consuming the elements used
  // up to and including the first that ends a group; the rest stay for the
  // next item. Elements are joined into one piece; an element marked 2 (a
  // literal wildcard character) is a piece of its own. A piece holds at
  // least one character, has mark 1 when one of its elements had it (which
  // also sets the pattern flag) and the group-end flag when one of its
  // elements had it. 0 when memory runs out.
  int TakeGroup(CTextPieceList& list);
  // The same over every element of `list`, which is left as it is; a group
  // end closes the current piece and the walk goes on.
  int BuildPieces(const CTextPieceList& list);

  int GetMatchKind() const { return m_matchKind; }
  void SetMatchKind(int kind) { m_matchKind = kind; }
  int GetCompare() const { return m_compare; }
  void SetCompare(int code) { m_compare = code; }
  int IsNegated() const { return m_negate; }
  void SetNegated(int on) { m_negate = on; }
  int IsPattern() const { return m_pattern; }
  void SetPattern(int on) { m_pattern = on; }
  // The pieces, or null before the first TakeGroup or BuildPieces; the item
  // keeps them.
  CTextPieceList* GetPieces() const { return m_pieces; }

 private:
  int StartPieces();
  int m_matchKind;
  int m_compare;
  int m_negate;
  int m_pattern;
  CTextPieceList* m_pieces;
};

class COperatorItem : public CQueryItem {
 public:
  COperatorItem();

  // While the no-field flag is set nothing happens; an empty list sets it
  // for good; otherwise the base narrowing.
  int RestrictFields(int n, const int* numbers) override;

  // Stores the code and qualifier kind. Kind 4 sets the no-field flag, kind
  // 3 takes values[0] as the distance when count > 0, kind 1 takes the
  // values as the allowed fields and returns what SetFields returns; 1
  // otherwise.
  int Set(int code, int qualifier, int count, const int* values);
  // Operands the operator takes: 1 for NOT, 2 for the others.
  int Operands() const { return m_code == TEXTOP_NOT ? 1 : 2; }
  // The level the operator needs of its operands: 18 for PRE and NEAR, 17
  // for a same-field AND, else 16; never below the item's own level.
  int NeedLevel() const;
  // A field-list qualifier becomes none and the allowed fields are cleared.
  void DropFieldList();
  // Same operator code and qualifier kind: a chain of equal operators is
  // gathered into one node.
  bool IsEqual(const COperatorItem& other) const { return m_code == other.m_code && m_qualifier == other.m_qualifier; }

  int GetCode() const { return m_code; }
  int GetQualifier() const { return m_qualifier; }
  int GetDistance() const { return m_distance; }
  void SetDistance(int d) { m_distance = d; }
  int HasNoField() const { return m_noField; }

 private:
  int m_code;
  int m_qualifier;
  int m_distance;
  int m_noField;
};

// An owning list of query items; an item still held is destroyed through its
// own virtual destructor.
class CQueryItemList : public CItemList {
 public:
  CQueryItemList();
  CQueryItem* GetAt(int index) const;
};

class COperatorNode : public CQueryItem {
 public:
  COperatorNode();
  ~COperatorNode() override;

  // Puts a word item (kind 1) at the front of the word operands or a hit
  // list (kind 8) at the front of the hit-list operands; the node owns it
  // afterwards and returns 1. Other kinds are ignored (1, the caller keeps
  // them). 0 when the list cannot grow: the caller keeps the item.
  int AddOperand(CQueryItem* item);
  // Appends a distance (PRE and NEAR), growing the list by 10 when full; 0
  // when that fails.
  int AddDistance(int d);
  // Moves every operand of `other` behind this node's operands and, for PRE
  // and NEAR, its distances behind this node's. 0 when the distance list
  // cannot grow; both nodes are then unchanged.
  int Absorb(COperatorNode& other);

  // Takes ownership of the operator item, destroying the one held before.
  void SetOperator(COperatorItem* op);
  COperatorItem* GetOperator() const { return m_operator; }
  CQueryItemList& WordOperands() { return m_words; }
  CQueryItemList& ListOperands() { return m_lists; }
  int GetDistanceCount() const { return m_distanceCount; }
  const int* GetDistances() const { return m_distances; }

 private:
  int GrowDistances(int capacity);
  CQueryItemList m_words;
  CQueryItemList m_lists;
  COperatorItem* m_operator;
  int* m_distances;
  int m_distanceCount;
  int m_distanceCapacity;
};
