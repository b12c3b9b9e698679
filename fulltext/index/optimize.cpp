// Rewriting an index of many segments into one segment at another place:
// terms in batches bounded by the memory budget, each term's entries and
// postings gathered from every segment, the postings copied as they are and
// the entries merged into one; new term-table values pass through three
// work files to a final walk of the copied tables. The per-field files go
// the same way with their value dictionaries.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "fulltext/dict/chartable.h"
#include "fulltext/dict/termdict.h"
#include "fulltext/index/bitcode.h"
#include "fulltext/index/enginemem.h"
#include "fulltext/index/fielddicts.h"
#include "fulltext/index/indexhead.h"
#include "fulltext/index/postings.h"
#include "fulltext/index/textindexcore.h"
#include "fulltext/text/lebytes.h"
#include "fulltext/text/textfile.h"

using namespace ftle;

namespace {

// Terms (or values) of one batch at most.
const size_t BATCH_TERMS = 3000;
// Room before the merged bytes for the head and the fixed fields.
const size_t FRONT_ROOM = 40;

// Both texts are printed while RunFields processes a batch. They only report: the merge goes on
// with the byte count that was really placed.
const char* const SIZE_WARNING = "Warning: Size calculated is NOT equal to its backuped value.";
const char* const RANGE_WARNING = "Warning: Size calcuated is out of range! Now it is replaced by backuped value.";

// Zero means "not open". Resetting the caller's variable makes a second call harmless, which the
// explicit closes followed by destructors rely on.
void CloseHandle(int& fd) {
  if (fd) CloseFile(fd);
  fd = 0;
}

// A write that follows the disk-full rule; false when given up.
bool WriteAt(int fd, ULONGLONG pos, const void* data, size_t bytes) {
  // An empty write succeeds without moving the file position.
  if (!bytes) return true;
  if (Seek64(fd, (int64_t)pos, 0) != (int64_t)pos) return false;
  return WriteOrAskDiskFull(fd, data, bytes);
}

bool ReadAt(int fd, ULONGLONG pos, void* data, size_t bytes) {
  if (!bytes) return true;
  // Positions above INT64_MAX would turn negative in the cast for the seek, so they are refused
  // first. A short read counts as a failure, too.
  if (pos > (ULONGLONG)INT64_MAX || Seek64(fd, (int64_t)pos, 0) != (int64_t)pos) return false;
  return ReadItems(data, 1, (int)bytes, fd) == (int)bytes;
}

// Bytes of the read window and of the write buffer of each index file.
const size_t WINDOW_BYTES = 128 * 1024;

// Reads through a window of the file: the entries and postings of a batch
// lie in ascending order within each segment, so most reads are served from
// memory.
class CReadWindow {
 public:
  explicit CReadWindow(int fd) : m_fd(fd) {}
  bool Read(ULONGLONG pos, void* out, size_t bytes) {
    if (!bytes) return true;
    // Phrased as offset and remainder so that pos + bytes is never formed and cannot wrap. With a
    // window at 1000 holding 500 bytes, a request for 100 bytes at 1450 has offset 450 and 50
    // bytes left, so it misses.
    if (pos >= m_start && pos - m_start <= m_length && bytes <= m_length - (size_t)(pos - m_start)) {
      memcpy(out, m_window.Data() + (pos - m_start), bytes);
      return true;
    }
    // Requests above half the window go straight to the file and leave the window as it was for
    // the small reads that follow.
    if (bytes > WINDOW_BYTES / 2) return ReadAt(m_fd, pos, out, bytes);
    // Without memory for the window, reading still works, just unbuffered.
    if (!m_window.Data() && !m_window.Reserve(WINDOW_BYTES)) return ReadAt(m_fd, pos, out, bytes);
    // Emptied before the refill, so that a failed seek or a short read cannot leave old length and
    // new bytes paired.
    m_length = 0;
    if (pos > (ULONGLONG)INT64_MAX || Seek64(m_fd, (int64_t)pos, 0) != (int64_t)pos) return false;
    int n = ReadItems(m_window.Data(), 1, (int)WINDOW_BYTES, m_fd);
    // Near the end of the file fewer bytes than a full window are normal; it is an error only if
    // they do not cover the request.
    if (n < (int)bytes) return false;
    m_start = pos;
    m_length = (size_t)n;
    memcpy(out, m_window.Data(), bytes);
    return true;
  }

 private:
  int m_fd;
  CEngineArray<BYTE> m_window;
  ULONGLONG m_start = 0;
  size_t m_length = 0;
};

// Collects writes that follow each other and writes them in one piece (the
// disk-full rule applies to the piece).
class CWriteBuffer {
 public:
  // Appends to the pending run when file and position continue it and the bytes fit; otherwise the
  // run is flushed and a new one begins. Nothing is written on destruction, so the user must call
  // Flush at the end, and write errors may surface at a later call than the one that caused them.
  bool Write(int fd, ULONGLONG pos, const void* data, size_t bytes) {
    if (fd != m_fd || pos != m_start + m_length || m_length + bytes > WINDOW_BYTES) {
      if (!Flush()) return false;
      m_fd = fd;
      m_start = pos;
    }
    // By now the buffer is empty: an oversized piece has forced the flush above, and a buffer
    // without memory has never held anything. Writing directly therefore keeps the order of the
    // bytes.
    if (bytes > WINDOW_BYTES || (!m_buffer.Data() && !m_buffer.Reserve(WINDOW_BYTES))) {
      m_fd = 0;
      return WriteAt(fd, pos, data, bytes);
    }
    memcpy(m_buffer.Data() + m_length, data, bytes);
    m_length += bytes;
    return true;
  }
  bool Flush() {
    // The pending run is given up even if this write fails, so the result has to be checked at
    // this call.
    bool ok = !m_length || WriteAt(m_fd, m_start, m_buffer.Data(), m_length);
    m_length = 0;
    m_fd = 0;
    return ok;
  }

