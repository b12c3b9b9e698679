// The engine core's restriction bitmaps: a search result or a hit list
// turned into one document bitmap per segment of the index.
#include <new>

#include "fulltext/index/textindexcore.h"
#include "fulltext/search/hitlist.h"
#include "fulltext/search/segmentbitmap.h"
#include "fulltext/search/textresult.h"

CSegmentBitmap* CTextIndexCore::ResultToSegmentBitmaps(const CTextResult& result) const {
  CSegmentBitmap* bitmap = new (std::nothrow) CSegmentBitmap;
  if (bitmap && !bitmap->BuildFromResult((int)m_segments.size(), m_segments.data(), result)) {
    delete bitmap;
    bitmap = nullptr;
  }
  return bitmap;
}

CSegmentBitmap* CTextIndexCore::HitListToSegmentBitmaps(const CHitList& list) const {
  CSegmentBitmap* bitmap = new (std::nothrow) CSegmentBitmap;
  if (bitmap && !bitmap->BuildFromList((int)m_segments.size(), m_segments.data(), list)) {
    delete bitmap;
    bitmap = nullptr;
  }
  return bitmap;
}
