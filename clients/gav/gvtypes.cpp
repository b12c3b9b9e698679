// Listing results and record helpers (see gvtypes.h).
#include "clients/gav/gvtypes.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

int32_t GvTime32(time_t t) {
  if (t > INT32_MAX) return INT32_MAX;
  if (t < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(t);
}

CPLYFileFind::CPLYFileFind() : m_pList(new std::vector<GvFindEntry*>) {}

CPLYFileFind::CPLYFileFind(const CPLYFileFind& other) : m_pList(new std::vector<GvFindEntry*>) {
  *this = other;
}

CPLYFileFind& CPLYFileFind::operator=(const CPLYFileFind& other) {
  if (this == &other) return *this;
  Reset();
  for (const GvFindEntry* e : *other.m_pList) AddFind(*e, -1);
  return *this;
}

CPLYFileFind::~CPLYFileFind() {
  Reset();
  delete m_pList;
}

void CPLYFileFind::Reset() {
  for (GvFindEntry* e : *m_pList) free(e);
  m_pList->clear();
}

long CPLYFileFind::CountFind() const { return static_cast<long>(m_pList->size()); }

GvFindEntry* CPLYFileFind::GetFind(long index) const {
  if (index < 0 || index >= CountFind()) return nullptr;
  return (*m_pList)[index];
}

bool CPLYFileFind::AddFind(GvFindEntry* entry, long index) {
  if (index < 0 || index > CountFind())
    m_pList->push_back(entry);
  else
    m_pList->insert(m_pList->begin() + index, entry);
  return true;
}

bool CPLYFileFind::AddFind(const GvFindEntry& entry, long index) {
  void* block = malloc(sizeof(GvFindEntry));
  if (block == nullptr) return true;  // out of memory: the entry is dropped
  memcpy(block, &entry, sizeof entry);
  return AddFind(static_cast<GvFindEntry*>(block), index);
}

GvFindEntry* CPLYFileFind::RemoveFind(long index) {
  if (index < 0 || index >= CountFind()) return nullptr;
  GvFindEntry* e = (*m_pList)[index];
  m_pList->erase(m_pList->begin() + index);
  return e;
}