 private:
  int m_fd = 0;
  CEngineArray<BYTE> m_buffer;
  ULONGLONG m_start = 0;
  size_t m_length = 0;
};

// The work files ".1", ".2", ".3" beside the source index: appended to per
// batch, read back whole at the end, always removed.
class CWorkFiles {
 public:
  // At most three files, the size of the arrays.
  CWorkFiles(const std::string& stem, int count) : m_count(count) {
    for (int i = 0; i < count; i++) m_path[i] = stem + "." + std::to_string(i + 1);
  }
  ~CWorkFiles() { Remove(); }
  bool Create() {
    // Existing files of these names are emptied by the mode. If one cannot be opened, the
    // destructor closes and removes those already made.
    for (int i = 0; i < m_count; i++)
      if (!(m_fd[i] = OpenFile(m_path[i].c_str(), "wb+"))) return false;
    return true;
  }
  // Relies on the file position staying at the end: between Create and ReadBack nothing else moves
  // it.
  bool Append(int i, const std::vector<BYTE>& bytes) { return WriteOrAskDiskFull(m_fd[i], bytes.data(), bytes.size()); }
  // Closes, reads every file whole and removes them.
  bool ReadBack(std::vector<BYTE> (&out)[3]) {
    bool ok = true;
    for (int i = 0; i < m_count; i++) {
      // Each file is closed and reopened to read it from its start. After a failure the loop still
      // runs on, so that every handle is closed before the files are removed.
      CloseHandle(m_fd[i]);
      int fd = OpenFile(m_path[i].c_str(), "rb");
      int64_t size = fd ? FileSize64(fd) : -1;
      ok = ok && size >= 0;
      if (ok) {
        out[i].resize((size_t)size);
        ok = size == 0 || ReadItems(out[i].data(), 1, (int)size, fd) == (int)size;
      }
      if (fd) CloseFile(fd);
    }
    Remove();
    return ok;
  }
  void Remove() {
    for (int i = 0; i < m_count; i++) {
      // Closed before deletion, because some systems refuse to delete an open file.
      CloseHandle(m_fd[i]);
      std::remove(m_path[i].c_str());
    }
  }

 private:
  int m_count;
  std::string m_path[3];
  int m_fd[3] = {0, 0, 0};
};

// One term table of the target in the walk order: character table, word
// table, token table.
struct TABLE_WALK {
  // Exactly one of the two pointers is set; a set character table takes precedence in both
  // methods.
  CCharTable* chars = nullptr;
  CDict_HashTable* dict = nullptr;

  bool Rewind() {
    if (chars) {
      chars->Rewind();
      return true;
    }
    // An empty dictionary counts as rewound, and Next then reports the end at once, so an empty
    // table is no error.
    return dict->GetWordCount() == 0 || dict->Rewind();
  }
  DICT_ENTRYHEAD* Next() {
    if (chars) return chars->HasNext() ? chars->Next() : nullptr;
    if (dict->GetWordCount() == 0 || !dict->HasNext()) return nullptr;
    return dict->Next();
  }
};

// A term or value of the batch at hand.
struct BATCH_ITEM {
  DWORD postBytes = 0;     // postings (values: their entries' byte total)
  DWORD entryBytes = 0;    // term-entry bytes
  DWORD postEnd = 0;       // end of its region in the posting buffer
  DWORD postAt = 0;        // where its placed postings begin
  DWORD entryEnd = 0;      // end of its region in the entry buffer
  DWORD entryAt = 0;       // where its placed entries begin
  ULONGLONG chain = 0;     // its next entry to place, going to older segments
  // While the segments are gathered, docCount adds up over them; posting bytes and start are then
  // set to the new place in the target before the fields are written.
  TERM_ENTRY_FIELDS summary;
};

// One run over one source index. Run copies the tables, walks them in batches, enters the new
// values in a final pass, does the per-field files and writes the tail last. The batches share the
// two big buffers, the write positions and the notes, so the steps must keep this order.
class COptimizeRun {
 public:
  // Two thirds of the budget go to postings and one third to entries: 30 MB gives 20 and 10. The
  // 64-bit factor keeps doubling a budget above 2 GB from wrapping.
  COptimizeRun(CTextIndexCore& core, DWORD budget, TEXTINDEX_PROGRESS progress, CLongAction* action)
      : m_core(core),
        m_info(core.GetInfo()),
        m_budget(budget),
        m_postFirst((DWORD)(2ull * budget / 3)),
        m_entryFirst(budget / 3),
        m_progress(progress),
        m_action(action),
        m_work(std::string(core.GetFolder().GetBuffer()) + core.GetName().GetBuffer(), 3) {}
  // These are the target's files; the handles of the source belong to the core and are closed by
  // Optimize.
  ~COptimizeRun() {
    CloseHandle(m_inx);
    CloseHandle(m_in2);
  }

  int Run(const char* folder, const char* name);
  int RunFields(ULONGLONG& fdxEnd);

  std::string m_target;
  ULONGLONG m_done = 0, m_total = 1;
  bool m_cancelled = false;

 private:
  // Without a callback the run goes on; a callback returning 0 asks for a stop.
  bool Report(int percent) { return !m_progress || m_progress(percent, m_action) != 0; }
  bool ReportDone() {
    // Capped at 100, with an empty total taken as finished. 300 of 1200 bytes done gives 25.
    ULONGLONG percent = m_total ? m_done * 100 / m_total : 100;
    return Report((int)(percent > 100 ? 100 : percent));
  }
  DWORD RangeSize() const {
    const std::vector<TEXT_SEGMENT>& s = m_core.GetSegments();
    // The span of document numbers, both ends included and gaps counted: segments 1 to 500 and 601
    // to 800 give 800, where TotalDocs might give 700 or fewer. Needs at least one segment.
    return s.back().lastDoc >= s.front().firstDoc ? s.back().lastDoc - s.front().firstDoc + 1 : 0;
  }
  ULONGLONG TotalDocs() const {
    ULONGLONG d = 0;
    for (const TEXT_SEGMENT& s : m_core.GetSegments()) d += s.docCount;
    return d;
  }
  int CopyTables();
  int OpenTables();
  int WriteFront();
  int WalkTables();
  int ProcessBatch();
  int FinalPass();
  int WriteTail(ULONGLONG fdxEnd);
  bool ResetBuffers() {
    // Freed first, so that a buffer grown for one large batch falls back to its share of the
    // budget before the next.
    m_post.Free();
    m_entry.Free();
    return m_post.Reserve(m_postFirst ? m_postFirst : 1) && m_entry.Reserve(m_entryFirst ? m_entryFirst : 1);
  }
  // Values of the batch for the work files.
  void Note(int file, ULONGLONG value, int bytes) {
    // Values have a fixed width of 8 or 4 bytes, so that the final pass finds the k-th one by
    // multiplication.
    size_t at = m_notes[file].size();
    m_notes[file].resize(at + bytes);
    if (bytes == 8)
      PutU64(m_notes[file].data() + at, value);
    else
      PutU32(m_notes[file].data() + at, (DWORD)value);
  }

  CTextIndexCore& m_core;
  TEXT_INDEX_INFO m_info;
  DWORD m_budget, m_postFirst, m_entryFirst;
  TEXTINDEX_PROGRESS m_progress;
  CLongAction* m_action;
  CWorkFiles m_work;
  std::vector<BYTE> m_notes[3];

  // m_post has two uses in a batch: first the gathered postings, then, once these are handed on,
  // the merged entry under construction.
  CEngineArray<BYTE> m_post, m_entry;
  CWriteBuffer m_out;
  std::vector<BATCH_ITEM> m_batch;
  ULONGLONG m_batchPost = 0, m_batchEntry = 0;

  std::unique_ptr<CCharTable> m_chars;
  std::unique_ptr<CDict_HashTable> m_words, m_tokens;
  int m_inx = 0, m_in2 = 0;
  // m_p and m_q are the next free positions in the target's ".inx" and ".in2"; m_q0 is where the
  // entries of the one segment begin, kept for its row.
  ULONGLONG m_p = 0, m_q = 0, m_q0 = 0;
};

std::string Path(const std::string& stem, const char* ext) { return stem + ext; }

int COptimizeRun::CopyTables() {
  // The copy routine takes an int, so the budget is brought into the range 1 to 0x7FFFFFFF.
  const int size = (int)(m_budget ? (m_budget > 0x7FFFFFFF ? 0x7FFFFFFF : m_budget) : 1);
  int rc;
  if (m_info.singleIdeographs &&
      (rc = CTextIndexCore::CopyIndexFile(m_core.GetDicPath().GetBuffer(), Path(m_target, TEXTINDEX_EXT_DIC).c_str(),
                                          size)))
    return rc;
  // The token table is copied for every index, the two others only if the index options call for
  // them. Starting from copies keeps the terms as they are; just their values have to change
  // later.
  if ((rc = CTextIndexCore::CopyIndexFile(m_core.GetEdcPath().GetBuffer(), Path(m_target, TEXTINDEX_EXT_EDC).c_str(),
                                          size)))
    return rc;
  if ((m_info.dictWords || m_info.ideographBigrams) &&
      (rc = CTextIndexCore::CopyIndexFile(m_core.GetCdcPath().GetBuffer(), Path(m_target, TEXTINDEX_EXT_CDC).c_str(),
                                          size)))
    return rc;
  return TEXTERR_NULL;
}

// The copies, the character table in memory and the others read-only for the
// first walk (the final pass opens them writable).
int COptimizeRun::OpenTables() {
  bool wide = m_info.wideText != 0;
  if (m_info.singleIdeographs) {
    m_chars.reset(new (std::nothrow) CCharTable);
    if (!m_chars) return TEXTERR_MEMORY;
    if (!m_chars->Load(Path(m_target, TEXTINDEX_EXT_DIC).c_str(), true)) return TEXTERR_OPEN;
  }
  auto open = [&](std::unique_ptr<CDict_HashTable>& dict, const char* ext) {
    dict.reset(new (std::nothrow) CDict_HashTable);
    if (!dict) return TEXTERR_MEMORY;
    // A table whose character width disagrees with the information record is refused like one that
    // does not open.
    if (!dict->Open(Path(m_target, ext).c_str(), true, false) || dict->IsWide() != wide) return TEXTERR_OPEN;
    return TEXTERR_NULL;
  };
  int rc;
  if ((m_info.dictWords || m_info.ideographBigrams) && (rc = open(m_words, TEXTINDEX_EXT_CDC))) return rc;
  return open(m_tokens, TEXTINDEX_EXT_EDC);
}

// The information record and the fixed part of ".in2" (head, field table,
// stop words: everything before the first segment's entries).
int COptimizeRun::WriteFront() {
  BYTE raw[TEXT_INDEX_INFO_SIZE];
  // Copied raw for now; segment count and end positions still describe the source until WriteTail
  // replaces them.
  if (!ReadAt(m_core.GetInxFile(), 0, raw, sizeof raw)) return TEXTERR_LISTREAD;
  if (!WriteAt(m_inx, 0, raw, sizeof raw)) return TEXTERR_WRITE;
  m_p = TEXT_INDEX_INFO_SIZE;
  m_q0 = m_core.GetSegments().front().in2Pos;
  // The fixed part must at least hold the file head, and its length is bounded before memory is
  // asked for.
  if (m_q0 < TEXT_FILE_HEAD_SIZE || m_q0 > 0x7FFFFFFF) return TEXTERR_LISTREAD;
  std::vector<BYTE> front((size_t)m_q0);
  if (!ReadAt(m_core.GetIn2File(), 0, front.data(), front.size())) return TEXTERR_LISTREAD;
  if (!WriteAt(m_in2, 0, front.data(), front.size())) return TEXTERR_WRITE;
  m_q = m_q0;
  return TEXTERR_NULL;
}

int COptimizeRun::Run(const char* folder, const char* name) {
  const std::vector<TEXT_SEGMENT>& segments = m_core.GetSegments();
  // Later steps use the first and last segment without asking again.
  if (segments.empty()) return TEXTERR_MEMORY;
  m_total = m_info.inxEnd + (m_info.perFieldFiles ? m_info.fdxEnd : 0);
  if (!m_post.Reserve(m_postFirst ? m_postFirst : 1) || !m_entry.Reserve(m_entryFirst ? m_entryFirst : 1) ||
      !m_core.ReserveMergeScratch())
    return TEXTERR_MEMORY;
  m_target = std::string(folder ? folder : "") + (name ? name : "");
  // Writing over the source would destroy what is being read.
  if (m_target == std::string(m_core.GetFolder().GetBuffer()) + m_core.GetName().GetBuffer())
    return TEXTERR_WORKFILE;
  int rc = CopyTables();
  if (rc) return rc;
  if ((rc = OpenTables())) return rc;
  m_batch.reserve(BATCH_TERMS);
  if (!m_work.Create()) return TEXTERR_WORKFILE;
  m_inx = OpenFile(Path(m_target, TEXTINDEX_EXT_INX).c_str(), "wb+");
  m_in2 = OpenFile(Path(m_target, TEXTINDEX_EXT_IN2).c_str(), "wb+");
  if (!m_inx || !m_in2) return TEXTERR_WORKFILE;
  if ((rc = WriteFront())) return rc;

  // A stop at 0 % lets the first table be finished.
  bool stopAfterTable = !Report(0);
  if ((rc = WalkTables())) return rc;
  if (stopAfterTable) m_cancelled = true;
  if ((rc = FinalPass())) return rc;

  ULONGLONG fdxEnd = 0;
  if (!m_cancelled && m_info.perFieldFiles) {
    // RunFields reserves buffers from the same budget, so the term buffers are given back first.
    m_post.Free();
    m_entry.Free();
    rc = RunFields(fdxEnd);
    // A stop becomes a flag here, so that the tail is still written; the cancel code is returned
    // after that.
    if (rc == TEXTERR_CANCEL) {
      m_cancelled = true;
      rc = TEXTERR_NULL;
    }
    if (rc) return rc;
  }
  if ((rc = WriteTail(fdxEnd))) return rc;
  // The character table was changed in memory only, so its new values reach the file here. The
  // dictionaries were already closed by the final pass.
  if (m_chars && !m_chars->Save()) return TEXTERR_WRITE;
  if (m_cancelled) return TEXTERR_CANCEL;
  Report(100);
  return TEXTERR_NULL;
}

int COptimizeRun::WalkTables() {
  TABLE_WALK walks[3];
  int count = 0;
  // The order character, word, token table also becomes the order of the notes in the work files.
  // FinalPass must build the same list.
  if (m_chars) walks[count++].chars = m_chars.get();
  if (m_words) walks[count++].dict = m_words.get();
  walks[count++].dict = m_tokens.get();
  for (int t = 0; t < count && !m_cancelled; t++) {
    if (!walks[t].Rewind()) return TEXTERR_LISTREAD;
    while (DICT_ENTRYHEAD* head = walks[t].Next()) {
      // Terms without postings get no note. The final pass skips by the same test, which keeps its
      // counter in step.
      if (head->postingBytes <= 0) continue;
      BATCH_ITEM item;
      item.postBytes = (DWORD)head->postingBytes;
      item.entryBytes = head->termEntryBytes > 0 ? (DWORD)head->termEntryBytes : 0;
      item.chain = head->newestEntry;
      m_batch.push_back(item);
      m_batchPost += item.postBytes;
      m_batchEntry += item.entryBytes;
      // Checked after the term is added, so a batch may exceed its share by its last term. With a
      // limit of 20 MB, 19 MB gathered and a term of 5 MB, a batch of 24 MB is processed and the
      // buffer grows for it.
      if (m_batch.size() >= BATCH_TERMS || m_batchPost > m_postFirst || m_batchEntry > m_entryFirst) {
        if (int rc = ProcessBatch()) return rc;
        if (m_cancelled) break;
      }
    }
    // The remainder is processed before the next table starts, so a batch holds terms of one
    // table.
    if (!m_cancelled && !m_batch.empty())
      if (int rc = ProcessBatch()) return rc;
  }
  return TEXTERR_NULL;
}

int COptimizeRun::ProcessBatch() {
  const std::vector<TEXT_SEGMENT>& segments = m_core.GetSegments();
  // Checked on the 64-bit sums, so the 32-bit additions below cannot wrap.
  if (m_batchPost > 0x7FFFFFFF || m_batchEntry > 0x7FFFFFFF) return TEXTERR_MEMORY;
  DWORD post = 0, entry = 0;
  for (BATCH_ITEM& item : m_batch) {
    post += item.postBytes;
    entry += item.entryBytes;
    // Each region begins where the previous one ends. Posting sizes 100 and 50 give ends 100 and
    // 150, and the second term owns bytes 100 to 150. The "At" marks start at the end and move
    // down as pieces are placed.
    item.postEnd = item.postAt = post;
    item.entryEnd = item.entryAt = entry;
  }
  if (!m_post.Reserve(post ? post : 1) || !m_entry.Reserve(entry ? entry : 1)) return TEXTERR_MEMORY;

  // Newest segment first, each region filled from its back: the entries and
  // postings end up oldest first.
  CReadWindow in2(m_core.GetIn2File()), inx(m_core.GetInxFile());
  for (size_t s = segments.size(); s-- > 0;) {
    for (size_t i = 0; i < m_batch.size(); i++) {
      BATCH_ITEM& item = m_batch[i];
      // A chain position before the segment's start belongs to an older segment and waits. With
      // segments at 1000 and 5000, an entry at 1200 is passed over in the second and taken in the
      // first.
      if (!item.chain || item.chain < segments[s].in2Pos) continue;
      BYTE raw[TERM_ENTRY_HEAD_SIZE];
      if (!in2.Read(item.chain, raw, sizeof raw)) return TEXTERR_LISTREAD;
      TERM_ENTRY_HEAD head;
      head.Load(raw);
      DWORD regionStart = i ? m_batch[i - 1].entryEnd : 0;
      // The entry must be longer than its bare head and fit what is left of the term's region, or
      // it would overwrite the neighbour's. The link must point strictly backwards.
      if (head.length <= TERM_ENTRY_HEAD_SIZE || head.length > item.entryAt - regionStart ||
          (head.prevEntry && head.prevEntry >= item.chain))
        return TEXTERR_LISTREAD;
      item.entryAt -= head.length;
      BYTE* placed = m_entry.Data() + item.entryAt;
      if (!in2.Read(item.chain, placed, head.length)) return TEXTERR_LISTREAD;
      // The link is taken over before its field is reused: in the placed copy it carries the
      // segment's index.
      item.chain = head.prevEntry;
      head.prevEntry = s;
      head.Store(placed);
      const BYTE* c = placed + TERM_ENTRY_HEAD_SIZE;
      short b = 0;
      TERM_ENTRY_FIELDS fields;
      if (!ReadTermEntryFields(c, b, placed + head.length, fields)) return TEXTERR_LISTREAD;
      item.summary.docCount += fields.docCount;
      DWORD postStart = i ? m_batch[i - 1].postEnd : 0;
      // The same bound for the postings: the sizes in the entries may not add up to more than the
      // table said.
      if (fields.postingBytes > item.postAt - postStart) return TEXTERR_LISTREAD;
      item.postAt -= fields.postingBytes;
      if (!inx.Read(fields.postingsStart, m_post.Data() + item.postAt, fields.postingBytes))
        return TEXTERR_LISTREAD;
    }
  }

  // The postings runs, one after the other.
  for (BATCH_ITEM& item : m_batch) {
    // Only what was placed is written. If a region from 100 to 150 received 40 bytes, postAt is
    // 110 and the gap in front of it is left out.
    DWORD bytes = item.postEnd - item.postAt;
    if (!m_out.Write(m_inx, m_p, m_post.Data() + item.postAt, bytes)) return TEXTERR_WRITE;
    item.summary.postingBytes = bytes;
    item.summary.postingsStart = m_p;
    m_p += bytes;
  }

  // The merged entries, in the posting buffer now that it is free.
  DWORD range = RangeSize();
  // The known capacity of the posting buffer, which may be reused from here on: the write above
  // has either copied the bytes or put them in the file.
  size_t noted = post;
  for (size_t i = 0; i < m_batch.size(); i++) {
    BATCH_ITEM& item = m_batch[i];
    // Blocks only join, so the summed count bounds the merged one.
    DWORD blocks = 0;
    {
      const BYTE* at = m_entry.Data() + item.entryAt;
      const BYTE* end = m_entry.Data() + item.entryEnd;
      // A first pass over the gathered entries just to count blocks, because the output has to be
      // sized before the merge.
      while (at < end) {
        TERM_ENTRY_HEAD head;
        head.Load(at);
        const BYTE* c = at + TERM_ENTRY_HEAD_SIZE;
        short b = 0;
        TERM_ENTRY_FIELDS fields;
        if (!ReadTermEntryFields(c, b, at + head.length, fields)) return TEXTERR_LISTREAD;
        blocks += fields.blockCount;
        at += head.length;
      }
    }
    ULONGLONG need = FRONT_ROOM + CTextIndexCore::MergedEntryBound(item.summary.docCount, blocks, range);
    // A second lower limit for the buffer: 16 bytes per block, one bit per document and the front
    // room. 10 blocks and 8000 documents give 160 + 1000 + 1 + 40 = 1201 bytes. The larger of the
    // two needs is used.
    ULONGLONG partNeed = 16ull * blocks + TotalDocs() / 8 + 1 + FRONT_ROOM;
    if (partNeed > need) need = partNeed;
    if (need > 0x7FFFFFFF) return TEXTERR_MEMORY;
    if (need > noted) {
      // The old content is no longer wanted, so freeing first avoids holding two large buffers at
      // once.
      m_post.Free();
      if (!m_post.Reserve((size_t)need)) return TEXTERR_MEMORY;
      noted = (size_t)need;
    }
    // Cleared for each term, so that no postings or bytes of the previous entry remain under the
    // new one.
    memset(m_post.Data(), 0, (size_t)need);
    // The merged part starts behind the front room, since the length of the fixed fields is known
    // only after the merge has filled the summary.
    BYTE* cursor = m_post.Data() + FRONT_ROOM;
    short bit = 0;
    TERM_ENTRY_HEAD head;
    // Moves cursor past the merged bytes, fills head and returns the largest block size for the
    // table; a negative result is a failure.
    LONG largest = m_core.MergeTermEntries(cursor, bit, m_entry.Data() + item.entryAt, item.entryEnd - item.entryAt,
                                           head, item.summary, range);
    if (largest < 0) return TEXTERR_LISTREAD;
    DWORD merged = (DWORD)(cursor - (m_post.Data() + FRONT_ROOM));
    BYTE fixed[FRONT_ROOM] = {};
    BYTE* fc = fixed;
    short fb = 0;
    WriteTermEntryFields(item.summary, fc, fb);
    DWORD fixedBytes = (DWORD)(fc - fixed);
    head.length = TERM_ENTRY_HEAD_SIZE + fixedBytes + merged;
    // The offset was counted without the fixed fields, which now lie in between, so it moves on by
    // their length.
    head.dirOffset += fixedBytes;
    head.prevEntry = 0;
    // Head and fixed fields are set right against the merged part. With 12 fixed bytes they start
    // at 28 and end at 40, where the merged bytes begin, so the entry goes out in one piece
    // without moving them.
    BYTE* front = m_post.Data() + FRONT_ROOM - fixedBytes - TERM_ENTRY_HEAD_SIZE;
    head.Store(front);
    memcpy(front + TERM_ENTRY_HEAD_SIZE, fixed, fixedBytes);
    if (!m_out.Write(m_in2, m_q, front, head.length)) return TEXTERR_WRITE;
    // One value into each file for every term, in walk order: entry position, largest block, entry
    // length.
    Note(0, m_q, 8);
    Note(1, (DWORD)largest, 4);
    Note(2, head.length, 4);
    m_q += head.length;
  }
  // The merged bytes leave the buffer before the notes that refer to them are appended.
  if (!m_out.Flush()) return TEXTERR_WRITE;
  for (int f = 0; f < 3; f++) {
    if (!m_work.Append(f, m_notes[f])) return TEXTERR_WRITE;
    m_notes[f].clear();
  }
  m_done += m_batchPost;
  m_batch.clear();
  m_batchPost = m_batchEntry = 0;
  // A stop is asked for after each batch, when files, notes and counters agree.
  if (!ReportDone()) m_cancelled = true;
  return ResetBuffers() ? TEXTERR_NULL : TEXTERR_MEMORY;
}

int COptimizeRun::FinalPass() {
  std::vector<BYTE> notes[3];
  // Read before the cancel test, because this call also closes and removes the work files.
  bool read = m_work.ReadBack(notes);
  if (m_cancelled) return TEXTERR_NULL;
  if (!read) return TEXTERR_LISTREAD;
  size_t count = notes[0].size() / 8;
  // All three files must describe the same number of terms: 8 bytes each in the first, 4 in the
  // others.
  if (notes[1].size() != count * 4 || notes[2].size() != count * 4) return TEXTERR_LISTREAD;
  bool wide = m_info.wideText != 0;
  // Writable now: the pages take the new values.
  if (m_words && !m_words->Open(Path(m_target, TEXTINDEX_EXT_CDC).c_str(), false, false)) return TEXTERR_OPEN;
  if (!m_tokens->Open(Path(m_target, TEXTINDEX_EXT_EDC).c_str(), false, false) || m_tokens->IsWide() != wide)
    return TEXTERR_OPEN;
  TABLE_WALK walks[3];
  int tables = 0;
  if (m_chars) walks[tables++].chars = m_chars.get();
  if (m_words) walks[tables++].dict = m_words.get();
  walks[tables++].dict = m_tokens.get();
  // Counts on across all tables, as the notes do.
  size_t k = 0;
  for (int t = 0; t < tables; t++) {
    if (!walks[t].Rewind()) return TEXTERR_LISTREAD;
    while (DICT_ENTRYHEAD* head = walks[t].Next()) {
      if (head->postingBytes <= 0) continue;
      // More terms than notes means that the two walks differ; going on would give terms the
      // values of others.
      if (k >= count) return TEXTERR_LISTREAD;
      head->newestEntry = GetU64(notes[0].data() + 8 * k);
      head->largestBlock = (LONG)GetU32(notes[1].data() + 4 * k);
      head->termEntryBytes = (LONG)GetU32(notes[2].data() + 4 * k);
      k++;
    }
    // Changed pages may be written back during the walk, so such failures are asked for here;
    // those of the last pages show up in Close.
    if (walks[t].dict && walks[t].dict->WriteBackFailures()) return TEXTERR_WRITE;
  }
  if (k != count) return TEXTERR_LISTREAD;
  bool ok = (!m_words || m_words->Close()) && m_tokens->Close();
  return ok ? TEXTERR_NULL : TEXTERR_WRITE;
}

// One segment row, the ".in2" head and the information record.
int COptimizeRun::WriteTail(ULONGLONG fdxEnd) {
  const std::vector<TEXT_SEGMENT>& segments = m_core.GetSegments();
  // Starts from the oldest segment, which supplies the first document; the last document comes
  // from the newest and the count from all.
  TEXT_SEGMENT row = segments.front();
  row.docCount = 0;
  for (const TEXT_SEGMENT& s : segments) row.docCount += s.docCount;
  row.lastDoc = segments.back().lastDoc;
  row.inxPos = TEXT_INDEX_INFO_SIZE;
  row.in2Pos = m_q0;
  if (m_info.perFieldFiles) row.fdxPos = TEXT_FILE_HEAD_SIZE;
  BYTE tail[4 + TEXT_SEGMENT_SIZE];
  PutU32(tail, 1);
  row.Store(tail + 4);
  if (!WriteAt(m_in2, m_q, tail, sizeof tail)) return TEXTERR_WRITE;
  TEXT_FILE_HEAD head = m_core.GetIndexHead();
  // The segment table follows the last entry: a 4-byte count of 1 and the row. With m_q at 5000
  // the table is at 5000 and the row at 5004.
  head.segmentPos = m_q;
  head.endPos = m_q + sizeof tail;
  BYTE rawHead[TEXT_FILE_HEAD_SIZE];
  head.Store(rawHead);
  if (!WriteAt(m_in2, 0, rawHead, sizeof rawHead)) return TEXTERR_WRITE;

  BYTE raw[TEXT_INDEX_INFO_SIZE];
  // Read back and changed in place, so that everything apart from the four values set below stays
  // as copied.
  if (!ReadAt(m_inx, 0, raw, sizeof raw)) return TEXTERR_LISTREAD;
  TEXT_INDEX_INFO info;
  info.Load(raw);
  info.segmentCount = 1;
  info.inxEnd = m_p;
  info.in2End = head.endPos;
  info.fdxEnd = m_info.perFieldFiles ? fdxEnd : 0;
  info.Store(raw);
  if (!WriteAt(m_inx, 0, raw, sizeof raw)) return TEXTERR_WRITE;
  return TEXTERR_NULL;
}

// ---- per-field files -----------------------------------------------------------

int COptimizeRun::RunFields(ULONGLONG& fdxEnd) {
  const std::vector<TEXT_SEGMENT>& segments = m_core.GetSegments();
  const std::vector<TEXT_FIELD_ITEM>& fields = m_core.GetFields();
  const DWORD postFirst = m_postFirst;
  CEngineArray<BYTE> post, out;
  // Value entries get two thirds of the budget, the merged output the rest. Zero shares are raised
  // to one byte.
  if (!post.Reserve(postFirst ? postFirst : 1) || !out.Reserve(m_budget - postFirst ? m_budget - postFirst : 1) ||
      !m_core.ReserveMergeScratch())
    return TEXTERR_MEMORY;
  size_t outSize = m_budget - postFirst ? m_budget - postFirst : 1;
  const int size = (int)(m_budget ? (m_budget > 0x7FFFFFFF ? 0x7FFFFFFF : m_budget) : 1);
  std::string sourcePrefix = m_core.GetFieldPrefix().GetBuffer();
  std::string targetPrefix = m_target + ".f";
  for (const TEXT_FIELD_ITEM& item : fields) {
    if (!item.recIndex) continue;
    int rc = CTextIndexCore::CopyIndexFile(CFieldDictSet::FieldDictPath(sourcePrefix, item.fieldNo).c_str(),
                                           CFieldDictSet::FieldDictPath(targetPrefix, item.fieldNo).c_str(), size);
    if (rc) return rc;
  }
  CFieldDictSet dicts;
  if (!dicts.InitAll(targetPrefix.c_str(), (LONG)fields.size(), fields.data(), TEXTCORE_REWRITE))
    return TEXTERR_MEMORY;
  // The names ".1" and ".2" are free again here when called from Run, since the final pass has
  // removed its files.
  CWorkFiles work(std::string(m_core.GetFolder().GetBuffer()) + m_core.GetName().GetBuffer(), 2);
  if (!work.Create()) return TEXTERR_WORKFILE;
  int fdx = OpenFile(Path(m_target, TEXTINDEX_EXT_FDX).c_str(), "wb+");
  if (!fdx) return TEXTERR_WORKFILE;
  // Closes the target file on every way out, including the many early returns.
  struct FDX_CLOSE {
    int& fd;
    ~FDX_CLOSE() { CloseHandle(fd); }
  } closeFdx{fdx};
  BYTE head[TEXT_FILE_HEAD_SIZE];
  if (!ReadAt(m_core.GetFdxFile(), 0, head, sizeof head)) return TEXTERR_LISTREAD;
  if (!WriteAt(fdx, 0, head, sizeof head)) return TEXTERR_WRITE;
  ULONGLONG f = TEXT_FILE_HEAD_SIZE;
  // Progress continues where the term part ended instead of starting again at zero.
  m_done = m_info.inxEnd;
  m_total = m_info.inxEnd + m_info.fdxEnd;
  const DWORD range = RangeSize();
  const ULONGLONG docs = TotalDocs();
  CReadWindow source(m_core.GetFdxFile());
  CWriteBuffer output;
  std::vector<BYTE> positions, lengths;

  std::vector<BATCH_ITEM> batch;
  batch.reserve(BATCH_TERMS);
  ULONGLONG summed = 0;
  // Works like ProcessBatch, but a value has no separate postings: its entries are gathered from
  // newest to oldest segment, merged into one and written. Positions and lengths go to the two
  // work files.
  auto process = [&]() -> int {
    if (summed > 0x7FFFFFFF) return TEXTERR_MEMORY;
    DWORD end = 0;
    for (BATCH_ITEM& v : batch) {
      end += v.postBytes;
      v.postEnd = v.postAt = end;
    }
    if (!post.Reserve(end ? end : 1)) return TEXTERR_MEMORY;
    for (size_t s = segments.size(); s-- > 0;) {
      for (size_t i = 0; i < batch.size(); i++) {
        BATCH_ITEM& v = batch[i];
        // As with terms, an entry lying before this segment waits for an older one.
        if (!v.chain || v.chain < segments[s].fdxPos) continue;
        BYTE raw[TERM_ENTRY_HEAD_SIZE];
        if (!source.Read(v.chain, raw, sizeof raw)) return TEXTERR_LISTREAD;
        TERM_ENTRY_HEAD h;
        h.Load(raw);
        DWORD regionStart = i ? batch[i - 1].postEnd : 0;
        // Same limits as for terms: the entry must fit the rest of its region, and the chain must
        // run backwards.
        if (h.length <= TERM_ENTRY_HEAD_SIZE || h.length > v.postAt - regionStart ||
            (h.prevEntry && h.prevEntry >= v.chain))
          return TEXTERR_LISTREAD;
        v.postAt -= h.length;
        BYTE* placed = post.Data() + v.postAt;
        if (!source.Read(v.chain, placed, h.length)) return TEXTERR_LISTREAD;
        v.chain = h.prevEntry;
        h.prevEntry = s;
        h.Store(placed);
      }
    }
    for (size_t i = 0; i < batch.size(); i++) {
      BATCH_ITEM& v = batch[i];
      // The distance to the next value's first placed byte, which includes any gap there. With
      // regions 0 to 100 and 100 to 150, both full, it is 100; if the second received just 40
      // bytes it is 110 and the warning appears.
      DWORD computed = (i + 1 < batch.size() ? batch[i + 1].postAt : end) - v.postAt;
      if (computed != v.postBytes) printf("%s", SIZE_WARNING);
      if ((ULONGLONG)v.postAt + computed > end) printf("%s", RANGE_WARNING);
      // What was placed for this value, whatever its head claimed.
      DWORD placed = v.postEnd - v.postAt;
      ULONGLONG need = CTextIndexCore::MergedEntryBound((DWORD)(docs > 0xFFFFFFFF ? 0xFFFFFFFF : docs), 0, range);
      // At least one bit per document: 8000 documents need 1001 bytes, plus the entry head added
      // below.
      if (docs / 8 + 1 > need) need = docs / 8 + 1;
      need += TERM_ENTRY_HEAD_SIZE;
      if (need > 0x7FFFFFFF) return TEXTERR_MEMORY;
      if (need > outSize) {
        out.Free();
        if (!out.Reserve((size_t)need)) return TEXTERR_MEMORY;
        outSize = (size_t)need;
      }
      memset(out.Data(), 0, (size_t)need);
      short bit = 0;
      TERM_ENTRY_HEAD h;
      BYTE* endAt = m_core.MergeFieldEntries(out.Data() + TERM_ENTRY_HEAD_SIZE, bit, post.Data() + v.postAt, placed,
                                             h, range);
      if (!endAt) return TEXTERR_LISTREAD;
      // Measured from the start of the buffer, so the head is included.
      h.length = (DWORD)(endAt - out.Data());
      h.prevEntry = 0;
      h.Store(out.Data());
      if (!output.Write(fdx, f, out.Data(), h.length)) return TEXTERR_WRITE;
      size_t at = positions.size();
      positions.resize(at + 8);
      PutU64(positions.data() + at, f);
      at = lengths.size();
      lengths.resize(at + 4);
      PutU32(lengths.data() + at, h.length);
      f += h.length;
    }
    // Entries first, then their notes, as in the term batches.
    if (!output.Flush() || !work.Append(0, positions) || !work.Append(1, lengths)) return TEXTERR_WRITE;
    positions.clear();
    lengths.clear();
    m_done += summed;
    batch.clear();
    summed = 0;
    // The batch is complete by now. Run turns this code into its own flag and still writes the
    // tail.
    if (!ReportDone()) return TEXTERR_CANCEL;
    post.Free();
    return post.Reserve(postFirst ? postFirst : 1) ? TEXTERR_NULL : TEXTERR_MEMORY;
  };

  for (const TEXT_FIELD_ITEM& item : fields) {
    if (!item.recIndex) continue;
    CDict_HashTable* dict = dicts.GetField(item.fieldNo, true, false);
    if (!dict) return TEXTERR_OPEN;
    if (dict->GetWordCount() && !dict->Rewind()) return TEXTERR_LISTREAD;
    while (dict->GetWordCount() && dict->HasNext()) {
      DICT_ENTRYHEAD* h = dict->Next();
      if (!h) break;
      if (h->postingBytes <= 0) continue;
      BATCH_ITEM v;
      v.postBytes = (DWORD)h->postingBytes;
      v.chain = h->newestEntry;
      batch.push_back(v);
      summed += v.postBytes;
      if (batch.size() >= BATCH_TERMS || summed > postFirst)
        if (int rc = process()) return rc;
    }
    // Finished before the dictionary is closed, so no batch mixes values of two fields.
    if (!batch.empty())
      if (int rc = process()) return rc;
    dicts.CloseCurrent();
  }

  TEXT_FILE_HEAD fdxHead;
  fdxHead.Load(head);
  // The head was copied from the source; its end is known only now that the last entry is written.
  fdxHead.endPos = f;
  fdxHead.Store(head);
  if (!WriteAt(fdx, 0, head, sizeof head)) return TEXTERR_WRITE;
  std::vector<BYTE> notes[3];
  if (!work.ReadBack(notes)) return TEXTERR_LISTREAD;
  size_t count = notes[0].size() / 8, k = 0;
  if (notes[1].size() != count * 4) return TEXTERR_LISTREAD;
  // Same fields, same order and same skip test as in the first walk, so that k meets the right
  // notes.
  for (const TEXT_FIELD_ITEM& item : fields) {
    if (!item.recIndex) continue;
    CDict_HashTable* dict = dicts.GetField(item.fieldNo, false, false);
    if (!dict) return TEXTERR_OPEN;
    if (dict->GetWordCount() && !dict->Rewind()) return TEXTERR_LISTREAD;
    while (dict->GetWordCount() && dict->HasNext()) {
      DICT_ENTRYHEAD* h = dict->Next();
      if (!h) break;
      if (h->postingBytes <= 0) continue;
      if (k >= count) return TEXTERR_LISTREAD;
      h->newestEntry = GetU64(notes[0].data() + 8 * k);
      // Unlike for terms, the byte count itself changes: for values it is the total of their
      // entries, now the length of the single merged one. The test above has already used the old
      // value.
      h->postingBytes = (LONG)GetU32(notes[1].data() + 4 * k);
      k++;
    }
    // Asked before the dictionary is closed, because its pointer is not to be used afterwards.
    bool failed = dict->WriteBackFailures() != 0;
    dicts.CloseCurrent();
    if (failed) return TEXTERR_WRITE;
  }
  if (k != count) return TEXTERR_LISTREAD;
  // Set on success only; after an error or a stop the caller's value is untouched.
  fdxEnd = f;
  return TEXTERR_NULL;
}

}  // namespace

int CTextIndexCore::Optimize(const char* folder, const char* name, DWORD budget, TEXTINDEX_PROGRESS progress,
                             CLongAction* action) {
  int rc;
  try {
    // The run lives inside the try block, so its target files are closed and its work files
    // removed before the cleanup below, even when memory runs out.
    COptimizeRun run(*this, budget, progress, action);
    rc = run.Run(folder, name);
  } catch (const std::bad_alloc&) {
    rc = TEXTERR_MEMORY;
  }
  FreeMergeScratch();
  // The source files are closed whatever the result, so the core has to open them again before
  // further reading.
  CloseHandle(m_inx);
  CloseHandle(m_in2);
  CloseHandle(m_fdx);
  return rc;
}

int CTextIndexCore::OptimizeFieldFiles(DWORD budget, const char* folder, const char* name, ULONGLONG& fdxEnd,
                                       TEXTINDEX_PROGRESS progress, CLongAction* action) {
  int rc;
  try {
    COptimizeRun run(*this, budget, progress, action);
    // Set by hand because Run, which otherwise does it, is not called here.
    run.m_target = std::string(folder ? folder : "") + (name ? name : "");
    // RunFields needs at least one segment for the document range. This entry point writes neither
    // tail nor information record; the new end is handed back in fdxEnd.
    rc = m_segments.empty() ? TEXTERR_MEMORY : run.RunFields(fdxEnd);
  } catch (const std::bad_alloc&) {
    rc = TEXTERR_MEMORY;
  }
  return rc;
}
